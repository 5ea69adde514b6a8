#include "core/hotkey/state_machine.h"

#include <exception>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/hotkey/mouse_position.h"

namespace orvix::core::hotkey {
namespace {

uint64_t millis_since(const std::optional<MonotonicTime>& from, MonotonicTime now) {
  if (!from || now < *from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *from).count());
}

void dispatch(const HotkeyContext& context, HotkeyAction action, HotkeyDispatchValidation validation) {
  if (context.services->dispatch) context.services->dispatch(action, std::move(validation));
}

bool fn_timer_may_fire(const HotkeyState& s, uint64_t generation) {
  return s.enabled && s.hold_enabled && !s.fn_hold_active && s.fn_pressed && !s.fn_hold_cancelled &&
         !s.fn_in_chord && !s.pressed.any() && s.fn_generation == generation;
}

bool modifier_timer_may_fire(const HotkeyState& s, HotkeyKey key, uint64_t generation) {
  return s.hold_binding && is_modifier_alone_binding(*s.hold_binding) && s.enabled && s.hold_enabled &&
         !s.modifier_hold_active && s.modifier_hold_key == key && !s.modifier_hold_interrupted &&
         s.modifier_generation == generation &&
         modifiers_match_ignoring_pressed_key(s.pressed, key, s.hold_binding->binding.modifiers, s.fn_pressed);
}

bool shared_timer_may_fire(const HotkeyState& s, HotkeyKey key, uint64_t generation) {
  return s.shared_mode() && s.enabled && s.shared_key == key && s.hold_binding->key == key &&
         !s.shared_hold_active && !s.shared_interrupted && s.shared_generation == generation &&
         shared_binding_matches_for_event(s.hold_binding->key, s.hold_binding->binding.modifiers, key, s.pressed,
                                          s.fn_pressed);
}

// A hold timer's body: when the state still calls for it, the hold becomes active and its Down
// goes out with the timing note and the validation the dispatcher re-checks.
struct HoldTimer {
  const char* origin;
  bool HotkeyState::*active;
  std::optional<MonotonicTime> HotkeyState::*pressed_at;
};
constexpr HoldTimer kFnHoldTimer{"fn_hold_timer", &HotkeyState::fn_hold_active, &HotkeyState::fn_pressed_at};
constexpr HoldTimer kModifierHoldTimer{"modifier_hold_timer", &HotkeyState::modifier_hold_active,
                                       &HotkeyState::modifier_pressed_at};
constexpr HoldTimer kSharedHoldTimer{"shared_hold_timer", &HotkeyState::shared_hold_active,
                                     &HotkeyState::shared_pressed_at};

template <typename MayFire>
void fire_hold_timer(const HotkeyContext& context, const HoldTimer& timer, MayFire may_fire,
                     HotkeyDispatchValidation validation) {
  {
    auto s = context.state->lock_ignoring_poison();
    if (!may_fire(*s)) return;
    (*s).*timer.active = true;
    s->pending_timing =
        HotkeyTiming{"down", timer.origin, millis_since((*s).*timer.pressed_at, context.services->monotonic_now())};
  }
  dispatch(context, HotkeyAction::Down, std::move(validation));
}

void fire_fn_hold_timer(const HotkeyContext& context, uint64_t generation) {
  fire_hold_timer(
      context, kFnHoldTimer, [&](const HotkeyState& s) { return fn_timer_may_fire(s, generation); },
      FnHoldValidation{generation});
}

void fire_modifier_hold_timer(const HotkeyContext& context, HotkeyKey key, uint64_t generation) {
  fire_hold_timer(
      context, kModifierHoldTimer, [&](const HotkeyState& s) { return modifier_timer_may_fire(s, key, generation); },
      ModifierHoldValidation{generation, key});
}

void fire_shared_hold_timer(const HotkeyContext& context, HotkeyKey key, uint64_t generation) {
  fire_hold_timer(
      context, kSharedHoldTimer, [&](const HotkeyState& s) { return shared_timer_may_fire(s, key, generation); },
      SharedHoldValidation{generation, key});
}

// One key event's decision, made under the state lock; what it collects leaves after the lock
// is released.
class KeyEventDecision {
 public:
  KeyEventDecision(const HotkeyContext& context, HotkeyState& state, const HotkeyEvent& event)
      : context_(context),
        s_(state),
        key_(event.key),
        press_(event.kind == HotkeyEvent::Kind::KeyPress),
        now_(context.services->monotonic_now()) {}

  void decide() {
    const base::SystemTime wall = context_.services->wall_now();
    s_.heartbeat_at = wall;
    s_.last_raw_event_at = wall;
    const bool fn_was_down = s_.fn_pressed;
    track_pressed_keys();
    if (s_.capture) {
      capture();
      swallow_ = true;
      return;
    }
    fn_chord();
    interruptions();
    if (shared_binding()) return;
    toggle_binding();
    hold_binding(fn_was_down);
    if (s_.fired_keys.contains(key_)) swallow_ = true;
  }

  // Runs with the lock released.
  bool finish() {
    for (auto& [delay, body] : timers_) {
      if (context_.services->start_timer) context_.services->start_timer(delay, std::move(body));
    }
    if (arm_) dispatch(context_, HotkeyAction::Arm, NoValidation{});
    if (arm_cancel_) dispatch(context_, HotkeyAction::ArmCancel, NoValidation{});
    if (down_) dispatch(context_, HotkeyAction::Down, NoValidation{});
    if (up_) dispatch(context_, HotkeyAction::Up, NoValidation{});
    if (toggle_) dispatch(context_, HotkeyAction::Toggle, NoValidation{});
    if (capture_event_ && context_.services->deliver_capture) {
      auto& [callback, slot, event] = *capture_event_;
      context_.services->deliver_capture(callback, slot, std::move(event));
    }
    return swallow_;
  }

 private:
  bool is_fn() const { return key_.is(NamedKey::Function); }

  // The Fn press that armed the hold is void: no timer may fire for it any more.
  void void_fn_press(bool in_chord) {
    if (s_.fn_pressed_at && !s_.fn_hold_active) arm_cancel_ = true;
    s_.fn_hold_cancelled = true;
    s_.fn_in_chord = in_chord;
    s_.fn_pressed_at.reset();
    ++s_.fn_generation;
  }

  void track_pressed_keys() {
    if (const auto kind = modifier_kind(key_)) {
      s_.pressed.flag(*kind) = press_;
    } else if (is_fn() && press_) {
      if (!s_.fn_pressed) {
        s_.fn_hold_cancelled = false;
        s_.fn_in_chord = false;
      }
      s_.fn_pressed = true;
    } else if (is_fn()) {
      s_.fn_pressed = false;
      void_fn_press(false);
    }
  }

  void capture() {
    const HotkeySlot slot = s_.capture->slot;
    const bool lone_key = is_modifier_key(key_) || is_fn();
    if (press_ && lone_key) return;
    if (press_ && key_.is(NamedKey::Escape)) {
      s_.capture.reset();
      report_capture(slot, HotkeyCaptureEvent{HotkeyCaptureEvent::Cancelled{}});
      return;
    }
    if (!press_ && (!lone_key || s_.capture->rejected_key_seen)) return;
    settings::HotkeyBinding binding{stable_key_name(key_), {}};
    if (press_) {
      binding.modifiers = {.ctrl = s_.pressed.ctrl,
                           .shift = s_.pressed.shift,
                           .alt = s_.pressed.alt,
                           .meta = s_.pressed.meta,
                           .fn_key = s_.fn_pressed};
    }
    if (auto valid = validate_binding(binding, slot == HotkeySlot::Toggle); !valid) {
      s_.capture->rejected_key_seen = true;
      report_capture(slot, HotkeyCaptureEvent{HotkeyCaptureEvent::Error{std::move(valid.error())}});
      return;
    }
    s_.capture.reset();
    s_.captured = std::pair{slot, binding};
    report_capture(slot, HotkeyCaptureEvent{HotkeyCaptureEvent::Captured{std::move(binding)}});
  }

  void report_capture(HotkeySlot slot, HotkeyCaptureEvent event) {
    if (s_.capture_callback) capture_event_.emplace(s_.capture_callback, slot, std::move(event));
  }

  void fn_chord() {
    if (press_ && !is_fn() && !is_modifier_key(key_) && s_.fn_pressed) void_fn_press(true);
  }

  void interruptions() {
    if (!press_) return;
    if (s_.modifier_hold_key && *s_.modifier_hold_key != key_) s_.modifier_hold_interrupted = true;
    if (s_.toggle_key && (is_modifier_key(*s_.toggle_key) || s_.toggle_key->is(NamedKey::Function)) &&
        *s_.toggle_key != key_) {
      s_.toggle_interrupted = true;
    }
  }

  // True when the event belongs to the shared binding alone and the toggle and hold steps are
  // skipped.
  bool shared_binding() {
    if (!s_.shared_mode()) {
      if (!s_.shared_key) return false;
      // The bindings changed during a shared press: it can still end a hold, never toggle.
      s_.shared_interrupted = true;
      if (!press_ && *s_.shared_key == key_) shared_release();
      return false;
    }
    const ParsedHotkeyBinding& hold = *s_.hold_binding;
    const bool matches =
        shared_binding_matches_for_event(hold.key, hold.binding.modifiers, key_, s_.pressed, s_.fn_pressed);
    if (s_.shared_key && !matches) s_.shared_interrupted = true;
    if (hold.key != key_) return false;
    if (press_ && !s_.shared_key && matches) {
      s_.shared_key = key_;
      s_.shared_interrupted = false;
      s_.shared_hold_active = false;
      const uint64_t generation = ++s_.shared_generation;
      s_.shared_pressed_at = now_;
      s_.fired_keys.insert(key_);
      timers_.emplace_back(kSharedHoldDelay, [context = context_, key = key_, generation] {
        fire_shared_hold_timer(context, key, generation);
      });
    } else if (!press_ && s_.shared_key == key_) {
      shared_release();
    }
    if (s_.fired_keys.contains(key_)) swallow_ = true;
    return true;
  }

  void shared_release() {
    if (s_.fired_keys.erase(key_) > 0) swallow_ = true;
    if (s_.shared_hold_active) {
      up_ = true;
    } else if (!s_.shared_interrupted) {
      s_.pending_timing = HotkeyTiming{"toggle", "shared_press_release", millis_since(s_.shared_pressed_at, now_)};
      toggle_ = true;
    }
    s_.shared_key.reset();
    s_.shared_interrupted = false;
    s_.shared_hold_active = false;
    s_.shared_pressed_at.reset();
  }

  void toggle_binding() {
    if (!s_.toggle_binding || !s_.toggle_enabled || s_.toggle_binding->key != key_) return;
    const ParsedHotkeyBinding& toggle = *s_.toggle_binding;
    const settings::HotkeyModifiers& flags = toggle.binding.modifiers;
    const bool latched_here = s_.toggle_latched && s_.toggle_key == key_;
    if (is_self_releasing_single_key_binding(toggle)) {
      if (press_) {
        if (!s_.toggle_latched && binding_matches_for_event(toggle, key_, s_.pressed, s_.fn_pressed)) {
          s_.toggle_latched = true;
          s_.toggle_interrupted = false;
          s_.toggle_key = key_;
        }
      } else if (latched_here) {
        const bool interrupted = s_.toggle_interrupted;
        s_.toggle_latched = false;
        s_.toggle_interrupted = false;
        s_.toggle_key.reset();
        if (!interrupted && s_.pressed.same_as(flags) && s_.fn_pressed == flags.fn_key) {
          s_.pending_timing = HotkeyTiming{"toggle", "self_releasing_toggle", 0};
          swallow_ = true;
          toggle_ = true;
        }
      }
      return;
    }
    if (press_) {
      if (s_.toggle_latched || !s_.pressed.same_as(flags) || s_.fn_pressed != flags.fn_key) return;
      s_.toggle_latched = true;
      s_.toggle_key = key_;
      s_.fired_keys.insert(key_);
      if (flags.fn_key) {
        s_.fn_hold_cancelled = true;
        s_.fn_in_chord = true;
        s_.fn_pressed_at.reset();
        ++s_.fn_generation;
      }
      s_.pending_timing = HotkeyTiming{"toggle", "toggle_keydown", 0};
      toggle_ = true;
    } else if (latched_here) {
      s_.toggle_latched = false;
      s_.toggle_key.reset();
      if (s_.fired_keys.erase(key_) > 0) swallow_ = true;
    }
  }

  void hold_binding(bool fn_was_down) {
    if (!s_.hold_enabled || !s_.hold_binding) return;
    const ParsedHotkeyBinding& hold = *s_.hold_binding;
    if (hold.binding.key == "Function") {
      fn_alone_hold(fn_was_down);
    } else if (is_modifier_alone_binding(hold)) {
      modifier_alone_hold(hold);
    } else {
      chord_hold(hold.key, hold.binding.modifiers, "hold_keydown", false);
    }
  }

  void fn_alone_hold(bool fn_was_down) {
    if (!is_fn()) {
      const auto& toggle = s_.toggle_binding;
      const auto chord =
          fallback_hold_binding(s_.hold_binding->binding, toggle ? std::optional(toggle->binding) : std::nullopt);
      if (chord) chord_hold(chord->key, chord->modifiers, "fallback_hold", true);
      return;
    }
    if (press_) {
      if (fn_was_down) return;
      s_.fn_hold_active = false;
      s_.fn_pressed_at.reset();
      if (s_.pressed.any() || s_.fn_in_chord) return;
      s_.fn_pressed_at = now_;
      const uint64_t generation = ++s_.fn_generation;
      timers_.emplace_back(kFnHoldDelay,
                           [context = context_, generation] { fire_fn_hold_timer(context, generation); });
      arm_ = true;
    } else if (s_.fn_hold_active) {
      s_.fn_hold_active = false;
      s_.fn_pressed_at.reset();
      up_ = true;
    } else if (s_.fn_pressed_at) {
      arm_cancel_ = true;
      s_.fn_pressed_at.reset();
    }
  }

  void modifier_alone_hold(const ParsedHotkeyBinding& hold) {
    const auto end_hold = [this] {
      if (s_.modifier_hold_active) up_ = true;
      s_.modifier_hold_active = false;
      s_.modifier_hold_key.reset();
      s_.modifier_pressed_at.reset();
      s_.modifier_hold_interrupted = false;
    };
    if (hold.key != key_) {
      if (!press_ && s_.modifier_hold_key == key_ && s_.modifier_hold_active) end_hold();
      return;
    }
    if (!press_) {
      end_hold();
      return;
    }
    s_.modifier_hold_key = key_;
    s_.modifier_hold_active = false;
    s_.modifier_hold_interrupted = false;
    s_.modifier_pressed_at.reset();
    if (!modifiers_match_ignoring_pressed_key(s_.pressed, key_, hold.binding.modifiers, s_.fn_pressed)) return;
    s_.modifier_pressed_at = now_;
    const uint64_t generation = ++s_.modifier_generation;
    timers_.emplace_back(kModifierHoldDelay, [context = context_, key = key_, generation] {
      fire_modifier_hold_timer(context, key, generation);
    });
  }

  // A key held with modifiers: Down on the matching press, Up on the release of the held key
  // whatever is held by then. The fallback chord ends only on its own key's release.
  void chord_hold(std::optional<HotkeyKey> key, const settings::HotkeyModifiers& flags, const char* origin,
                  bool fallback) {
    if (press_) {
      if (key != key_ || s_.key_hold_active || !s_.pressed.same_as(flags) || s_.fn_pressed != flags.fn_key) return;
      s_.key_hold_active = true;
      s_.key_hold_key = key_;
      s_.fired_keys.insert(key_);
      s_.pending_timing = HotkeyTiming{"down", origin, 0};
      down_ = true;
    } else if (s_.key_hold_active && s_.key_hold_key == key_ && (!fallback || key == key_)) {
      s_.key_hold_active = false;
      s_.key_hold_key.reset();
      if (s_.fired_keys.erase(key_) > 0) swallow_ = true;
      up_ = true;
    }
  }

  const HotkeyContext& context_;
  HotkeyState& s_;
  const HotkeyKey key_;
  const bool press_;
  const MonotonicTime now_;

  bool arm_ = false;
  bool arm_cancel_ = false;
  bool down_ = false;
  bool up_ = false;
  bool toggle_ = false;
  bool swallow_ = false;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
  std::optional<std::tuple<HotkeyCaptureCallback, HotkeySlot, HotkeyCaptureEvent>> capture_event_;
};

// Runs the body on a detached thread; a thread that cannot be started runs nothing (for
// `inline_fallback`, the body runs on the calling thread instead).
void run_detached(std::function<void()> body, bool inline_fallback) {
  auto guarded = [body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
      // A callback's failure must not end the process from a helper thread.
    }
  };
  try {
    std::thread(guarded).detach();
  } catch (const std::system_error&) {
    if (inline_fallback) guarded();
  }
}

}  // namespace

HotkeyServices system_hotkey_services() {
  HotkeyServices services;
  services.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  services.wall_now = [] { return std::chrono::system_clock::now(); };
  services.start_timer = [](std::chrono::milliseconds delay, std::function<void()> body) {
    run_detached(
        [delay, body = std::move(body)] {
          std::this_thread::sleep_for(delay);
          body();
        },
        false);
  };
  services.deliver_capture = [](const HotkeyCaptureCallback& callback, HotkeySlot slot, HotkeyCaptureEvent event) {
    emit_capture_event_async(callback, std::move(event), slot);
  };
  return services;
}

void emit_capture_event_async(const HotkeyCaptureCallback& callback, HotkeyCaptureEvent event, HotkeySlot slot) {
  if (!callback) return;
  run_detached([callback, slot, event = std::move(event)] { callback(event, slot); }, true);
}

bool handle_event(const HotkeyContext& context, const HotkeyEvent& event) {
  switch (event.kind) {
    case HotkeyEvent::Kind::MouseMove:
      store_mouse_position(event.x, event.y);
      return false;
    case HotkeyEvent::Kind::Other:
      return false;
    case HotkeyEvent::Kind::KeyPress:
    case HotkeyEvent::Kind::KeyRelease:
      break;
  }
  auto state = context.state->lock_ignoring_poison();
  if (!state->enabled) return false;
  KeyEventDecision decision(context, *state, event);
  decision.decide();
  state.unlock();
  return decision.finish();
}

}  // namespace orvix::core::hotkey
