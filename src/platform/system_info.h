// Facts about the machine: operating-system version, power source, memory pressure.
#pragma once

#include <optional>
#include <string>

namespace orvix::platform {

// Each part is the system's own text, absent when it cannot be read.
struct MemoryPressure {
  std::optional<std::string> free_percentage;
  std::optional<std::string> compressor_pages;
  std::optional<std::string> swapins;
  std::optional<std::string> swapouts;
  std::optional<std::string> swap_usage;
  bool operator==(const MemoryPressure&) const = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The product version, e.g. "14.5"; none when it cannot be read.
  virtual std::optional<std::string> os_version() = 0;
  // True on mains power, false on battery; none when it cannot be told.
  virtual std::optional<bool> on_ac_power() = 0;
  virtual MemoryPressure memory_pressure() = 0;
};

}  // namespace orvix::platform
