#include "core/speech/parakeet_paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/speech/model_catalog.h"

namespace orvix::core::speech::parakeet_paths {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyLayoutModelId = "parakeet-tdt-0.6b-v3-int8";
constexpr int kMaxSearchDepth = 4;

// Depth-first below `dir` (whose children are at `depth`), each directory before its contents.
// Folders named in `skip` are neither taken nor entered, at any depth.
std::optional<fs::path> search(const fs::path& dir, int depth, const std::vector<std::string>& required,
                               const std::vector<std::string>& skip) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const fs::path entry = it->path();
    if (std::find(skip.begin(), skip.end(), entry.filename().string()) != skip.end()) continue;
    if (speech_paths::is_dir(entry) && speech_paths::holds_files(entry, required)) return entry;
    struct stat own {};
    const bool real_dir = ::lstat(entry.c_str(), &own) == 0 && S_ISDIR(own.st_mode);
    if (real_dir && depth < kMaxSearchDepth) {
      if (auto found = search(entry, depth + 1, required, skip)) return found;
    }
  }
  return std::nullopt;
}

// The folder an archive unpacks into: its file name without ".tar.bz2".
std::string archive_folder_name(const ParakeetModel& model) {
  std::string name = fs::path(model.archive_url).filename().string();
  constexpr std::string_view kSuffix = ".tar.bz2";
  if (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

std::optional<fs::path> find_model_dir_skipping(const fs::path& root, const std::vector<std::string>& required,
                                                const std::vector<std::string>& skip) {
  if (!speech_paths::is_dir(root)) return std::nullopt;
  if (speech_paths::holds_files(root, required)) return root;
  return search(root, 1, required, skip);
}

}  // namespace

fs::path resource_dir_for_executable(const std::optional<fs::path>& executable) {
  fs::path dir = executable.value_or(fs::path("/"));
  for (int i = 0; i < 3; ++i) {
    if (auto up = speech_paths::parent(dir)) dir = *up;
  }
  return dir / "Resources";
}

fs::path resource_dir() { return resource_dir_for_executable(speech_paths::current_executable()); }

std::vector<std::string> required_files_for(std::string_view model_id) {
  if (auto model = ParakeetModelCatalog::model_for(model_id)) return model->required_files;
  return {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
}

std::optional<fs::path> find_model_dir(const fs::path& root, const std::vector<std::string>& required_files) {
  return find_model_dir_skipping(root, required_files, {});
}

std::optional<fs::path> find_model_dir_for_model(const fs::path& root, std::string_view model_id,
                                                 const std::vector<std::string>& required_files) {
  const fs::path own = root / std::string(model_id);
  if (auto found = find_model_dir(own, required_files)) return found;
  if (model_id != kLegacyLayoutModelId) return std::nullopt;
  // Older installs left this model in a folder named after its archive. The wider search must not
  // pick up another installed model's files, which would silently run the wrong model: folders
  // named after another model, or after its archive, are passed over.
  std::vector<std::string> others;
  for (const auto& model : ParakeetModelCatalog::standard_models()) {
    if (model.id == model_id) continue;
    others.push_back(model.id);
    others.push_back(archive_folder_name(model));
  }
  return find_model_dir_skipping(root, required_files, others);
}

ResolvedPath resolve_model(std::string_view model_id, const std::optional<std::string>& model_path,
                           const fs::path& resource_dir, const fs::path& support_dir) {
  const auto required = required_files_for(model_id);
  if (auto custom = speech_paths::custom_path(model_path)) {
    if (speech_paths::is_dir(*custom)) {
      if (auto found = find_model_dir(*custom, required)) return {*found, PathKind::kCustom};
    } else if (speech_paths::is_file(*custom)) {
      if (auto dir = speech_paths::parent(*custom); dir && speech_paths::holds_files(*dir, required)) {
        return {*dir, PathKind::kCustom};
      }
    }
  }
  if (!ParakeetModelCatalog::model_for(model_id)) return ResolvedPath::missing();
  if (auto found = find_model_dir_for_model(resource_dir / "ParakeetModels", model_id, required)) {
    return {*found, PathKind::kBundled};
  }
  if (auto found = find_model_dir_for_model(support_dir / "ParakeetModels", model_id, required)) {
    return {*found, PathKind::kSupport};
  }
  return ResolvedPath::missing();
}

std::optional<fs::path> first_existing_binary(const fs::path& dir) {
  for (const char* name : {"sherpa-onnx-offline", "sherpa-onnx"}) {
    if (speech_paths::is_file(dir / name)) return dir / name;
  }
  return std::nullopt;
}

ResolvedPath resolve_binary(const std::optional<std::string>& binary_path, const fs::path& resource_dir,
                            const fs::path& support_dir) {
  if (auto custom = speech_paths::custom_path(binary_path); custom && speech_paths::is_file(*custom)) {
    return {*custom, PathKind::kCustom};
  }
  if (auto found = first_existing_binary(resource_dir / "Parakeet")) return {*found, PathKind::kBundled};
  if (auto found = first_existing_binary(support_dir / "Parakeet")) return {*found, PathKind::kSupport};
  return ResolvedPath::missing();
}

}  // namespace orvix::core::speech::parakeet_paths
