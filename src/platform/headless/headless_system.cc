#include "platform/headless/headless_system.h"

#include <utility>

namespace orvix::platform {

std::expected<bool, std::string> HeadlessLoginItems::is_enabled() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (read_failure_) return std::unexpected(*read_failure_);
  return enabled_;
}

std::expected<void, std::string> HeadlessLoginItems::set_enabled(bool enabled) {
  std::lock_guard<std::mutex> hold(mutex_);
  set_calls_.push_back(enabled);
  if (write_failure_) return std::unexpected(*write_failure_);
  enabled_ = enabled;
  return {};
}

bool HeadlessLoginItems::enabled() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return enabled_;
}

void HeadlessLoginItems::set_state(bool enabled) {
  std::lock_guard<std::mutex> hold(mutex_);
  enabled_ = enabled;
}

std::vector<bool> HeadlessLoginItems::set_calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return set_calls_;
}

void HeadlessLoginItems::set_read_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  read_failure_ = std::move(message);
}

void HeadlessLoginItems::set_write_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  write_failure_ = std::move(message);
}

std::optional<std::string> HeadlessSystemInfo::os_version() {
  std::lock_guard<std::mutex> hold(mutex_);
  return os_version_;
}

std::optional<bool> HeadlessSystemInfo::on_ac_power() {
  std::lock_guard<std::mutex> hold(mutex_);
  return on_ac_power_;
}

MemoryPressure HeadlessSystemInfo::memory_pressure() {
  std::lock_guard<std::mutex> hold(mutex_);
  return memory_;
}

void HeadlessSystemInfo::set_os_version(std::optional<std::string> version) {
  std::lock_guard<std::mutex> hold(mutex_);
  os_version_ = std::move(version);
}

void HeadlessSystemInfo::set_on_ac_power(std::optional<bool> on_ac_power) {
  std::lock_guard<std::mutex> hold(mutex_);
  on_ac_power_ = on_ac_power;
}

void HeadlessSystemInfo::set_memory_pressure(MemoryPressure pressure) {
  std::lock_guard<std::mutex> hold(mutex_);
  memory_ = std::move(pressure);
}

}  // namespace orvix::platform
