#include "platform/xdg/os_release_system_info.h"

#include <map>
#include <utility>

#include "base/files.h"
#include "platform/xdg/power_supply.h"

namespace orvix::platform {

namespace {

std::string_view strip_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A value as os-release(5) writes it: bare, or in quotes (shell-like escapes inside double quotes).
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(inner);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out.push_back(inner[i]);
    }
    return out;
  }
  return std::string(value);
}

// A few dozen lines as the system writes it.
constexpr size_t kMaxOsReleaseBytes = size_t{64} << 10;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto text = base::read_regular_file(path, kMaxOsReleaseBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::optional<std::string> os_release_version(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = strip_blanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    values[std::string(strip_blanks(line.substr(0, equals)))] = unquote(strip_blanks(line.substr(equals + 1)));
  }
  const auto value = [&](std::string_view key) -> std::string {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : std::string(strip_blanks(found->second));
  };
  if (std::string pretty = value("PRETTY_NAME"); !pretty.empty()) return pretty;
  const std::string name = value("NAME");
  const std::string version = value("VERSION_ID");
  if (name.empty() && version.empty()) return std::nullopt;
  if (name.empty()) return version;
  if (version.empty()) return name;
  return name + " " + version;
}

OsReleaseSystemInfo::OsReleaseSystemInfo(std::vector<std::filesystem::path> files,
                                         std::filesystem::path power_supply_dir)
    : files_(std::move(files)), power_supply_dir_(std::move(power_supply_dir)) {}

std::optional<std::string> OsReleaseSystemInfo::os_version() {
  std::call_once(read_once_, [this] {
    for (const auto& file : files_) {
      if (auto text = read_whole(file)) {
        version_ = os_release_version(*text);
        return;
      }
    }
  });
  return version_;
}

std::optional<bool> OsReleaseSystemInfo::on_ac_power() { return read_on_ac_power(power_supply_dir_); }

MemoryPressure OsReleaseSystemInfo::memory_pressure() { return {}; }

}  // namespace orvix::platform
