#include "core/speech/whisper_paths.h"

#include <sys/stat.h>

#include <vector>

#include "core/speech/model_catalog.h"

namespace orvix::core::speech::whisper_paths {

namespace fs = std::filesystem;

namespace {

// The nearest of the path and its ancestors named exactly "Contents".
std::optional<fs::path> contents_ancestor(const fs::path& path) {
  const auto parts = speech_paths::components(path);
  for (size_t count = parts.size(); count > 0; --count) {
    if (parts[count - 1] == "Contents") return speech_paths::join_components(parts, count);
  }
  return std::nullopt;
}

}  // namespace

fs::path resource_dir_for_executable(const std::optional<fs::path>& executable) {
  const fs::path exe = executable.value_or(fs::path("/"));
  fs::path contents("/");
  if (auto first = speech_paths::parent(exe)) {
    if (auto second = speech_paths::parent(*first)) contents = *second;
  }
  return speech_paths::app_resources_in(contents / "Resources");
}

fs::path resource_dir() { return resource_dir_for_executable(speech_paths::current_executable()); }

bool has_expected_size(const fs::path& path, uint64_t expected_size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return static_cast<uint64_t>(info.st_size) == expected_size;
}

ResolvedPath resolve_model(std::string_view model_id, const std::optional<std::string>& model_path,
                           const fs::path& resource_dir, const fs::path& support_dir) {
  if (auto custom = speech_paths::custom_path(model_path); custom && speech_paths::is_file(*custom)) {
    return {*custom, PathKind::kCustom};
  }
  const auto model = WhisperModelCatalog::model_for(model_id);
  if (!model) return ResolvedPath::missing();
  const fs::path bundled = resource_dir / "WhisperModels" / model->file_name;
  if (has_expected_size(bundled, model->size)) return {bundled, PathKind::kBundled};
  const fs::path installed = support_dir / "WhisperModels" / model->file_name;
  if (has_expected_size(installed, model->size)) return {installed, PathKind::kSupport};
  return ResolvedPath::missing();
}

std::vector<fs::path> bundled_binary_candidates(const fs::path& resource_dir) {
  std::vector<fs::path> candidates;
  if (auto contents = contents_ancestor(resource_dir)) candidates.push_back(*contents / "MacOS" / "whisper-cli");
  candidates.push_back(resource_dir / "Whisper" / "whisper-cli");
  candidates.push_back(resource_dir / "Whisper" / "whisper");
  return candidates;
}

ResolvedPath resolve_binary(const std::optional<std::string>& binary_path, const fs::path& resource_dir,
                            const fs::path& support_dir) {
  // Programs come from the user's choice or the app's own resources only; one inside the data
  // directory's Whisper folder is not taken, even when the user's setting names it.
  const fs::path managed = support_dir / "Whisper";
  if (auto custom = speech_paths::custom_path(binary_path);
      custom && speech_paths::is_file(*custom) && !speech_paths::starts_with_components(*custom, managed)) {
    return {*custom, PathKind::kCustom};
  }
  for (const auto& candidate : bundled_binary_candidates(resource_dir)) {
    if (speech_paths::is_file(candidate)) return {candidate, PathKind::kBundled};
  }
  return ResolvedPath::missing();
}

}  // namespace orvix::core::speech::whisper_paths
