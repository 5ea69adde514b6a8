// Where a recogniser program or model was found, shared by the Whisper and Parakeet resolvers.
// The resolvers look afresh on every call and cache nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::speech {

enum class PathKind { kCustom = 0, kBundled = 1, kSupport = 2, kMissing = 3 };

// "custom", "bundled", "support" or "missing".
std::string_view path_kind_label(PathKind kind);

struct ResolvedPath {
  std::optional<std::filesystem::path> path;  // present for every kind but kMissing
  PathKind kind = PathKind::kMissing;

  static ResolvedPath missing() { return {}; }
  bool found() const { return path.has_value(); }
};

namespace speech_paths {

// Components as the resolvers compare paths: a leading "/" for an absolute path, then the names;
// empty names and "." past the first component are dropped (so "a//b/" equals "a/b").
std::vector<std::string> components(const std::filesystem::path& path);
std::filesystem::path join_components(const std::vector<std::string>& parts, size_t count);
// The parent, or none for "/" and the empty path; a bare name has the empty parent.
std::optional<std::filesystem::path> parent(const std::filesystem::path& path);
// Whole-component prefix test, with no link resolution.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);

// The running executable (/proc/self/exe); none when the system cannot tell.
std::optional<std::filesystem::path> current_executable();

// Where the application's own resources are inside a bundle's Resources folder: its inner
// "resources" folder when that exists (links followed; the build lays everything out there),
// otherwise the folder itself. Every lookup of a shipped file goes through this one rule.
std::filesystem::path app_resources_in(const std::filesystem::path& resources_folder);

// Exists (links followed) and is a regular file / a directory.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
// Something of any kind is there (links followed).
bool entry_exists(const std::filesystem::path& path);
// Every name joined to `dir` is a file.
bool holds_files(const std::filesystem::path& dir, const std::vector<std::string>& names);

// An optional custom path from the settings; absent and empty text count alike.
std::optional<std::filesystem::path> custom_path(const std::optional<std::string>& text);

// A path as a recogniser's command line carries it: text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);
// The program to start: a bare name would be looked up on PATH, so it gets a "./" to name the
// file that was resolved.
std::string program_text(const std::filesystem::path& path);

}  // namespace speech_paths

}  // namespace orvix::core::speech
