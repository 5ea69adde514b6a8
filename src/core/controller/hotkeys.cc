// The hotkey wiring: CoreController::configure_hotkey and the six callbacks it installs.
#include "core/controller/hotkeys.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <type_traits>
#include <variant>

#include "app/windows.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"

namespace orvix::core::controller {

namespace {

using hotkey::HotkeyAction;
using hotkey::HotkeyCaptureEvent;
using hotkey::HotkeyTiming;
// The callbacks reach the controller through the core state's handle without owning it: the
// controller owns the engine that holds them.
using WeakController = std::weak_ptr<base::Guarded<CoreController>>;

// The callback's body with the controller mutex held for its whole run; nothing when the
// controller is gone or its mutex poisoned.
template <typename Body>
void with_controller(const WeakController& weak, Body&& body) {
  const SharedController shared = weak.lock();
  if (!shared) return;
  auto guard = shared->lock();
  if (!guard) return;
  std::forward<Body>(body)(**guard);
}

uint64_t millis_since(std::chrono::steady_clock::time_point started) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

void log_callback_timing(const CoreController& c, std::string_view action, const std::optional<HotkeyTiming>& timing) {
  if (timing) {
    c.logger.log(fmt::format("hotkey timing: callback action={} origin={} trigger_latency={}ms", timing->action,
                             timing->origin, timing->trigger_latency_ms));
  } else {
    c.logger.log(fmt::format("hotkey timing: callback action={} origin=unknown", action));
  }
}

// A poisoned session-source mutex reads as a manual session.
DictationSessionSource session_source_of(const CoreController& c) {
  auto guard = c.session_source->lock();
  return guard ? **guard : DictationSessionSource::Manual;
}

void emit_hotkey(const CoreController& c, std::string_view action) {
  c.emitter.emit_simple("hotkey", "action", std::string(action));
}

void on_down(CoreController& c, const std::optional<HotkeyTiming>& timing) {
  const auto started = std::chrono::steady_clock::now();
  log_callback_timing(c, "down", timing);
  diagnostics::update_recorder(*c.recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_down(c.logger); });
  emit_hotkey(c, "down");
  request_start_listening(c, DictationSessionSource::HotkeyHold);
  c.logger.log(fmt::format("hotkey timing: callback action=down completed in {}ms state={}", millis_since(started),
                           as_str(c.current_state())));
}

void on_up(CoreController& c, const std::optional<HotkeyTiming>&) {
  diagnostics::update_recorder(*c.recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_up(c.logger); });
  emit_hotkey(c, "up");
  if (pending_dictation_start(c) == DictationSessionSource::HotkeyHold) {
    cancel_pending_dictation_start(c, "hold_release");
  } else if (c.current_state() == AppState::Listening &&
             session_source_of(c) == DictationSessionSource::HotkeyHold) {
    stop_listening(c);
  } else if (c.current_state() == AppState::Idle) {
    // A HUD that an Arm showed for a hold that never became a dictation goes away.
    c.schedule_hud_hide(c.timings.hud_hide_short);
  }
  c.logger.log(fmt::format("hotkey timing: callback action=up state={} source={}", as_str(c.current_state()),
                           debug_name(session_source_of(c))));
}

void on_toggle(CoreController& c, const std::optional<HotkeyTiming>& timing) {
  const auto started = std::chrono::steady_clock::now();
  log_callback_timing(c, "toggle", timing);
  diagnostics::update_recorder(*c.recorder,
                               [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_toggle(c.logger); });
  emit_hotkey(c, "toggle");
  const bool queued = pending_dictation_start(c).has_value();
  const DictationSessionSource source = session_source_of(c);
  switch (c.current_state()) {
    case AppState::Processing:
    case AppState::Correcting:
      break;
    case AppState::Idle:
      if (queued) {
        cancel_pending_dictation_start(c, "toggle_hotkey");
      } else {
        request_start_listening(c, DictationSessionSource::HotkeyToggle);
      }
      break;
    case AppState::Listening:
      if (source == DictationSessionSource::HotkeyHold) {
        // The held dictation goes on as a toggle dictation: the hold key's release no longer ends it.
        if (auto guard = c.session_source->lock()) **guard = DictationSessionSource::HotkeyToggle;
      } else {
        stop_listening(c);
      }
      break;
  }
  c.logger.log(fmt::format("hotkey timing: callback action=toggle completed in {}ms state={} source={}",
                           millis_since(started), as_str(c.current_state()), debug_name(session_source_of(c))));
}

// Only the Fn-alone hold arms.
void on_arm(CoreController& c, const std::optional<HotkeyTiming>&) {
  c.logger.log("hotkey timing: callback action=arm origin=fn_hold_keydown");
  if (!c.hud_arming->exchange(true)) c.emitter.emit("hud_arming", base::Json{{"active", true}});
  c.hud_generation->fetch_add(1);  // voids every pending HUD hide
  c.ensure_hud_window("hotkey_arm_start");
  app::windows::show_hud_window(c.app, c.settings.snapshot().hud_size);
}

// The HUD stays up: the Up that follows, or the next state, decides about it.
void on_arm_cancel(CoreController& c, const std::optional<HotkeyTiming>&) {
  c.logger.log("hotkey timing: callback action=arm_cancel");
  if (c.hud_arming->exchange(false)) c.emitter.emit("hud_arming", base::Json{{"active", false}});
}

void on_capture(CoreController& c, const HotkeyCaptureEvent& event, HotkeySlot slot) {
  const std::string_view action = as_str(slot);
  base::Json payload{{"action", std::string(action)}};
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Started>) {
          c.logger.log(fmt::format("hotkey capture started action={}", action));
          payload["status"] = "started";
        } else if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Cancelled>) {
          c.logger.log(fmt::format("hotkey capture cancelled action={}", action));
          payload["status"] = "cancelled";
        } else if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Error>) {
          c.logger.log(fmt::format("hotkey capture error action={} message={}", action, e.message));
          payload["status"] = "error";
          payload["message"] = e.message;
        } else {
          const settings::HotkeyModifiers& m = e.binding.modifiers;
          c.logger.log(fmt::format("hotkey capture captured action={} key={} mods=ctrl:{} shift:{} alt:{} meta:{} fn:{}",
                                   action, e.binding.key, m.ctrl, m.shift, m.alt, m.meta, m.fn_key));
          payload["status"] = "captured";
          payload["binding"] = base::Json(e.binding);
        }
      },
      event.value);
  c.emitter.emit("hotkey_capture", std::move(payload));
}

hotkey::HotkeyActionCallback action_callback(const WeakController& weak,
                                             void (*body)(CoreController&, const std::optional<HotkeyTiming>&)) {
  return [weak, body](HotkeyAction, std::optional<HotkeyTiming> timing) {
    with_controller(weak, [&](CoreController& c) { body(c, timing); });
  };
}

}  // namespace

void CoreController::configure_hotkey(const SharedController& shared) {
  auto guard = shared->lock();
  if (!guard) return;
  CoreController& controller = **guard;
  const WeakController weak = shared;
  controller.hotkeys.set_callbacks(action_callback(weak, on_down), action_callback(weak, on_up),
                                   action_callback(weak, on_toggle), action_callback(weak, on_arm),
                                   action_callback(weak, on_arm_cancel));
  controller.hotkeys.set_capture_callback([weak](const HotkeyCaptureEvent& event, HotkeySlot slot) {
    with_controller(weak, [&](CoreController& c) { on_capture(c, event, slot); });
  });

  const settings::HotkeySettings stored = controller.settings.snapshot().hotkeys;
  controller.hotkeys.set_hold_enabled(stored.hold_enabled);
  controller.hotkeys.set_toggle_enabled(stored.toggle_enabled);
  controller.hotkeys.set_hold_binding(stored.hold_binding);
  controller.hotkeys.set_toggle_binding(stored.toggle_binding);
  // Whether the listener runs is the sync's decision (enabled bindings, input monitoring, setup);
  // starting it here would undo the stop of the onboarding sync before it.
  controller.sync_hotkey_listener_state();
}

}  // namespace orvix::core::controller
