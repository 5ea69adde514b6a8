// The per-event hotkey state machine: which actions a key event triggers and whether the hook
// swallows it, with the three hold timers that complete the holds that need a delay.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/guarded.h"
#include "base/time.h"
#include "core/hotkey/hotkey_event.h"
#include "core/hotkey/hotkey_state.h"

namespace orvix::core::hotkey {

// Fn alone: Down this long after the press.
inline constexpr std::chrono::milliseconds kFnHoldDelay{120};
// A modifier alone: Down this long after the press.
inline constexpr std::chrono::milliseconds kModifierHoldDelay{160};
// A binding shared by hold and toggle: a press held this long holds, a shorter one toggles.
inline constexpr std::chrono::milliseconds kSharedHoldDelay{180};

// What the state machine needs beyond the state: the clocks, a way to run a timer body later,
// and the two exits. Each is called without the state lock held.
struct HotkeyServices {
  std::function<MonotonicTime()> monotonic_now;
  std::function<base::SystemTime()> wall_now;
  // Runs the body once after the delay, on a thread of its own.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> body)> start_timer;
  // Sends an action on to the dispatcher (it takes the state lock itself).
  std::function<void(HotkeyAction action, HotkeyDispatchValidation validation)> dispatch;
  // Hands a capture event to the installed capture callback.
  std::function<void(const HotkeyCaptureCallback& callback, HotkeySlot slot, HotkeyCaptureEvent event)>
      deliver_capture;
};

// The system clocks, timers on detached threads, and capture delivery through
// emit_capture_event_async. `dispatch` is left for the engine to fill in.
HotkeyServices system_hotkey_services();

// Calls the capture callback once with the event, on a short-lived thread of its own (on the
// calling thread when no thread can be started).
void emit_capture_event_async(const HotkeyCaptureCallback& callback, HotkeyCaptureEvent event, HotkeySlot slot);

// The shared state and the services, as the listener and every timer hold them.
struct HotkeyContext {
  std::shared_ptr<base::Guarded<HotkeyState>> state;
  std::shared_ptr<const HotkeyServices> services;
};

// Decides one hook event under the state lock, then starts timers, delivers the capture event
// and dispatches the actions in the order Arm, ArmCancel, Down, Up, Toggle. True when the hook
// is to swallow the event. Mouse moves update the last mouse position and are never swallowed.
bool handle_event(const HotkeyContext& context, const HotkeyEvent& event);

}  // namespace orvix::core::hotkey
