// Whether a Linux machine runs on mains power, from the kernel's power-supply class
// (/sys/class/power_supply): each entry has a "type" and, for chargers, "online"; batteries have a
// "status" and, for those of attached devices (a mouse, a headset), the scope "Device".
#pragma once

#include <filesystem>
#include <optional>

namespace orvix::platform {

// True when a charger (any type but Battery and UPS) is online; false when a system battery is
// discharging, or when there are system batteries and every charger is offline; true otherwise
// (a machine without a battery runs on mains). None when the folder cannot be read.
std::optional<bool> read_on_ac_power(const std::filesystem::path& power_supply_dir = "/sys/class/power_supply");

}  // namespace orvix::platform
