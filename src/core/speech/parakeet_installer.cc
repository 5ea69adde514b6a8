#include "core/speech/parakeet_installer.h"

namespace orvix::core::speech::parakeet_installer {

std::expected<std::filesystem::path, std::string> ParakeetInstaller::install_runtime(ProgressCallback) {
  return std::unexpected(std::string(kParakeetInstallsUnavailable));
}

std::expected<std::filesystem::path, std::string> ParakeetInstaller::install_model(const std::string&,
                                                                                   ProgressCallback) {
  return std::unexpected(std::string(kParakeetInstallsUnavailable));
}

}  // namespace orvix::core::speech::parakeet_installer
