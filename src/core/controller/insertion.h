// The insertion worker: one short-lived thread per final transcript that applies the dictionary
// and the cleanup (and, when available, an AI correction), finds where the text should go, types,
// pastes or copies it, keeps a history item, reports analytics and returns the controller to idle.
//
// Everything the worker needs is copied into its InsertionJob while the controller mutex is held;
// afterwards it reaches the controller only through the shell (ManagedController) and only for
// its state changes and analytics, never while holding another lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex_app_server.h"
#include "core/diagnostics.h"
#include "core/diagnostics_recorder.h"
#include "core/event_emitter.h"
#include "core/frontmost_app.h"
#include "core/history.h"
#include "core/settings.h"
#include "core/text/cleanup.h"
#include "platform/platform.h"

namespace orvix::core::controller {

class CoreController;

// The worker's waits for the main thread: the target refresh and the focused field.
inline constexpr std::chrono::milliseconds kTargetRefreshWait{500};
inline constexpr std::chrono::milliseconds kFocusedTargetWait{250};
// After held keys were let go: how long the focus may take to come back to a text field, and how
// often it is looked for meanwhile.
inline constexpr std::chrono::milliseconds kFocusReturnWait{1000};
inline constexpr std::chrono::milliseconds kFocusReturnPoll{50};

// What an AI correction gives back: the corrected text and the name of the model that wrote it.
using TranscriptCorrection = CodexCorrection;
// Corrects a transcript (after the dictionary, before the rule cleanup) along the cleaner's
// switches; blocking. A failure is a plain sentence.
using CorrectTranscript =
    std::function<std::expected<TranscriptCorrection, std::string>(const std::string& text, const text::TextCleaner& cleaner)>;
// Registered with the shell by whoever holds the coding-assistant client (the core state, at
// start-up). Without one the AI correction step is skipped.
struct ManagedTranscriptCorrector {
  CorrectTranscript correct;
};

struct InsertionJob {
  platform::Platform app;
  EventEmitterHandle emitter;
  diagnostics::DiagnosticsLogger logger;
  std::string captured_target_resolution;
  std::string dictionary_preset;
  std::vector<settings::DictionaryEntry> dictionary_user_entries;
  std::string text;         // the final transcript, trimmed
  std::string engine_kind;  // "parakeetLocal", "qwenLocal" or "whisperLocal"
  std::optional<FrontmostApp> captured_target;
  std::optional<uint32_t> history_retention_days;
  diagnostics::SharedDiagnosticsRecorder recorder;
  history::SharedHistoryStore history;
  bool remote_desktop_compat_enabled = false;
  text::TextCleaner cleaner;
  bool cleanup_codex_enabled = false;
  bool dictionary_enabled = false;
  bool perform_injection = true;
  bool capture_to_diagnostics = false;
  bool remote_desktop_auto_paste_enabled = false;
  bool clipboard_fallback_when_no_input_focused = false;
  bool keep_transcript_in_clipboard = false;
  bool history_enabled = false;
  // The dictation this text belongs to, and the controller's counter of dictations: once they
  // differ a newer dictation runs, and this worker must not type into it or change its state.
  uint64_t dictation = 0;
  std::shared_ptr<const std::atomic<uint64_t>> dictation_generation;
  std::chrono::milliseconds ai_correction_limit{45000};

  bool superseded() const { return dictation_generation && dictation_generation->load() != dictation; }
};

// The error a worker records when a newer dictation started before its text could be inserted.
inline constexpr const char* kInsertionSuperseded = "Dictation was superseded by a newer one; its text was not inserted.";
// What the user is told when keys held down past the typing's limit kept the text from being
// typed, by where it went instead.
inline constexpr const char* kKeysHeldTextOnClipboard =
    "Keys were held down too long, so the dictation could not be typed. It is on the clipboard.";
inline constexpr const char* kKeysHeldTextInHistory =
    "Keys were held down too long, so the dictation could not be typed. It is in the history.";
inline constexpr const char* kKeysHeldTextNotTyped = "Keys were held down too long, so the dictation could not be typed.";

// The job for a final transcript, from the controller and two settings snapshots (the stored one
// for the switches, the effective one for the engine). Call with the controller mutex held.
InsertionJob make_insertion_job(const CoreController& controller, std::string_view text, bool perform_injection);

// The worker's whole run, on the calling thread. Takes the controller mutex (through the shell)
// at most three times, each time alone.
void run_insertion_worker(InsertionJob job);

}  // namespace orvix::core::controller
