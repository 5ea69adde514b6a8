#include "core/speech/speech_paths.h"

#include <sys/stat.h>

#include "base/unicode.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

std::string_view path_kind_label(PathKind kind) {
  switch (kind) {
    case PathKind::kCustom: return "custom";
    case PathKind::kBundled: return "bundled";
    case PathKind::kSupport: return "support";
    case PathKind::kMissing: return "missing";
  }
  return "missing";
}

namespace speech_paths {

// Path components the way the resolvers compare them: a leading root, then the names; empty
// names (repeated or trailing separators) and "." past the first component are dropped.
std::vector<std::string> components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  size_t pos = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    pos = 1;
  }
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    if (!part.empty() && (part != "." || (out.empty() && pos == 0))) out.push_back(std::move(part));
    pos = end + 1;
  }
  return out;
}

fs::path join_components(const std::vector<std::string>& parts, size_t count) {
  fs::path out;
  for (size_t i = 0; i < count; ++i) out /= parts[i];
  return out;
}

// The parent, or none for a root or an empty path ("a" has the empty parent).
std::optional<fs::path> parent(const fs::path& path) {
  const auto parts = components(path);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  return join_components(parts, parts.size() - 1);
}

bool starts_with_components(const fs::path& path, const fs::path& base) {
  const auto p = components(path);
  const auto b = components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return false;
  }
  return true;
}

std::optional<fs::path> current_executable() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe;
}

fs::path app_resources_in(const fs::path& resources_folder) {
  const fs::path inner = resources_folder / "resources";
  return entry_exists(inner) ? inner : resources_folder;
}

bool is_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool holds_files(const fs::path& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!is_file(dir / name)) return false;
  }
  return true;
}

std::optional<fs::path> custom_path(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return fs::path(*text);
}

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

std::string program_text(const fs::path& path) {
  std::string text = path_text(path);
  if (text.find('/') == std::string::npos) text = "./" + text;
  return text;
}

}  // namespace speech_paths

}  // namespace orvix::core::speech
