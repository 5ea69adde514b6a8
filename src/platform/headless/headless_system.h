// In-memory login item and machine facts, set by tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_items.h"
#include "platform/system_info.h"

namespace orvix::platform {

class HeadlessLoginItems final : public LoginItems {
 public:
  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> set_enabled(bool enabled) override;

  bool enabled() const;
  void set_state(bool enabled);
  // Every value passed to set_enabled, failed ones included.
  std::vector<bool> set_calls() const;
  void set_read_failure(std::optional<std::string> message);
  void set_write_failure(std::optional<std::string> message);

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::vector<bool> set_calls_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
};

// By default: no readable OS version, on mains power, no memory figures.
class HeadlessSystemInfo final : public SystemInfo {
 public:
  std::optional<std::string> os_version() override;
  std::optional<bool> on_ac_power() override;
  MemoryPressure memory_pressure() override;

  void set_os_version(std::optional<std::string> version);
  void set_on_ac_power(std::optional<bool> on_ac_power);
  void set_memory_pressure(MemoryPressure pressure);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> os_version_;
  std::optional<bool> on_ac_power_ = true;
  MemoryPressure memory_;
};

}  // namespace orvix::platform
