// The global hotkey engine: one shared HotkeyState, a listener thread that runs the platform key
// tap and feeds every event to the state machine, a dispatcher thread that runs the action
// callbacks one after another, the listener's health record, the binding setters and capture
// mode for the "Set Hotkey" dialog.
//
// The key tap's thread stays free: an event is decided under the state lock, and every action
// that reaches a callback is queued to the dispatcher, which re-checks it just before the call.
// The state lock is a leaf: it is never held while a callback, the key tap or the caller's own
// locks run.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "core/hotkey/hotkey_state.h"
#include "core/hotkey/state_machine.h"
#include "platform/key_tap.h"

namespace orvix::core::hotkey {

inline constexpr const char* kHotkeyStateUnavailable = "Hotkey listener state unavailable.";
inline constexpr const char* kNoCapturedHotkey = "No captured hotkey to keep.";
inline constexpr const char* kCapturedForOtherAction = "No captured hotkey for the requested action.";
// A listener whose grab failed tries again this long later, for as long as the hotkeys are on.
inline constexpr std::chrono::milliseconds kListenerRetryDelay{350};

struct HotkeyRuntimeStatus {
  bool enabled = false;
  bool listener_started = false;
  bool healthy = false;  // enabled, a listener and no error
  std::optional<std::string> last_error;
  std::optional<base::SystemTime> last_listener_started_at;
  std::optional<base::SystemTime> last_listener_heartbeat_at;
  std::optional<base::SystemTime> last_raw_event_at;
  std::optional<base::SystemTime> last_callback_at;
  bool operator==(const HotkeyRuntimeStatus&) const = default;
};

struct HotkeyManagerOptions {
  std::chrono::milliseconds listener_retry_delay = kListenerRetryDelay;
  // Clocks, hold timers and capture delivery (the system's when absent); the manager supplies
  // the dispatch itself.
  std::optional<HotkeyServices> services;
};

// A cheap handle: copies address the same engine. The dispatcher thread runs from construction
// until the last handle is gone; a listener, once started, lives as long as its grab.
class HotkeyManager {
 public:
  // No bindings, hotkeys disabled, no listener; the dispatcher is running.
  explicit HotkeyManager(std::shared_ptr<platform::KeyTap> key_tap, HotkeyManagerOptions options = {});

  // Enables the hotkeys and, when no listener runs, starts one (clearing the last error and
  // stamping the start and heartbeat times). A running listener is only re-enabled.
  void start();
  // Disables the hotkeys: the listener keeps its grab and passes every event through untouched.
  void stop();
  // Starts when enabled and the listener is gone or carries an error; true when it called start.
  // False when the state is unavailable.
  bool repair_if_needed();
  HotkeyRuntimeStatus status_snapshot() const;

  // A binding change resets the machinery of its slot and releases the keys it had claimed. Each
  // of these four tells the key tap the chords to reserve for what is now bound and enabled.
  void set_hold_binding(std::optional<settings::HotkeyBinding> binding);
  void set_toggle_binding(std::optional<settings::HotkeyBinding> binding);
  void set_hold_enabled(bool enabled);
  void set_toggle_enabled(bool enabled);
  void set_callbacks(HotkeyActionCallback down, HotkeyActionCallback up, HotkeyActionCallback toggle,
                     HotkeyActionCallback arm, HotkeyActionCallback arm_cancel);
  void set_capture_callback(HotkeyCaptureCallback callback);

  // Enters capture mode for the slot (restarting a running capture) and delivers Started. A hold
  // in progress ends first: an armed Fn hold sends ArmCancel, an active hold sends Up, and no
  // pending hold timer fires any more, since capture takes every key event the hold would
  // otherwise have ended on.
  void start_capture(HotkeySlot slot);
  // Leaves capture mode and delivers Cancelled; nothing when no capture runs.
  void cancel_capture();
  // The binding recorded for the slot once it is valid there, ending capture mode; or
  // "No captured hotkey to keep.", "No captured hotkey for the requested action." or the
  // binding rules' message (the recorded binding is then kept). The caller stores it.
  std::expected<settings::HotkeyBinding, std::string> commit_capture(HotkeySlot slot);

  // Read back for diagnostics and tests.
  std::optional<settings::HotkeyBinding> hold_binding() const;
  std::optional<settings::HotkeyBinding> toggle_binding() const;
  bool hold_enabled() const;
  bool toggle_enabled() const;
  std::optional<HotkeySlot> capture_slot() const;

  // The shared state and services, as the listener and the timers use them.
  const HotkeyContext& context() const;

 private:
  struct Engine;
  std::shared_ptr<Engine> engine_;
};

// The only way an action leaves the engine: takes the pending timing note for Down and Toggle
// and queues the action for the dispatcher (or runs it here when there is no dispatcher, or
// without timing when the state lock is poisoned).
void dispatch_hotkey_action_validated_async(const HotkeyManager& manager, HotkeyAction action,
                                            HotkeyDispatchValidation validation);
// Re-checks the action against the state and, when it still holds, stamps the callback time and
// calls the action's callback outside the lock.
void invoke_hotkey_action_callback(const HotkeyManager& manager, QueuedHotkeyDispatch dispatch);
// The hook callback: heartbeat and raw-event times, then the state machine. True to swallow.
bool handle_event(const HotkeyManager& manager, const platform::KeyEvent& event);

}  // namespace orvix::core::hotkey
