#include "core/controller/transcription_events.h"

#include <fmt/format.h>

#include <cmath>

#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/dictation_errors.h"
#include "core/controller/services.h"
#include "core/speech/transcript_filters.h"
#include "core/text/cleanup.h"
#include "core/text/dictionary.h"
#include "core/text/text_injector.h"

namespace orvix::core::controller {

namespace {

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

// The first character of a non-empty text, decoded.
char32_t first_char(std::string_view text) {
  size_t pos = 0;
  return base::next_char(text, pos);
}

void clear_partial(const CoreController& controller) { controller.emitter.emit_simple("partial", "text", ""); }

void record_final(CoreController& controller, const std::string& text) {
  diagnostics::update_recorder(*controller.recorder,
                               [&](diagnostics::DiagnosticsRecorder& r) { r.record_final(text, controller.logger); });
}

// Types one live chunk into the application captured at the start, and only while that
// application still holds an editable focus. The checks come right before the typing, and the
// keys go to the captured process, so that a focus change in between cannot carry the text into
// another application.
void route_live_chunk(CoreController& c, const std::string& chunk) {
  if (!c.live_insertion_active || c.current_state() != AppState::Listening) return;
  if (!c.captured_target) {
    c.disable_live_insertion("focus_changed");
    return;
  }
  const settings::AppSettings settings = c.settings.snapshot();
  std::string text(base::trim(chunk));
  if (settings.dictionary_enabled) {
    text = text::apply_dictionary(text, settings.dictionary_preset, settings.dictionary_user_entries);
  }
  text = text::normalize_whitespace(text);
  const std::string to_type = text_for_live_append_after(c.live_inserted_text, text);
  if (is_blank(to_type)) return;

  const int32_t captured_pid = c.captured_target->pid;
  const platform::Platform app = c.app;
  const auto frontmost =
      run_on_main_thread_with_timeout(app, kLiveChunkQueryWait, [app] { return resolve_dictation_target(app); });
  if (!frontmost || !frontmost->app || frontmost->app->pid != captured_pid) {
    c.disable_live_insertion("focus_changed");
    return;
  }
  const auto focused =
      run_on_main_thread_with_timeout(app, kLiveChunkQueryWait, [app] { return resolve_focused_text_target(app); });
  if (!focused || focused->state != FocusedTextTargetState::Editable ||
      (focused->app && focused->app->pid != captured_pid)) {
    c.disable_live_insertion("focus_changed");
    return;
  }

  auto typed = text::TextInjector::type_text_with_pacing(app, to_type, captured_pid, kLiveChunkUnits, 0);
  if (typed) {
    c.live_inserted_text += to_type;
    CoreController::record_insert_best_effort(c.recorder, to_type, c.logger);
    return;
  }
  c.disable_live_insertion("injection_failed");
  c.logger.log(fmt::format("live dictation: chunk insertion failed target_pid={} error={}",
                           debug_optional_pid(captured_pid), typed.error()));
}

void route_live_final(CoreController& c, const std::string& text) {
  const bool typed_live = !is_blank(c.live_inserted_text);
  c.live_inserted_text.clear();
  if (is_blank(text) || c.should_discard_final_as_low_audio_hallucination(text)) {
    c.set_state(AppState::Idle);
    clear_partial(c);
    return;
  }
  record_final(c, text);
  c.emitter.emit_simple("final", "text", text);
  // Text already typed chunk by chunk is not typed again; the worker still keeps its record.
  c.insert_text_impl(text, !typed_live);
}

void route_final(CoreController& c, const std::string& text) {
  if (is_blank(text)) {
    c.set_state(AppState::Idle);
    return;
  }
  if (c.should_discard_final_as_low_audio_hallucination(text)) {
    c.set_state(AppState::Idle);
    clear_partial(c);
    return;
  }
  c.set_state(AppState::Processing);
  record_final(c, text);
  c.emitter.emit_simple("final", "text", text);
  c.insert_text_impl(text, true);
}

void route_error(CoreController& c, const std::string& message) {
  // Idle first: its HUD hide would otherwise cut the error's display short.
  c.set_state(AppState::Idle);
  diagnostics::update_recorder(*c.recorder, [&](diagnostics::DiagnosticsRecorder& r) {
    r.record_error_with_code(message, std::nullopt, c.logger);
  });
  c.emit_error_with_code(message, error_code_for_message(message));
  c.track_event_best_effort("Dictation Error", dictation_error_props(message));
}

}  // namespace

std::string text_for_live_append_after(std::string_view typed, std::string_view chunk) {
  const std::string_view trimmed = base::trim(chunk);
  if (trimmed.empty()) return {};
  const std::string_view before = base::trim_end(typed);
  if (before.empty()) return std::string(trimmed);
  // Both characters that matter are ASCII, and no byte of a longer UTF-8 sequence is ASCII, so
  // the last byte tells.
  const char last = before.back();
  const char32_t first = first_char(trimmed);
  const bool opens = last == '(' || last == '/' || last == '[' || last == '{';
  const bool closes = first == U'!' || first == U')' || first == U',' || first == U'.' || first == U':' ||
                      first == U';' || first == U'?' || first == U']' || first == U'}';
  if (opens || closes) return std::string(trimmed);
  return " " + std::string(trimmed);
}

bool should_discard_low_audio_final(AppState state,
                                    const std::optional<speech::activity_gate::DictationActivity>& activity,
                                    const speech::activity_gate::DictationGateConfig& gate, std::string_view text) {
  if (state == AppState::Listening || !activity) return false;
  const bool finite = std::isfinite(activity->session_peak);
  const float peak = finite ? activity->session_peak : 0.0f;
  if (peak > gate.low_activity_peak_max) return false;
  if (activity->longest_run >= gate.min_consec_frames) return false;
  if (activity->active_frames >= gate.min_total_frames) return false;
  if (finite && activity->session_peak >= gate.override_loud_peak) return false;
  const std::string key = speech::transcript_filters::normalize_discard_key(text);
  return key == "thanks" || key == "thank you";
}

bool CoreController::should_discard_final_as_low_audio_hallucination(std::string_view text) const {
  std::optional<speech::activity_gate::DictationActivity> activity;
  {
    auto guard = last_activity->lock();
    if (!guard) return false;
    activity = **guard;
  }
  return should_discard_low_audio_final(current_state(), activity, speech::activity_gate::gate_config(), text);
}

void CoreController::disable_live_insertion(std::string_view reason) {
  live_insertion_active = false;
  // Chunk texts would no longer be typed: the session stops queueing chunks and drops what is in
  // flight, so the recogniser is left to the final pass.
  if (auto slot = live_session->lock()) {
    if (**slot) (**slot)->disable_chunk_streaming();
  }
  logger.log(fmt::format("live dictation: insertion disabled reason={}", reason));
}

void CoreController::handle_transcription_event(const TranscriptionEvent& event) {
  // After a skip, whatever an engine still reports belongs to the dictation that was dropped.
  if (current_state() == AppState::Idle && low_audio_skipped->load()) return;
  switch (event.kind) {
    case TranscriptionEvent::Kind::Preview:
      diagnostics::update_recorder(*recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_partial(event.text); });
      break;
    case TranscriptionEvent::Kind::LiveChunk: route_live_chunk(*this, event.text); break;
    case TranscriptionEvent::Kind::LiveFinal: route_live_final(*this, event.text); break;
    case TranscriptionEvent::Kind::Final: route_final(*this, event.text); break;
    case TranscriptionEvent::Kind::Error: route_error(*this, event.text); break;
  }
}

}  // namespace orvix::core::controller
