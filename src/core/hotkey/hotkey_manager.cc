#include "core/hotkey/hotkey_manager.h"

#include <fmt/format.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/channel.h"
#include "core/hotkey/hotkey_event.h"

namespace orvix::core::hotkey {

namespace {

using SharedState = std::shared_ptr<base::Guarded<HotkeyState>>;
using DispatchQueue = base::Channel<QueuedHotkeyDispatch>;
using WallClock = std::function<base::SystemTime()>;

bool still_holds(const HotkeyState& s, const HotkeyDispatchValidation& validation) {
  return std::visit(
      [&](const auto& check) {
        using Check = std::decay_t<decltype(check)>;
        if constexpr (std::is_same_v<Check, FnHoldValidation>) {
          return s.hold_enabled && s.fn_generation == check.generation && s.fn_hold_active;
        } else if constexpr (std::is_same_v<Check, ModifierHoldValidation>) {
          return s.hold_enabled && s.modifier_generation == check.generation && s.modifier_hold_key == check.key &&
                 s.modifier_hold_active;
        } else if constexpr (std::is_same_v<Check, SharedHoldValidation>) {
          return s.hold_enabled && s.shared_generation == check.generation && s.shared_key == check.key &&
                 s.shared_hold_active;
        } else {
          return true;
        }
      },
      validation);
}

const HotkeyActionCallback& callback_for(const HotkeyState& s, HotkeyAction action) {
  switch (action) {
    case HotkeyAction::Arm: return s.arm_callback;
    case HotkeyAction::ArmCancel: return s.arm_cancel_callback;
    case HotkeyAction::Down: return s.down_callback;
    case HotkeyAction::Up: return s.up_callback;
    case HotkeyAction::Toggle: break;
  }
  return s.toggle_callback;
}

void invoke(base::Guarded<HotkeyState>& state, const WallClock& wall_now, QueuedHotkeyDispatch dispatch) {
  HotkeyActionCallback callback;
  {
    auto s = state.lock_ignoring_poison();
    if (!s->enabled || !still_holds(*s, dispatch.validation)) return;
    s->last_callback_at = wall_now();
    callback = callback_for(*s, dispatch.action);
  }
  if (callback) callback(dispatch.action, std::move(dispatch.timing));
}

void queue_dispatch(const SharedState& state, const WallClock& wall_now, HotkeyAction action,
                    HotkeyDispatchValidation validation) {
  std::optional<HotkeyTiming> timing;
  std::shared_ptr<DispatchQueue> sender;
  {
    auto s = state->lock();
    if (!s) {
      invoke(*state, wall_now, QueuedHotkeyDispatch{action, std::nullopt, std::move(validation)});
      return;
    }
    timing = (*s)->take_timing_for(action);
    sender = (*s)->dispatch_sender;
  }
  QueuedHotkeyDispatch item{action, std::move(timing), std::move(validation)};
  if (!sender) {
    invoke(*state, wall_now, std::move(item));
    return;
  }
  (void)sender->send(std::move(item));
}

// One callback after another, in dispatch order, until the queue is closed.
void run_dispatcher(const SharedState& state, const WallClock& wall_now, DispatchQueue& queue) {
  while (std::optional<QueuedHotkeyDispatch> next = queue.recv()) {
    try {
      invoke(*state, wall_now, std::move(*next));
    } catch (...) {
      // A failing callback loses its own action only; the next ones still run.
    }
  }
}

// What the listener thread holds: never the manager itself, so that the manager's last handle
// can still end the dispatcher while a grab blocks.
struct Listener {
  HotkeyContext context;
  std::shared_ptr<platform::KeyTap> key_tap;
  std::chrono::milliseconds retry_delay;
};

bool on_hook_event(const HotkeyContext& context, const platform::KeyEvent& event) {
  try {
    {
      auto s = context.state->lock_ignoring_poison();
      const base::SystemTime now = context.services->wall_now();
      s->heartbeat_at = now;
      s->last_raw_event_at = now;
    }
    return handle_event(context, hotkey_event_from_tap(event));
  } catch (...) {
    return false;  // the event passes on, as it would without the engine
  }
}

std::expected<void, std::string> grab(const Listener& listener) {
  if (!listener.key_tap) return std::unexpected(std::string("no global key tap on this system"));
  try {
    return listener.key_tap->grab(
        [context = listener.context](const platform::KeyEvent& event) { return on_hook_event(context, event); });
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("the key tap failed"));
  }
}

std::string listener_error(std::string_view detail) { return fmt::format("Hotkey listener error: {}", detail); }

void run_listener(const Listener& listener) {
  base::Guarded<HotkeyState>& state = *listener.context.state;
  const auto now = [&] { return listener.context.services->wall_now(); };
  for (;;) {
    {
      auto s = state.lock_ignoring_poison();
      if (!s->enabled) {
        s->listener_running = false;
        s->heartbeat_at = now();
        return;
      }
      s->last_error.reset();
      s->listener_started_at = now();
      s->heartbeat_at = now();
    }
    const std::expected<void, std::string> grabbed = grab(listener);
    {
      auto s = state.lock_ignoring_poison();
      s->heartbeat_at = now();
      if (grabbed) {
        s->listener_running = false;
        return;
      }
      s->last_error = listener_error(grabbed.error());
      if (!s->enabled) {
        s->listener_running = false;
        return;
      }
    }
    std::this_thread::sleep_for(listener.retry_delay);
  }
}

void reset_hold_machinery(HotkeyState& s) {
  s.key_hold_key.reset();
  s.modifier_hold_key.reset();
  s.shared_key.reset();
  s.fn_pressed_at.reset();
  s.modifier_pressed_at.reset();
  s.shared_pressed_at.reset();
  s.fn_hold_cancelled = false;
  s.fn_in_chord = false;
  s.key_hold_active = false;
  s.fn_hold_active = false;
  s.modifier_hold_active = false;
  s.modifier_hold_interrupted = false;
  s.shared_interrupted = false;
  s.shared_hold_active = false;
}

void reset_toggle_machinery(HotkeyState& s) {
  s.toggle_key.reset();
  s.shared_key.reset();
  s.shared_pressed_at.reset();
  s.fn_in_chord = false;
  s.toggle_latched = false;
  s.toggle_interrupted = false;
  s.shared_interrupted = false;
  s.shared_hold_active = false;
}

// A key stays claimed only while the hold, toggle or shared press that claimed it goes on;
// otherwise its later events would be swallowed with nothing left to release them.
void release_unclaimed_keys(HotkeyState& s) {
  std::erase_if(s.fired_keys,
                [&](const HotkeyKey& key) { return key != s.key_hold_key && key != s.toggle_key && key != s.shared_key; });
}

struct EndedHolds {
  bool arm_cancel = false;
  bool up = false;
};

// Capture mode takes every key event, so a hold that is armed or active when it begins would
// never see its release: it ends here, and every pending hold timer is voided.
EndedHolds end_holds_for_capture(HotkeyState& s) {
  const EndedHolds ended{
      .arm_cancel = s.fn_pressed_at.has_value() && !s.fn_hold_active,
      .up = s.fn_hold_active || s.modifier_hold_active || s.key_hold_active || s.shared_hold_active,
  };
  reset_hold_machinery(s);
  reset_toggle_machinery(s);
  s.fn_hold_cancelled = true;
  ++s.fn_generation;
  ++s.modifier_generation;
  ++s.shared_generation;
  s.fired_keys.clear();
  s.pending_timing.reset();
  return ended;
}

std::optional<ParsedHotkeyBinding> parsed(std::optional<settings::HotkeyBinding> binding) {
  if (!binding) return std::nullopt;
  return parse_binding(std::move(*binding));
}

}  // namespace

struct HotkeyManager::Engine {
  HotkeyContext context;
  std::shared_ptr<platform::KeyTap> key_tap;
  std::chrono::milliseconds retry_delay{kListenerRetryDelay};
  std::shared_ptr<DispatchQueue> queue;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // The dispatcher drains what is queued and ends.
  ~Engine() {
    if (queue) queue->close();
  }

  base::Guarded<HotkeyState>::Guard lock() const { return context.state->lock_ignoring_poison(); }

  // Tells the tap the chords of the bindings in force. One change after another reaches the tap
  // in order, and the state lock is let go before the tap runs.
  void reserve_chords() const {
    if (!key_tap) return;
    std::lock_guard in_order(reserve_mutex);
    std::vector<HotkeyChord> chords;
    {
      auto s = lock();
      const auto binding = [](const std::optional<ParsedHotkeyBinding>& parsed) {
        return parsed ? std::optional(parsed->binding) : std::nullopt;
      };
      chords = chords_to_reserve(binding(s->hold_binding), s->hold_enabled, binding(s->toggle_binding),
                                 s->toggle_enabled);
    }
    std::vector<platform::KeyChord> tap_chords;
    for (const HotkeyChord& chord : chords) tap_chords.push_back(key_chord_for_tap(chord));
    try {
      key_tap->reserve_chords(std::move(tap_chords));
    } catch (...) {
      // Without the reservation the engine still works; only swallowing is weaker.
    }
  }
  mutable std::mutex reserve_mutex;
  void dispatch(HotkeyAction action) const { context.services->dispatch(action, NoValidation{}); }
  void deliver(const HotkeyCaptureCallback& callback, HotkeySlot slot, HotkeyCaptureEvent event) const {
    if (callback && context.services->deliver_capture) context.services->deliver_capture(callback, slot, std::move(event));
  }
};

HotkeyManager::HotkeyManager(std::shared_ptr<platform::KeyTap> key_tap, HotkeyManagerOptions options)
    : engine_(std::make_shared<Engine>()) {
  auto state = std::make_shared<base::Guarded<HotkeyState>>();
  HotkeyServices services = options.services ? std::move(*options.services) : system_hotkey_services();
  const WallClock wall_now = services.wall_now;
  services.dispatch = [state, wall_now](HotkeyAction action, HotkeyDispatchValidation validation) {
    queue_dispatch(state, wall_now, action, std::move(validation));
  };
  engine_->context = HotkeyContext{state, std::make_shared<const HotkeyServices>(std::move(services))};
  engine_->key_tap = std::move(key_tap);
  engine_->retry_delay = options.listener_retry_delay;

  auto queue = std::make_shared<DispatchQueue>();
  try {
    std::thread([state, wall_now, queue] { run_dispatcher(state, wall_now, *queue); }).detach();
  } catch (const std::system_error&) {
    return;  // no dispatcher: actions run on the thread that decided them
  }
  engine_->queue = queue;
  state->lock_ignoring_poison()->dispatch_sender = std::move(queue);
}

void HotkeyManager::start() {
  const HotkeyContext& context = engine_->context;
  {
    auto s = engine_->lock();
    s->enabled = true;
    if (s->listener_running) return;
    s->listener_running = true;
    s->last_error.reset();
    const base::SystemTime now = context.services->wall_now();
    s->listener_started_at = now;
    s->heartbeat_at = now;
  }
  Listener listener{context, engine_->key_tap, engine_->retry_delay};
  try {
    std::thread([listener = std::move(listener)] { run_listener(listener); }).detach();
  } catch (const std::system_error& error) {
    auto s = engine_->lock();
    s->listener_running = false;
    s->last_error = listener_error(error.what());
    s->heartbeat_at = context.services->wall_now();
  }
}

void HotkeyManager::stop() {
  auto s = engine_->lock();
  s->enabled = false;
  s->heartbeat_at = engine_->context.services->wall_now();
}

bool HotkeyManager::repair_if_needed() {
  {
    auto s = engine_->context.state->lock();
    if (!s) return false;
    if (!(*s)->enabled || ((*s)->listener_running && !(*s)->last_error)) return false;
  }
  start();
  return true;
}

HotkeyRuntimeStatus HotkeyManager::status_snapshot() const {
  auto s = engine_->context.state->lock();
  HotkeyRuntimeStatus status;
  if (!s) {
    status.last_error = kHotkeyStateUnavailable;
    return status;
  }
  const HotkeyState& state = **s;
  status.enabled = state.enabled;
  status.listener_started = state.listener_running;
  status.healthy = state.enabled && state.listener_running && !state.last_error;
  status.last_error = state.last_error;
  status.last_listener_started_at = state.listener_started_at;
  status.last_listener_heartbeat_at = state.heartbeat_at;
  status.last_raw_event_at = state.last_raw_event_at;
  status.last_callback_at = state.last_callback_at;
  return status;
}

void HotkeyManager::set_hold_binding(std::optional<settings::HotkeyBinding> binding) {
  {
    auto s = engine_->lock();
    s->hold_binding = parsed(std::move(binding));
    reset_hold_machinery(*s);
    release_unclaimed_keys(*s);
  }
  engine_->reserve_chords();
}

void HotkeyManager::set_toggle_binding(std::optional<settings::HotkeyBinding> binding) {
  {
    auto s = engine_->lock();
    s->toggle_binding = parsed(std::move(binding));
    reset_toggle_machinery(*s);
    release_unclaimed_keys(*s);
  }
  engine_->reserve_chords();
}

void HotkeyManager::set_hold_enabled(bool enabled) {
  engine_->lock()->hold_enabled = enabled;
  engine_->reserve_chords();
}

void HotkeyManager::set_toggle_enabled(bool enabled) {
  engine_->lock()->toggle_enabled = enabled;
  engine_->reserve_chords();
}

void HotkeyManager::set_callbacks(HotkeyActionCallback down, HotkeyActionCallback up, HotkeyActionCallback toggle,
                                  HotkeyActionCallback arm, HotkeyActionCallback arm_cancel) {
  auto s = engine_->lock();
  s->down_callback = std::move(down);
  s->up_callback = std::move(up);
  s->toggle_callback = std::move(toggle);
  s->arm_callback = std::move(arm);
  s->arm_cancel_callback = std::move(arm_cancel);
}

void HotkeyManager::set_capture_callback(HotkeyCaptureCallback callback) {
  engine_->lock()->capture_callback = std::move(callback);
}

void HotkeyManager::start_capture(HotkeySlot slot) {
  EndedHolds ended;
  HotkeyCaptureCallback callback;
  {
    auto s = engine_->lock();
    ended = end_holds_for_capture(*s);
    s->capture = CaptureState{engine_->context.services->monotonic_now(), slot, false};
    s->captured.reset();
    callback = s->capture_callback;
  }
  if (ended.arm_cancel) engine_->dispatch(HotkeyAction::ArmCancel);
  if (ended.up) engine_->dispatch(HotkeyAction::Up);
  engine_->deliver(callback, slot, HotkeyCaptureEvent{HotkeyCaptureEvent::Started{}});
}

void HotkeyManager::cancel_capture() {
  std::optional<HotkeySlot> slot;
  HotkeyCaptureCallback callback;
  {
    auto s = engine_->lock();
    if (s->capture) slot = s->capture->slot;
    s->capture.reset();
    s->captured.reset();
    callback = s->capture_callback;
  }
  if (slot) engine_->deliver(callback, *slot, HotkeyCaptureEvent{HotkeyCaptureEvent::Cancelled{}});
}

std::expected<settings::HotkeyBinding, std::string> HotkeyManager::commit_capture(HotkeySlot slot) {
  auto s = engine_->lock();
  auto captured = std::exchange(s->captured, std::nullopt);
  if (!captured) return std::unexpected(std::string(kNoCapturedHotkey));
  if (captured->first != slot) {
    s->captured = std::move(captured);
    return std::unexpected(std::string(kCapturedForOtherAction));
  }
  if (auto valid = validate_binding(captured->second, slot == HotkeySlot::Toggle); !valid) {
    s->captured = std::move(captured);
    return std::unexpected(std::move(valid.error()));
  }
  s->capture.reset();
  return std::move(captured->second);
}

std::optional<settings::HotkeyBinding> HotkeyManager::hold_binding() const {
  auto s = engine_->lock();
  if (!s->hold_binding) return std::nullopt;
  return s->hold_binding->binding;
}

std::optional<settings::HotkeyBinding> HotkeyManager::toggle_binding() const {
  auto s = engine_->lock();
  if (!s->toggle_binding) return std::nullopt;
  return s->toggle_binding->binding;
}

bool HotkeyManager::hold_enabled() const { return engine_->lock()->hold_enabled; }

bool HotkeyManager::toggle_enabled() const { return engine_->lock()->toggle_enabled; }

std::optional<HotkeySlot> HotkeyManager::capture_slot() const {
  auto s = engine_->lock();
  if (!s->capture) return std::nullopt;
  return s->capture->slot;
}

const HotkeyContext& HotkeyManager::context() const { return engine_->context; }

void dispatch_hotkey_action_validated_async(const HotkeyManager& manager, HotkeyAction action,
                                            HotkeyDispatchValidation validation) {
  manager.context().services->dispatch(action, std::move(validation));
}

void invoke_hotkey_action_callback(const HotkeyManager& manager, QueuedHotkeyDispatch dispatch) {
  const HotkeyContext& context = manager.context();
  invoke(*context.state, context.services->wall_now, std::move(dispatch));
}

bool handle_event(const HotkeyManager& manager, const platform::KeyEvent& event) {
  return on_hook_event(manager.context(), event);
}

}  // namespace orvix::core::hotkey
