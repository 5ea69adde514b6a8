// The hotkey engine's shared record and the values that leave it: actions with their timing
// notes and re-validation, and the events of binding capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/time.h"
#include "core/hotkey/bindings.h"
#include "core/hotkey/hotkey_key.h"
#include "core/settings.h"

namespace orvix::core::hotkey {

using MonotonicTime = std::chrono::steady_clock::time_point;

enum class HotkeyAction { Arm, ArmCancel, Down, Up, Toggle };
// "arm", "arm_cancel", "down", "up", "toggle".
std::string_view as_str(HotkeyAction action);

// How a Down or Toggle came about, for the latency log line of the controller.
struct HotkeyTiming {
  std::string action;  // "down" or "toggle"
  std::string origin;  // "hold_keydown", "fn_hold_timer", "shared_press_release", ...
  uint64_t trigger_latency_ms = 0;
  bool operator==(const HotkeyTiming&) const = default;
};

// What must still hold when the dispatcher is about to run the action's callback.
struct NoValidation {
  bool operator==(const NoValidation&) const = default;
};
struct FnHoldValidation {
  uint64_t generation = 0;
  bool operator==(const FnHoldValidation&) const = default;
};
struct ModifierHoldValidation {
  uint64_t generation = 0;
  HotkeyKey key;
  bool operator==(const ModifierHoldValidation&) const = default;
};
struct SharedHoldValidation {
  uint64_t generation = 0;
  HotkeyKey key;
  bool operator==(const SharedHoldValidation&) const = default;
};
using HotkeyDispatchValidation =
    std::variant<NoValidation, FnHoldValidation, ModifierHoldValidation, SharedHoldValidation>;

// One action on its way to the dispatcher thread.
struct QueuedHotkeyDispatch {
  HotkeyAction action = HotkeyAction::Down;
  std::optional<HotkeyTiming> timing;
  HotkeyDispatchValidation validation;
  bool operator==(const QueuedHotkeyDispatch&) const = default;
};

// Progress of binding capture, always delivered with the slot it concerns.
struct HotkeyCaptureEvent {
  struct Started {
    bool operator==(const Started&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Captured {
    settings::HotkeyBinding binding;
    bool operator==(const Captured&) const = default;
  };
  std::variant<Started, Cancelled, Error, Captured> value;
  bool operator==(const HotkeyCaptureEvent&) const = default;
};

struct CaptureState {
  MonotonicTime started_at;
  HotkeySlot slot = HotkeySlot::Hold;
  // A key was refused since capture began: a lone modifier's release then captures nothing.
  bool rejected_key_seen = false;
};

// Callbacks may be called from any thread.
using HotkeyActionCallback = std::function<void(HotkeyAction, std::optional<HotkeyTiming>)>;
using HotkeyCaptureCallback = std::function<void(const HotkeyCaptureEvent&, HotkeySlot)>;

// Everything the engine knows, behind the engine's one mutex. The listener, dispatcher and
// health fields belong to the engine; the rest is the event state machine's.
struct HotkeyState {
  // Engine: the dispatcher's queue, health and callbacks.
  std::shared_ptr<base::Channel<QueuedHotkeyDispatch>> dispatch_sender;
  std::optional<base::SystemTime> listener_started_at;
  std::optional<base::SystemTime> heartbeat_at;
  std::optional<base::SystemTime> last_raw_event_at;
  std::optional<base::SystemTime> last_callback_at;
  std::optional<std::string> last_error;
  bool enabled = false;
  bool listener_running = false;
  HotkeyCaptureCallback capture_callback;
  HotkeyActionCallback down_callback;
  HotkeyActionCallback up_callback;
  HotkeyActionCallback toggle_callback;
  HotkeyActionCallback arm_callback;
  HotkeyActionCallback arm_cancel_callback;

  // Configuration.
  std::optional<ParsedHotkeyBinding> hold_binding;
  std::optional<ParsedHotkeyBinding> toggle_binding;
  bool hold_enabled = false;
  bool toggle_enabled = false;

  // Capture mode and its result, taken by the commit.
  std::optional<CaptureState> capture;
  std::optional<std::pair<HotkeySlot, settings::HotkeyBinding>> captured;

  // Held keys.
  PressedModifiers pressed;
  bool fn_pressed = false;
  // Keys whose press claimed an action; their events are swallowed until the claim ends.
  std::set<HotkeyKey> fired_keys;
  // The timing note for the next Down or Toggle dispatch.
  std::optional<HotkeyTiming> pending_timing;

  // Fn-alone hold: armed while `fn_pressed_at` is present, active once its timer fired.
  std::optional<MonotonicTime> fn_pressed_at;
  uint64_t fn_generation = 0;
  bool fn_hold_cancelled = false;
  bool fn_in_chord = false;
  bool fn_hold_active = false;

  // Chord holds, the fallback chord included.
  std::optional<HotkeyKey> key_hold_key;
  bool key_hold_active = false;

  // Modifier-alone hold: pending while its timer runs, then active.
  std::optional<HotkeyKey> modifier_hold_key;
  std::optional<MonotonicTime> modifier_pressed_at;
  uint64_t modifier_generation = 0;
  bool modifier_hold_active = false;
  bool modifier_hold_interrupted = false;

  // Toggle: latched from its press until its release.
  std::optional<HotkeyKey> toggle_key;
  bool toggle_latched = false;
  bool toggle_interrupted = false;

  // Hold and toggle sharing one binding: a short press toggles, a long one holds.
  std::optional<HotkeyKey> shared_key;
  std::optional<MonotonicTime> shared_pressed_at;
  uint64_t shared_generation = 0;
  bool shared_interrupted = false;
  bool shared_hold_active = false;

  // Both slots are enabled and hold the same binding, and its key parsed.
  bool shared_mode() const;
  // The timing note that goes with a dispatch of the action: Down and Toggle take (and clear)
  // the pending one, the other actions carry none.
  std::optional<HotkeyTiming> take_timing_for(HotkeyAction action);
};

}  // namespace orvix::core::hotkey
