// Machine facts on Linux. The operating-system version comes from the os-release file
// (/etc/os-release, else /usr/lib/os-release), read once for the life of the object: the HUD asks
// for a diagnostics snapshot every 60 ms, and the file does not change while the app runs. The
// power source is read from the kernel's power-supply class on every call (power_supply.h).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"

namespace orvix::platform {

// The version text of an os-release file: PRETTY_NAME, else NAME and VERSION_ID joined by a space
// (either alone when the other is missing); none when the file names neither. Values may be
// quoted in double or single quotes; backslash escapes inside double quotes are undone.
std::optional<std::string> os_release_version(std::string_view text);

class OsReleaseSystemInfo final : public SystemInfo {
 public:
  // The first of the files that can be read is used.
  explicit OsReleaseSystemInfo(std::vector<std::filesystem::path> files = {"/etc/os-release", "/usr/lib/os-release"},
                               std::filesystem::path power_supply_dir = "/sys/class/power_supply");

  std::optional<std::string> os_version() override;
  std::optional<bool> on_ac_power() override;
  // Not read on this system yet: no figures.
  MemoryPressure memory_pressure() override;

 private:
  std::vector<std::filesystem::path> files_;
  std::filesystem::path power_supply_dir_;
  std::once_flag read_once_;
  std::optional<std::string> version_;
};

}  // namespace orvix::platform
