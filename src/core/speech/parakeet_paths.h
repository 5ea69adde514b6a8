// Finds the sherpa-onnx-offline program and the Parakeet model directory: the user's custom path
// first, then the application's resources, then the application data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/speech_paths.h"

namespace orvix::core::speech::parakeet_paths {

// The executable's path with its last three components removed, joined with "Resources". An
// unknown executable counts as "/".
std::filesystem::path resource_dir_for_executable(const std::optional<std::filesystem::path>& executable);
std::filesystem::path resource_dir();

// The files a directory of `model_id` must hold: the catalog's list, or the four transducer
// files for an id outside the catalog.
std::vector<std::string> required_files_for(std::string_view model_id);

// The model directory: from a custom path (the directory, a model directory up to four levels
// below it, or the parent of a named file), else below resources/ParakeetModels, then
// support/ParakeetModels. An id outside the catalog is only found through the custom path.
ResolvedPath resolve_model(std::string_view model_id, const std::optional<std::string>& model_path,
                           const std::filesystem::path& resource_dir, const std::filesystem::path& support_dir);

// The program: a custom path that is a file, else resources/Parakeet, then support/Parakeet.
ResolvedPath resolve_binary(const std::optional<std::string>& binary_path, const std::filesystem::path& resource_dir,
                            const std::filesystem::path& support_dir);

// dir/sherpa-onnx-offline, else dir/sherpa-onnx, when it is a file.
std::optional<std::filesystem::path> first_existing_binary(const std::filesystem::path& dir);

// The root when it holds the files, else the first directory 1 to 4 levels below it that does
// (depth first, listing order, links not descended into).
std::optional<std::filesystem::path> find_model_dir(const std::filesystem::path& root,
                                                    const std::vector<std::string>& required_files);

// root/model_id or a model directory below it; for the V3 transducer also one anywhere below the
// root, outside the folders of the other catalog models.
std::optional<std::filesystem::path> find_model_dir_for_model(const std::filesystem::path& root,
                                                              std::string_view model_id,
                                                              const std::vector<std::string>& required_files);

}  // namespace orvix::core::speech::parakeet_paths
