// Installs the sherpa-onnx-offline runtime and the Parakeet and SenseVoice models.
//
// Not built yet: both steps fail with kParakeetInstallsUnavailable, touching nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace orvix::core::speech::parakeet_installer {

inline constexpr const char* kParakeetInstallsUnavailable = "Parakeet installs are not available yet.";

using ProgressCallback = std::function<void(double fraction)>;

struct ParakeetInstaller {
  // The installed sherpa-onnx-offline program.
  static std::expected<std::filesystem::path, std::string> install_runtime(ProgressCallback progress);
  // The installed model folder.
  static std::expected<std::filesystem::path, std::string> install_model(const std::string& model_id,
                                                                          ProgressCallback progress);
};

}  // namespace orvix::core::speech::parakeet_installer
