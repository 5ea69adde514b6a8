#include "platform/xdg/xdg_login_items.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/files.h"

namespace orvix::platform {

namespace fs = std::filesystem;

namespace {

// The entry the app writes is a few lines; a user's own may be longer, but not this long.
constexpr size_t kMaxEntryBytes = size_t{1} << 20;

std::expected<std::string, std::string> read_entry(const fs::path& path) {
  auto text = base::read_regular_file(path, kMaxEntryBytes);
  if (!text) return std::unexpected("cannot read " + path.string() + ": " + text.error().text());
  return std::move(*text);
}

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

bool has_control(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return argument.find_first_of(kReserved) != std::string_view::npos;
}

// A value line's text; the key's own spelling is matched exactly, as desktops do.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  std::string_view rest = line.substr(key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  return rest;
}

}  // namespace

fs::path xdg_config_home() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
    fs::path path(config);
    if (path.is_absolute()) return path;
  }
  return home_folder() / ".config";
}

fs::path xdg_autostart_path(std::string_view app_id) {
  return xdg_config_home() / "autostart" / (std::string(app_id) + ".desktop");
}

std::expected<std::string, std::string> exec_argument(std::string_view argument) {
  if (has_control(argument)) return std::unexpected(std::string("an autostart argument holds a control character"));
  std::string quoted;
  if (needs_quotes(argument)) {
    quoted += '"';
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = argument;
  }
  // Then the value escapes of the file format: backslashes doubled, and "%" is a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> xdg_autostart_entry_text(const XdgAutostartEntry& entry) {
  if (entry.app_id.empty() || entry.app_id.find('/') != std::string::npos || entry.app_id == "." ||
      entry.app_id == ".." || has_control(entry.app_id)) {
    return std::unexpected(std::string("the autostart entry needs a plain application id"));
  }
  if (!entry.executable.is_absolute()) {
    return std::unexpected(std::string("the autostart entry needs an absolute executable path"));
  }
  if (has_control(entry.name)) return std::unexpected(std::string("the autostart entry's name holds a control character"));

  auto program = exec_argument(entry.executable.string());
  if (!program) return std::unexpected(program.error());
  std::string exec = *program;
  for (const std::string& arg : entry.args) {
    auto quoted = exec_argument(arg);
    if (!quoted) return std::unexpected(quoted.error());
    exec += ' ' + *quoted;
  }

  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + entry.name + "\n";
  text += "Exec=" + exec + "\n";
  text += "Terminal=false\n";
  text += "NoDisplay=true\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

XdgLoginItems::XdgLoginItems(XdgAutostartEntry entry) : entry_(std::move(entry)) {}

fs::path XdgLoginItems::entry_path() const { return xdg_autostart_path(entry_.app_id); }

std::expected<bool, std::string> XdgLoginItems::is_enabled() {
  const fs::path path = entry_path();
  std::error_code error;
  if (!fs::exists(path, error)) {
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected("cannot read " + path.string() + ": " + error.message());
    }
    return false;
  }
  auto text = read_entry(path);
  if (!text) return std::unexpected(text.error());

  bool in_main_group = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    if (auto hidden = value_of(line, "Hidden"); hidden && *hidden == "true") return false;
    if (auto on = value_of(line, "X-GNOME-Autostart-enabled"); on && *on == "false") return false;
  }
  return true;
}

std::expected<void, std::string> XdgLoginItems::set_enabled(bool enabled) {
  const fs::path path = entry_path();
  if (!enabled) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected("cannot remove " + path.string() + ": " + error.message());
    }
    return {};
  }
  auto text = xdg_autostart_entry_text(entry_);
  if (!text) return std::unexpected(text.error());
  if (auto made = base::create_private_dirs(path.parent_path()); !made) return std::unexpected(made.error());
  return base::write_file_atomic(path, *text, 0600);
}

std::expected<LoginItems::Restore, std::string> XdgLoginItems::restore_point() {
  const fs::path path = entry_path();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected("cannot read " + path.string() + ": " + base::errno_text(errno));
    return Restore([path]() -> std::expected<void, std::string> {
      std::error_code error;
      fs::remove(path, error);
      if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected("cannot remove " + path.string() + ": " + error.message());
      }
      return {};
    });
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) return std::unexpected("cannot read " + path.string() + ": " + error.message());
    return Restore([path, target = std::move(target)]() -> std::expected<void, std::string> {
      std::error_code error;
      fs::remove(path, error);
      if (!error) fs::create_symlink(target, path, error);
      if (error) return std::unexpected("cannot put back " + path.string() + ": " + error.message());
      return {};
    });
  }
  auto bytes = read_entry(path);
  if (!bytes) return std::unexpected(bytes.error());
  const mode_t mode = info.st_mode & 07777;
  return Restore([path, bytes = std::move(*bytes), mode] { return base::write_file_atomic(path, bytes, mode); });
}

}  // namespace orvix::platform
