// The global hotkey engine handle and the binding a request or a capture addresses.
//
// Bindings, switches, capture bookkeeping and the status record are complete. The key listener
// and its dispatcher thread are not built yet: start enables the hotkeys and stamps the times but
// no listener runs, so the status never reports a started listener, and no key event ever
// reaches the callbacks.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "core/hotkey/bindings.h"
#include "core/settings.h"

namespace orvix::core::controller {

// The hold or toggle hotkey a request or a capture addresses.
using hotkey::HotkeySlot;

struct HotkeyRuntimeStatus {
  bool enabled = false;
  bool listener_started = false;
  bool healthy = false;  // enabled, started and no error
  std::optional<base::SystemTime> listener_started_at;
  std::optional<base::SystemTime> last_heartbeat_at;
  std::optional<base::SystemTime> last_raw_event_at;
  std::optional<base::SystemTime> last_callback_at;
  std::optional<std::string> last_error;
  bool operator==(const HotkeyRuntimeStatus&) const = default;
};

inline constexpr const char* kHotkeyStateUnavailable = "Hotkey listener state unavailable.";
inline constexpr const char* kNoCapturedHotkey = "No captured hotkey to keep.";
inline constexpr const char* kCapturedForOtherAction = "No captured hotkey for the requested action.";

// What the listener's dispatcher calls; each may be empty.
struct HotkeyCallbacks {
  std::function<void()> on_hold_down;
  std::function<void()> on_hold_up;
  std::function<void()> on_toggle;
  std::function<void()> on_arm;
  std::function<void()> on_arm_cancel;
  // Capture progress for the "hotkey_capture" event: the action and the binding seen so far.
  std::function<void(HotkeySlot slot, std::optional<settings::HotkeyBinding> binding, bool cancelled)> on_capture;
};

// A shared handle: copies address the same engine.
class HotkeyManager {
 public:
  // `new`: no bindings, hotkeys disabled, no listener.
  HotkeyManager();

  // Enables the hotkeys; when no listener runs, clears the last error and stamps the start and
  // heartbeat times. A running listener is left alone.
  void start();
  // Disables the hotkeys (key events pass through unhandled) and stamps the time.
  void stop();
  // Calls start when enabled and the listener is not started or carries an error; true when a
  // listener was restarted.
  bool repair_if_needed();
  HotkeyRuntimeStatus status_snapshot() const;

  void set_hold_binding(std::optional<settings::HotkeyBinding> binding);
  void set_toggle_binding(std::optional<settings::HotkeyBinding> binding);
  void set_hold_enabled(bool enabled);
  void set_toggle_enabled(bool enabled);
  void set_callbacks(HotkeyCallbacks callbacks);

  void start_capture(HotkeySlot slot);
  void cancel_capture();
  // The captured binding, consuming the capture; or "No captured hotkey to keep." /
  // "No captured hotkey for the requested action.".
  std::expected<settings::HotkeyBinding, std::string> commit_capture(HotkeySlot slot);

  // Read back for diagnostics and tests.
  std::optional<settings::HotkeyBinding> hold_binding() const;
  std::optional<settings::HotkeyBinding> toggle_binding() const;
  bool hold_enabled() const;
  bool toggle_enabled() const;
  std::optional<HotkeySlot> capture_slot() const;

 private:
  struct State {
    std::optional<settings::HotkeyBinding> hold_binding;
    std::optional<settings::HotkeyBinding> toggle_binding;
    bool hold_enabled = false;
    bool toggle_enabled = false;
    HotkeyRuntimeStatus status;
    std::optional<HotkeySlot> capture_slot;
    std::optional<std::pair<HotkeySlot, settings::HotkeyBinding>> captured;
    HotkeyCallbacks callbacks;
  };
  struct Shared {
    mutable std::mutex mutex;
    State state;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvix::core::controller
