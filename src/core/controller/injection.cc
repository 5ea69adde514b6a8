#include "core/controller/injection.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <thread>

#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/services.h"
#include "core/text/text_injector.h"

namespace orvix::core::controller {

namespace {

using text::TextInjector;

constexpr std::array<std::string_view, 5> kRemoteBundleIds = {
    "com.p5sys.jump.mac.viewer", "com.microsoft.rdc.macos", "com.parsec.parsec", "com.teamviewer.teamviewer",
    "com.anydesk.anydesk"};
constexpr std::array<std::string_view, 5> kRemoteNameFragments = {"jump desktop", "remote desktop", "parsec",
                                                                   "teamviewer", "anydesk"};

void pause(const platform::Platform& app, std::chrono::milliseconds gap) {
  if (app.key_tap) {
    app.key_tap->pause(gap);
  } else {
    std::this_thread::sleep_for(gap);
  }
}

// "activated", "rejected", or "timeout" when the main thread did not answer in time or the
// request could not be delivered.
std::string_view request_activation(const platform::Platform& app, int32_t pid) {
  const auto answer =
      run_on_main_thread_with_timeout(app, kActivationWait, [app, pid] { return activate_pid(app, pid); });
  if (!answer) return "timeout";
  return *answer ? "activated" : "rejected";
}

// Every path failed: the outcome and the recorder carry the message.
void fail_insertion(const diagnostics::SharedDiagnosticsRecorder& recorder, const diagnostics::DiagnosticsLogger& logger,
                    const std::optional<FrontmostApp>& target, const std::string& combined, InsertionOutcome& outcome) {
  outcome.insert_ok = false;
  const std::string message =
      target ? fmt::format("Injection failed (mode={} pid=Some({}) bundle={} name={}): {}", outcome.mode, target->pid,
                           debug_optional_text(target->bundle_id), debug_optional_text(target->localized_name),
                           combined)
             : fmt::format("Injection failed (mode={}): {}", outcome.mode, combined);
  logger.log(message);
  if (recorder) {
    diagnostics::update_recorder(*recorder, [&](diagnostics::DiagnosticsRecorder& r) {
      r.record_error_with_code(message, std::nullopt, logger);
    });
  }
  outcome.error = message;
}

// Keys the user holds past the typing's limit end it: the outcome says so, and the caller puts
// the text where it can go.
bool ended_by_held_keys(const std::string& failure, const diagnostics::DiagnosticsLogger& logger,
                        InsertionOutcome& outcome) {
  if (!platform::is_keys_held_down(failure)) return false;
  outcome.insert_ok = false;
  outcome.keys_held = true;
  logger.log(fmt::format("injection ended: {}", failure));
  return true;
}

void record_insert(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                   const diagnostics::DiagnosticsLogger& logger) {
  if (recorder) CoreController::record_insert_best_effort(recorder, text, logger);
}

// The slow typed fallback of the remote paths; `first_failure` names the path that failed.
void type_remote_fallback(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                          const std::optional<FrontmostApp>& target, const platform::Platform& app,
                          const diagnostics::DiagnosticsLogger& logger, std::string_view first_failure,
                          const std::string& first_error, InsertionOutcome& outcome) {
  auto typed = TextInjector::type_text_with_pacing(app, text, std::nullopt, kRemoteTypingChunkUnits,
                                                   kRemoteTypingDelayMs);
  if (typed) {
    logger.log("injection fallback succeeded: remote typed pacing");
    record_insert(recorder, text, logger);
    return;
  }
  if (ended_by_held_keys(typed.error(), logger, outcome)) return;
  fail_insertion(recorder, logger, target,
                 fmt::format("{}: {}; remote typed fallback: {}", first_failure, first_error, typed.error()), outcome);
}

std::expected<void, std::string> auto_paste(const std::string& text, const platform::Platform& app) {
  if (!app.key_tap) return std::unexpected(std::string(text::kSyntheticTypingUnavailable));
  if (app.key_tap->secure_input_enabled()) return std::unexpected(std::string(text::kSecureInputEnabled));
  if (auto written = TextInjector::set_clipboard_text(app, text); !written) return written;
  pause(app, kPasteDelay);
  return app.key_tap->post_key_chord(app.key_tap->paste_chord());
}

}  // namespace

InjectionTarget select_injection_target(const std::optional<FrontmostApp>& captured, const FocusedTextTarget& focused,
                                        bool focused_is_remote) {
  if (focused.state == FocusedTextTargetState::Editable || focused_is_remote) {
    if (focused.app) {
      const bool same = !captured || captured->pid == focused.app->pid;
      return {focused.app, same ? kReasonCurrentFocus : kReasonCurrentFocusOverStaleCapture, false};
    }
    return {std::nullopt, kReasonCurrentEditableGlobal, false};
  }
  if (captured) return {captured, kReasonCapturedFallback, true};
  return {std::nullopt, kReasonGlobalFallback, false};
}

bool is_remote_desktop_target(const FrontmostApp& app) {
  if (app.bundle_id) {
    const std::string bundle = base::ascii_lower(base::trim(*app.bundle_id));
    for (std::string_view known : kRemoteBundleIds) {
      if (bundle == known) return true;
    }
  }
  if (app.localized_name) {
    const std::string name = base::ascii_lower(base::trim(*app.localized_name));
    for (std::string_view fragment : kRemoteNameFragments) {
      if (name.find(fragment) != std::string::npos) return true;
    }
  }
  return false;
}

void insert_text_via_pid_or_global(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                                   const std::optional<FrontmostApp>& target, const platform::Platform& app,
                                   const diagnostics::DiagnosticsLogger& logger, InsertionOutcome& outcome) {
  if (outcome.activate && target) {
    const std::string_view result = request_activation(app, target->pid);
    logger.log(fmt::format("target activation: pid={} result={}", target->pid, result));
    if (result == "activated") pause(app, kActivationSettle);
  } else if (outcome.activate) {
    logger.log("target activation: skipped because target is unknown");
  } else {
    logger.log("target activation: skipped current focus retained");
  }

  const std::optional<int32_t> pid = target ? std::optional<int32_t>(target->pid) : std::nullopt;
  auto first = TextInjector::type_text_with_pacing(app, text, pid, kTypingChunkUnits, 0);
  if (first) {
    record_insert(recorder, text, logger);
    return;
  }
  if (ended_by_held_keys(first.error(), logger, outcome)) return;

  outcome.fallback_used = true;
  outcome.mode = kModePidGlobalFallback;
  logger.log(fmt::format("injection fallback: pid_failed -> global ({})", first.error()));
  auto second = TextInjector::type_text_with_pacing(app, text, std::nullopt, kTypingChunkUnits, 0);
  if (second) {
    logger.log("injection fallback succeeded: global typing");
    record_insert(recorder, text, logger);
    return;
  }
  if (ended_by_held_keys(second.error(), logger, outcome)) return;
  fail_insertion(recorder, logger, target,
                 fmt::format("pid injection: {}; global fallback: {}", first.error(), second.error()), outcome);
}

void insert_text_via_remote_transport(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                                      bool auto_paste_enabled, const std::optional<FrontmostApp>& target,
                                      const platform::Platform& app, const diagnostics::DiagnosticsLogger& logger,
                                      InsertionOutcome& outcome) {
  if (auto_paste_enabled) {
    logger.log("remote transport: auto paste enabled (best effort)");
    if (base::trim(text).empty()) {
      record_insert(recorder, text, logger);
      return;
    }
    auto pasted = auto_paste(text, app);
    if (pasted) {
      record_insert(recorder, text, logger);
      return;
    }
    if (ended_by_held_keys(pasted.error(), logger, outcome)) return;
    outcome.fallback_used = true;
    outcome.mode = kModeRemoteAutoPasteTypedFallback;
    logger.log(fmt::format("injection fallback: remote auto paste failed -> typed ({})", pasted.error()));
    type_remote_fallback(recorder, text, target, app, logger, "remote auto paste", pasted.error(), outcome);
    return;
  }

  logger.log("remote transport: clipboard prepared only; paste manually in the remote session");
  auto written = TextInjector::set_clipboard_text(app, text);
  if (written && target) {
    record_insert(recorder, text, logger);
    return;
  }
  if (written) {
    outcome.fallback_used = true;
    outcome.mode = kModeRemoteManualUnknownTargetTypedAssist;
    logger.log("remote transport: target unknown; attempting typed assist after clipboard write");
    auto typed = TextInjector::type_text_with_pacing(app, text, std::nullopt, kTypingChunkUnits, 0);
    if (!typed) logger.log(fmt::format("typed assist failed after clipboard write: {}", typed.error()));
    record_insert(recorder, text, logger);
    return;
  }
  outcome.fallback_used = true;
  outcome.mode = kModeRemoteManualTypedFallback;
  logger.log(fmt::format("injection fallback: remote clipboard write failed -> typed ({})", written.error()));
  type_remote_fallback(recorder, text, target, app, logger, "remote clipboard write", written.error(), outcome);
}

}  // namespace orvix::core::controller
