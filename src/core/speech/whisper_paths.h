// Finds the whisper-cli program and the Whisper model file: the user's custom path first, then the
// application's resources, then (models only) the application data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/speech_paths.h"

namespace orvix::core::speech::whisper_paths {

// For an executable at X/Contents/MacOS/exe: X/Contents/Resources, or its inner "resources"
// folder when that exists. An unknown executable counts as "/".
std::filesystem::path resource_dir_for_executable(const std::optional<std::filesystem::path>& executable);
// The same for the running executable.
std::filesystem::path resource_dir();

// The model file: a custom path that is a file, else the catalog file of `model_id` (exact size)
// under resources/WhisperModels, then support/WhisperModels. An id outside the catalog is missing.
ResolvedPath resolve_model(std::string_view model_id, const std::optional<std::string>& model_path,
                           const std::filesystem::path& resource_dir, const std::filesystem::path& support_dir);

// Where the app's own program may be, in the order it is looked for: the bundle's
// Contents/MacOS/whisper-cli (when the resources lie inside a "Contents" folder), then
// resources/Whisper/whisper-cli and resources/Whisper/whisper.
std::vector<std::filesystem::path> bundled_binary_candidates(const std::filesystem::path& resource_dir);

// The program: a custom path that is a file outside support/Whisper, else the first of
// bundled_binary_candidates that is a file. Never the support directory.
ResolvedPath resolve_binary(const std::optional<std::string>& binary_path, const std::filesystem::path& resource_dir,
                            const std::filesystem::path& support_dir);

// A regular file (links followed) of exactly `expected_size` bytes.
bool has_expected_size(const std::filesystem::path& path, uint64_t expected_size);

}  // namespace orvix::core::speech::whisper_paths
