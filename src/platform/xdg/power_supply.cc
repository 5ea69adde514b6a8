#include "platform/xdg/power_supply.h"

#include <string>
#include <system_error>

#include "base/files.h"

namespace orvix::platform {

namespace fs = std::filesystem;

namespace {

// A sysfs attribute is one page at most.
constexpr size_t kMaxAttributeBytes = 4096;

// The attribute's first line without surrounding blanks; empty when it cannot be read.
std::string read_attribute(const fs::path& entry, const char* name) {
  auto text = base::read_regular_file(entry / name, kMaxAttributeBytes);
  if (!text) return {};
  const std::string line = text->substr(0, text->find('\n'));
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace

std::optional<bool> read_on_ac_power(const fs::path& power_supply_dir) {
  std::error_code error;
  fs::directory_iterator entries(power_supply_dir, error);
  if (error) return std::nullopt;
  bool chargers = false;
  bool batteries = false;
  bool discharging = false;
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    const std::string type = read_attribute(path, "type");
    if (type.empty() || type == "UPS") continue;
    if (type == "Battery") {
      if (read_attribute(path, "scope") == "Device") continue;
      batteries = true;
      discharging = discharging || read_attribute(path, "status") == "Discharging";
      continue;
    }
    chargers = true;
    if (read_attribute(path, "online") == "1") return true;
  }
  if (discharging) return false;
  if (batteries && chargers) return false;
  return true;
}

}  // namespace orvix::platform
