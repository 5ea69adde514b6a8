#include "core/controller/hotkeys.h"

#include <chrono>

namespace orvix::core::controller {

HotkeyManager::HotkeyManager() : shared_(std::make_shared<Shared>()) {}

void HotkeyManager::start() {
  std::lock_guard hold(shared_->mutex);
  auto& status = shared_->state.status;
  status.enabled = true;
  if (!status.listener_started) {
    const auto now = std::chrono::system_clock::now();
    status.last_error.reset();
    status.listener_started_at = now;
    status.last_heartbeat_at = now;
  }
  status.healthy = status.enabled && status.listener_started && !status.last_error;
}

void HotkeyManager::stop() {
  std::lock_guard hold(shared_->mutex);
  auto& status = shared_->state.status;
  status.enabled = false;
  status.healthy = false;
  status.last_heartbeat_at = std::chrono::system_clock::now();
}

bool HotkeyManager::repair_if_needed() {
  bool needed = false;
  {
    std::lock_guard hold(shared_->mutex);
    const auto& status = shared_->state.status;
    needed = status.enabled && (!status.listener_started || status.last_error.has_value());
  }
  if (!needed) return false;
  start();
  // No listener exists that could have been restarted.
  return false;
}

HotkeyRuntimeStatus HotkeyManager::status_snapshot() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.status;
}

void HotkeyManager::set_hold_binding(std::optional<settings::HotkeyBinding> binding) {
  std::lock_guard hold(shared_->mutex);
  shared_->state.hold_binding = std::move(binding);
}

void HotkeyManager::set_toggle_binding(std::optional<settings::HotkeyBinding> binding) {
  std::lock_guard hold(shared_->mutex);
  shared_->state.toggle_binding = std::move(binding);
}

void HotkeyManager::set_hold_enabled(bool enabled) {
  std::lock_guard hold(shared_->mutex);
  shared_->state.hold_enabled = enabled;
}

void HotkeyManager::set_toggle_enabled(bool enabled) {
  std::lock_guard hold(shared_->mutex);
  shared_->state.toggle_enabled = enabled;
}

void HotkeyManager::set_callbacks(HotkeyCallbacks callbacks) {
  std::lock_guard hold(shared_->mutex);
  shared_->state.callbacks = std::move(callbacks);
}

void HotkeyManager::start_capture(HotkeySlot slot) {
  std::function<void(HotkeySlot, std::optional<settings::HotkeyBinding>, bool)> report;
  {
    std::lock_guard hold(shared_->mutex);
    shared_->state.capture_slot = slot;
    shared_->state.captured.reset();
    report = shared_->state.callbacks.on_capture;
  }
  if (report) report(slot, std::nullopt, false);
}

void HotkeyManager::cancel_capture() {
  std::function<void(HotkeySlot, std::optional<settings::HotkeyBinding>, bool)> report;
  std::optional<HotkeySlot> slot;
  {
    std::lock_guard hold(shared_->mutex);
    slot = shared_->state.capture_slot;
    shared_->state.capture_slot.reset();
    report = shared_->state.callbacks.on_capture;
  }
  if (report && slot) report(*slot, std::nullopt, true);
}

std::expected<settings::HotkeyBinding, std::string> HotkeyManager::commit_capture(HotkeySlot slot) {
  std::lock_guard hold(shared_->mutex);
  auto& captured = shared_->state.captured;
  if (!captured) return std::unexpected(std::string(kNoCapturedHotkey));
  if (captured->first != slot) return std::unexpected(std::string(kCapturedForOtherAction));
  settings::HotkeyBinding binding = std::move(captured->second);
  captured.reset();
  shared_->state.capture_slot.reset();
  return binding;
}

std::optional<settings::HotkeyBinding> HotkeyManager::hold_binding() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.hold_binding;
}
std::optional<settings::HotkeyBinding> HotkeyManager::toggle_binding() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.toggle_binding;
}
bool HotkeyManager::hold_enabled() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.hold_enabled;
}
bool HotkeyManager::toggle_enabled() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.toggle_enabled;
}
std::optional<HotkeySlot> HotkeyManager::capture_slot() const {
  std::lock_guard hold(shared_->mutex);
  return shared_->state.capture_slot;
}

}  // namespace orvix::core::controller
