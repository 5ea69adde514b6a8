#include "core/controller/insertion.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/dictation_errors.h"
#include "core/controller/injection.h"
#include "core/controller/provider.h"
#include "core/controller/services.h"
#include "core/controller/threads.h"
#include "core/text/dictionary.h"
#include "core/text/text_injector.h"

namespace orvix::core::controller {

namespace {

using text::TextInjector;

// Runs the action on the controller with its mutex held; false when the controller is gone or
// its mutex is poisoned.
template <typename Action>
bool with_controller(const platform::Platform& app, Action&& action) {
  SharedController shared = managed_controller(app);
  if (!shared) return false;
  auto guard = shared->lock();
  if (!guard) return false;
  std::forward<Action>(action)(**guard);
  return true;
}

std::optional<int32_t> pid_of(const std::optional<FrontmostApp>& app) {
  return app ? std::optional<int32_t>(app->pid) : std::nullopt;
}

// Step 1: a remote-desktop session may have been started without a known target; look again.
void refresh_target(const InsertionJob& job, std::optional<FrontmostApp>& target, std::string& resolution) {
  if (!job.remote_desktop_compat_enabled || target) return;
  const platform::Platform app = job.app;
  const auto answer =
      run_on_main_thread_with_timeout(app, kTargetRefreshWait, [app] { return resolve_dictation_target(app); });
  if (!answer) {
    resolution = "timeout";
    job.logger.log("dictation target refresh: query timed out after 500ms");
    return;
  }
  resolution = std::string(as_str(answer->source));
  target = answer->app;
  if (!target) {
    job.logger.log(fmt::format("dictation target refresh: unknown (source={})", resolution));
    return;
  }
  job.logger.log(fmt::format("dictation target refresh: pid={} bundle={} name={} source={}", target->pid,
                             debug_optional_text(target->bundle_id), debug_optional_text(target->localized_name),
                             resolution));
}

bool ai_correction_wanted(const InsertionJob& job) {
  const text::TextCleaner& c = job.cleaner;
  return c.enabled && job.cleanup_codex_enabled &&
         (c.fix_grammar || c.remove_fillers || c.smart_punctuation || c.professional_tone) && job.perform_injection &&
         !job.capture_to_diagnostics;
}

// The corrector on a thread of its own, waited for at most `limit`: a late answer is dropped,
// and the local cleanup is used instead.
std::expected<TranscriptCorrection, std::string> correct_within(const CorrectTranscript& correct,
                                                                const std::string& text,
                                                                const text::TextCleaner& cleaner,
                                                                std::chrono::milliseconds limit) {
  using Answer = std::expected<TranscriptCorrection, std::string>;
  auto reply = std::make_shared<base::Channel<Answer>>();
  try {
    std::thread([reply, correct, text, cleaner] {
      try {
        reply->send(correct(text, cleaner));
      } catch (const std::exception& error) {
        reply->send(std::unexpected(std::string(error.what())));
      } catch (...) {
        reply->send(std::unexpected(std::string("AI correction failed")));
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("AI correction could not be started"));
  }
  auto answer = reply->recv_timeout(limit);
  if (!answer) return std::unexpected(fmt::format("AI correction timed out after {}ms", limit.count()));
  return std::move(*answer);
}

// Step 4: the coding assistant's correction, with the state "correcting" while it runs. Skipped
// while no corrector is registered.
void correct_with_assistant(const InsertionJob& job, const std::string& dictionary_text, std::string& final_text) {
  if (!ai_correction_wanted(job)) return;
  const auto corrector = job.app.shell ? job.app.shell->state<ManagedTranscriptCorrector>() : nullptr;
  if (!corrector || !corrector->correct) return;

  with_controller(job.app, [&](CoreController& c) {
    if (!job.superseded()) c.set_state(AppState::Correcting);
  });
  const auto started = std::chrono::steady_clock::now();
  auto corrected = correct_within(corrector->correct, dictionary_text, job.cleaner, job.ai_correction_limit);
  const auto latency_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  with_controller(job.app, [&](CoreController& c) {
    if (!job.superseded() && c.current_state() == AppState::Correcting) c.set_state(AppState::Processing);
  });

  if (!corrected) {
    job.logger.log(fmt::format("codex cleanup: {} latency_ms={}; using local cleanup fallback", corrected.error(),
                               latency_ms));
    return;
  }
  job.logger.log(fmt::format(
      "codex cleanup: completed model={} effort=low service_tier=priority latency_ms={} input_chars={} output_chars={}",
      corrected->model, latency_ms, base::char_count(dictionary_text), base::char_count(corrected->text)));
  final_text = std::move(corrected->text);
}

// What step 6 leaves for the steps after it.
struct Insertion {
  InsertionOutcome outcome;
  std::optional<FrontmostApp> target;
  std::string resolution;
  bool clipboard_fallback_used = false;
};

// The focused field, asked on the main thread; unresolved when the question times out.
std::optional<FocusedTextTarget> query_focused_target(const platform::Platform& app) {
  return run_on_main_thread_with_timeout(app, kFocusedTargetWait, [app] { return resolve_focused_text_target(app); });
}

// The focused field as the typing will find it, and whether the user's keys are still down past
// the typing's limit (nothing can be typed or pasted then).
struct TypingFocus {
  FocusedTextTarget focused;
  bool keys_held = false;
};

// Keys the user holds (the hotkey chord pressed again while this dictation was processed) keep
// the keyboard grabbed, and the field they took the focus from reports none; the typing waits for
// them to be let go, so the field is judged after that too, once its focus is back.
TypingFocus focus_for_typing(const platform::Platform& app, const diagnostics::DiagnosticsLogger& log) {
  TypingFocus out;
  bool keys_were_held = false;
  if (app.key_tap) {
    auto released = app.key_tap->wait_for_released_keys();
    if (!released) log.log(fmt::format("focused text target: {}", released.error()));
    // Keys still down past the limit fail the typing anyway: no wait for the focus then.
    keys_were_held = released.value_or(false);
    out.keys_held = !released && platform::is_keys_held_down(released.error());
  }
  auto answer = query_focused_target(app);
  if (keys_were_held) {
    const auto deadline = std::chrono::steady_clock::now() + kFocusReturnWait;
    while ((!answer || answer->state != FocusedTextTargetState::Editable) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kFocusReturnPoll);
      answer = query_focused_target(app);
    }
  }
  if (answer) {
    out.focused = std::move(*answer);
  } else {
    log.log("focused text target: query timed out after 250ms");
  }
  return out;
}

// Keys held down past the typing's limit ended it: the text goes to the clipboard, as the
// clipboard fallback puts it, where the user allows that (or where the transport goes through the
// clipboard anyway), and the user is told where it is in a sentence, not the typing's details.
void put_aside_after_held_keys(const InsertionJob& job, const std::string& text, bool remote, Insertion& run) {
  const diagnostics::DiagnosticsLogger& log = job.logger;
  bool on_clipboard = false;
  if (job.clipboard_fallback_when_no_input_focused || remote) {
    log.log("injection fallback: keys held down; copying transcript to clipboard");
    if (auto written = TextInjector::set_clipboard_text(job.app, text)) {
      on_clipboard = true;
      run.outcome.fallback_used = true;
    } else {
      log.log(fmt::format("clipboard fallback failed: {}", written.error()));
    }
  }
  run.outcome.insert_ok = false;
  run.outcome.error = on_clipboard           ? kKeysHeldTextOnClipboard
                      : job.history_enabled ? kKeysHeldTextInHistory
                                            : kKeysHeldTextNotTyped;
}

// Step 6: find the focused field, choose the target and the transport, and put the text there.
void insert(const InsertionJob& job, const std::string& text, Insertion& run) {
  const platform::Platform app = job.app;
  const diagnostics::DiagnosticsLogger& log = job.logger;
  const TypingFocus typing_focus = focus_for_typing(app, log);
  const FocusedTextTarget& focused = typing_focus.focused;
  log.log(fmt::format("focused text target: state={} pid={} bundle={} name={}", as_str(focused.state),
                      debug_optional_pid(pid_of(focused.app)),
                      debug_optional_text(focused.app ? focused.app->bundle_id : std::nullopt),
                      debug_optional_text(focused.app ? focused.app->localized_name : std::nullopt)));

  const bool focused_is_remote =
      job.remote_desktop_compat_enabled && focused.app && is_remote_desktop_target(*focused.app);
  const InjectionTarget chosen = select_injection_target(run.target, focused, focused_is_remote);
  log.log(fmt::format("injection target: captured_pid={} focused_pid={} chosen_pid={} reason={} activate={}",
                      debug_optional_pid(pid_of(run.target)), debug_optional_pid(pid_of(focused.app)),
                      debug_optional_pid(pid_of(chosen.app)), chosen.reason, chosen.activate));
  run.target = chosen.app;
  if (run.resolution != "diagnostics") run.resolution = chosen.reason;
  run.outcome.activate = chosen.activate;

  bool remote = false;
  if (job.remote_desktop_compat_enabled) {
    if (!run.target) {
      log.log(fmt::format("remote compat fallback: target unknown (resolution={}), using configured remote transport",
                          run.resolution));
      remote = true;
    } else {
      remote = is_remote_desktop_target(*run.target);
    }
  }
  if (remote) run.outcome.mode = job.remote_desktop_auto_paste_enabled ? kModeRemoteAutoPaste : kModeRemoteManual;
  log.log(fmt::format("injection mode: {}", run.outcome.mode));

  // The last moment before anything reaches another application: a dictation that started since
  // (after the watchdog ended this one) owns the focus now.
  if (job.superseded()) {
    log.log("insertion: a newer dictation has started; the text is not inserted");
    run.outcome.insert_ok = false;
    run.outcome.error = kInsertionSuperseded;
    return;
  }

  // Held keys first: while they are down the focus is not where the typing would go.
  const bool needs_keyboard = !remote || job.remote_desktop_auto_paste_enabled || !run.target;
  if (typing_focus.keys_held && needs_keyboard) {
    put_aside_after_held_keys(job, text, remote, run);
    return;
  }

  if (!remote && job.clipboard_fallback_when_no_input_focused &&
      focused.state == FocusedTextTargetState::NotEditable) {
    run.outcome.fallback_used = true;
    run.outcome.mode = kModeClipboardNoFocusedInput;
    log.log("injection fallback: no editable target; copying transcript to clipboard");
    if (auto written = TextInjector::set_clipboard_text(app, text)) {
      CoreController::record_insert_best_effort(job.recorder, text, log);
      job.emitter.emit("clipboard_fallback", CoreController::clipboard_fallback_payload(text));
      run.clipboard_fallback_used = true;
      return;
    } else {
      log.log(fmt::format("clipboard fallback failed: {}; continuing with regular insertion", written.error()));
      run.outcome.fallback_used = false;
      run.outcome.mode = kModePid;
    }
  }

  if (remote) {
    insert_text_via_remote_transport(job.recorder, text, job.remote_desktop_auto_paste_enabled, run.target, app, log,
                                     run.outcome);
  } else {
    insert_text_via_pid_or_global(job.recorder, text, run.target, app, log, run.outcome);
  }
  if (run.outcome.keys_held) put_aside_after_held_keys(job, text, remote, run);
}

// What the desktop says when a dictation waits on the clipboard: never the transcript itself,
// which a notification would show to anyone looking at the screen.
constexpr const char* kClipboardNoticeTitle = "Copied to clipboard";
constexpr const char* kClipboardNoticeBody = "No text field had the focus, so the dictation is on the clipboard.";

// Only while the user allows notifications; a service that does not take it is logged, nothing
// more. Sent once the state is idle again: the desktop's service may take its time to answer.
void send_clipboard_notice(const InsertionJob& job) {
  const std::shared_ptr<platform::NotificationPlugin>& service = job.app.notification;
  if (!service || service->permission_state() != platform::NotificationPermission::granted) return;
  if (auto sent = service->notify(kClipboardNoticeTitle, kClipboardNoticeBody); !sent) {
    job.logger.log(fmt::format("clipboard notification: {}", sent.error()));
  }
}

void append_history(const InsertionJob& job, const std::string& text, const Insertion& run) {
  std::optional<history::TranscriptionTarget> target;
  if (run.target) target = history::TranscriptionTarget{run.target->pid, run.target->bundle_id, run.target->localized_name};
  auto item = history::TranscriptionHistoryItem::create(job.engine_kind, text, std::move(target), run.outcome.insert_ok,
                                                        run.outcome.error);
  if (!job.history) return;
  auto guard = job.history->lock();
  if (!guard) {
    job.logger.log("history: failed to lock store");
    return;
  }
  (*guard)->append(std::move(item), job.history_retention_days, job.logger);
}

}  // namespace

base::Json CoreController::clipboard_fallback_payload(std::string_view text) {
  return base::Json{{"charCount", base::char_count(text)}, {"reason", "no_focused_input"}};
}

InsertionJob make_insertion_job(const CoreController& c, std::string_view text, bool perform_injection) {
  const settings::AppSettings stored = c.settings.snapshot();
  const settings::AppSettings effective = settings::apply_env_overrides(c.settings.snapshot());
  InsertionJob job;
  job.app = c.app;
  job.emitter = c.emitter;
  job.logger = c.logger;
  job.captured_target_resolution = c.captured_target_resolution;
  job.dictionary_preset = stored.dictionary_preset;
  job.dictionary_user_entries = stored.dictionary_user_entries;
  job.text = std::string(base::trim(text));
  job.engine_kind = std::string(engine_kind(CoreController::provider_for_model_id(effective.active_stt_model_id)));
  job.captured_target = c.captured_target;
  job.history_retention_days = stored.history_retention_days;
  job.recorder = c.recorder;
  job.history = c.history;
  job.remote_desktop_compat_enabled = stored.remote_desktop_compat_enabled;
  job.cleaner = text::TextCleaner{stored.cleanup_enabled, stored.cleanup_fix_grammar, stored.cleanup_remove_fillers,
                                  stored.cleanup_smart_punctuation, stored.cleanup_professional_tone};
  job.cleanup_codex_enabled = stored.cleanup_codex_enabled;
  job.dictionary_enabled = stored.dictionary_enabled;
  job.perform_injection = perform_injection;
  job.capture_to_diagnostics = c.capture_to_diagnostics;
  job.remote_desktop_auto_paste_enabled = stored.remote_desktop_auto_paste_enabled;
  job.clipboard_fallback_when_no_input_focused = stored.clipboard_fallback_when_no_input_focused;
  job.keep_transcript_in_clipboard = stored.keep_transcript_in_clipboard;
  job.history_enabled = stored.history_enabled;
  job.dictation = c.dictation_generation->load();
  job.dictation_generation = c.dictation_generation;
  job.ai_correction_limit = c.timings.ai_correction_limit;
  return job;
}

void run_insertion_worker(InsertionJob job) {
  const diagnostics::DiagnosticsLogger& log = job.logger;
  Insertion run;
  run.target = job.captured_target;
  run.resolution = job.captured_target_resolution;

  // 1-4: target refresh, dictionary, rule cleanup, AI correction.
  refresh_target(job, run.target, run.resolution);
  const std::string dictionary_text =
      job.dictionary_enabled ? text::apply_dictionary(job.text, job.dictionary_preset, job.dictionary_user_entries)
                             : job.text;
  std::string final_text = job.cleaner.process(dictionary_text);
  correct_with_assistant(job, dictionary_text, final_text);

  // 5-6: insertion.
  if (job.perform_injection && !job.capture_to_diagnostics) insert(job, final_text, run);

  // 7: a diagnostics capture only records the text.
  if (job.capture_to_diagnostics) CoreController::record_insert_best_effort(job.recorder, final_text, log);

  // 8: keep the transcript on the clipboard.
  if (!run.clipboard_fallback_used && !job.capture_to_diagnostics && run.outcome.insert_ok &&
      job.keep_transcript_in_clipboard) {
    if (auto kept = TextInjector::set_clipboard_text(job.app, final_text); !kept) {
      log.log(fmt::format("clipboard retention failed: {}", kept.error()));
    }
  }

  // 9: history, failures included, so that no transcript is lost.
  if (job.history_enabled && !job.capture_to_diagnostics) append_history(job, final_text, run);

  // 10: analytics and the way back to idle, unless a newer dictation owns the state by now.
  bool superseded = job.superseded();
  with_controller(job.app, [&](CoreController& c) {
    if (!job.capture_to_diagnostics) {
      c.track_event_best_effort("Dictation Final Inserted",
                                analytics::PropertyMap{
                                    {"char_count", base::char_count(final_text)},
                                    {"insert_ok", run.outcome.insert_ok},
                                    {"target_present", run.target.has_value()},
                                    {"target_resolution", run.resolution},
                                    {"injection_mode", run.outcome.mode},
                                    {"fallback_used", run.outcome.fallback_used},
                                });
    }
    superseded = job.superseded();
    if (superseded) {
      log.log("insertion: a newer dictation has started; its state is left alone");
      return;
    }
    c.set_state(AppState::Idle);
    if (run.outcome.error) {
      c.track_event_best_effort("Dictation Error", dictation_error_props(*run.outcome.error));
      c.emit_error_with_code(*run.outcome.error, error_code_for_message(*run.outcome.error));
    }
  });

  // Once the dictation is over (idle), and before its last event.
  if (run.clipboard_fallback_used) send_clipboard_notice(job);

  // 11
  if (!superseded) job.emitter.emit_simple("partial", "text", "");
}

void CoreController::insert_text_impl(const std::string& text, bool perform_injection) {
  if (base::trim(text).empty()) {
    set_state(AppState::Idle);
    return;
  }
  InsertionJob job = make_insertion_job(*this, text, perform_injection);
  try {
    spawn_detached([job = std::move(job)]() mutable {
      try {
        run_insertion_worker(std::move(job));
      } catch (...) {
        // The watchdog ends a dictation whose worker died on the way.
      }
    });
  } catch (const std::runtime_error& error) {
    // Without a worker the text cannot be inserted; end the dictation now instead of leaving it
    // to the watchdog. The transcript stays in the recorder as the last final.
    logger.log(fmt::format("insertion worker: {}", error.what()));
    set_state(AppState::Idle);
    emit_error("Could not start inserting the transcript.");
  }
}

}  // namespace orvix::core::controller
