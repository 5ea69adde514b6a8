// The self-check (could the app dictate right now?) and the speech-to-text check (do the known
// recordings come out as their phrases?).
//
// Both have two forms: the controller's perform_self_check and perform_stt_check run whole under
// the controller mutex that their caller holds; run_self_check and run_stt_check take the shared
// controller and hold its mutex only to read what they need, so that the microphone window and
// the transcriptions (a Whisper run may take up to 900 s per case) never keep requests, hotkeys,
// engine events or the HUD's polling waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/time.h"
#include "core/controller/controller.h"
#include "core/status.h"
#include "core/stt_test_cases.h"
#include "platform/platform.h"

namespace orvix::core::controller {

// Trimmed of Unicode white space; then every White_Space character and every ASCII character that
// is not a letter or a digit (punctuation, symbols, controls) is dropped; then lower-cased by the
// full Unicode mapping. Other non-ASCII characters stay, non-ASCII punctuation included.
std::string normalize_stt_text(std::string_view text);

// A transcript passes when the normalised expected text occurs in it; with no expected text, when
// it has at least the minimum length in UTF-8 bytes; with neither, when it is not empty.
bool stt_transcript_passes(std::string_view normalized_expected, std::optional<int32_t> min_normalized_length,
                           std::string_view normalized_transcript);

using SttTranscriber =
    std::function<std::expected<std::string, std::string>(const std::filesystem::path& wav, std::string_view language_code)>;

// The engine a case runs on: the provider's label and a transcriber that shares the engine's
// state and needs no controller lock.
struct SttCaseEngine {
  std::string label;
  SttTranscriber transcribe;
};

// The engine of the effective settings' active model, as the controller holds it now.
SttCaseEngine active_stt_engine(const CoreController& controller);

// Asked once before each case: the active engine can change while a check runs.
using SttEngineSource = std::function<std::expected<SttCaseEngine, std::string>()>;

// The check over `cases` from `started` on; `label` is the active provider's label at the start.
// A case whose engine cannot be had fails with that text.
diagnostics::DiagnosticsSTTCheck run_stt_cases(base::SystemTime started, const std::string& label,
                                               const std::vector<diagnostics::DiagnosticsSTTTestCase>& cases,
                                               const std::filesystem::path& resources_dir,
                                               const SttEngineSource& engine_for_case);

// The speech-to-text check with the controller mutex held only while each case's engine is read;
// "Lock poisoned" when it cannot be taken at the start.
std::expected<diagnostics::DiagnosticsSTTCheck, std::string> run_stt_check(const SharedController& controller);

// The check with what the engine heard (each case's transcript and its normalised form) shown
// only as its length, as the log shows transcripts while it redacts; the expected phrases stay.
diagnostics::DiagnosticsSTTCheck redact_stt_transcripts(diagnostics::DiagnosticsSTTCheck check);

// What the self-check reads from the controller, in its order: permissions (each asked only
// when the one before holds), the active engine, the hotkey listener.
struct SelfCheckFacts {
  base::SystemTime started;
  platform::Platform app;
  bool permissions_ok = false;
  bool engine_available = false;
  bool hotkey_active = false;
};
SelfCheckFacts self_check_facts(const CoreController& controller);

// The private level monitor's callback: a level above 0 marks a signal as seen (NaN and 0 do
// not); a poisoned flag is left alone.
void check_microphone_ready(base::Guarded<bool>& signal_seen, float level);

// Runs a private level monitor for the window (the start failing gives false).
bool microphone_signal_seen(const platform::Platform& app,
                            std::chrono::milliseconds window = std::chrono::milliseconds(200));

// The record with its notes, finished now.
diagnostics::DiagnosticsSelfCheck finish_self_check(const SelfCheckFacts& facts, bool microphone_ready);

// The self-check with the microphone window outside the controller mutex; "Lock poisoned" when
// the mutex cannot be taken.
std::expected<diagnostics::DiagnosticsSelfCheck, std::string> run_self_check(const SharedController& controller);

}  // namespace orvix::core::controller
