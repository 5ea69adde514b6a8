#include "core/diagnostics_recorder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "base/time.h"
#include "core/status.h"
#include "support/test_support.h"

namespace orvix::core::diagnostics {
namespace {

using orvix::testing::read_text;
using orvix::testing::TempDir;

std::vector<std::string> log_messages(const DiagnosticsLogger& logger) {
  std::vector<std::string> out;
  std::istringstream in(read_text(logger.path));
  std::string line;
  while (std::getline(in, line)) {
    const auto end = line.find("] ");
    out.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return out;
}

TEST(Recorder, StartsEmptyAndResetsToTheInitialValues) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", false};
  DiagnosticsRecorder recorder;
  EXPECT_EQ(recorder, DiagnosticsRecorder{});
  EXPECT_TRUE(recorder.last_partial.empty() && recorder.last_final.empty() && recorder.last_insert.empty() &&
              recorder.last_error.empty());
  EXPECT_FALSE(recorder.last_error_code || recorder.last_hotkey_down || recorder.last_hotkey_up ||
               recorder.last_hotkey_toggle);
  EXPECT_EQ(recorder.mic_level, 0.0f);
  EXPECT_EQ(recorder.mic_peak, 0.0f);

  recorder.record_partial("hel");
  recorder.record_final("hello", logger);
  recorder.record_insert("hello", logger);
  recorder.record_error_with_code("Whisper model missing", "whisper_missing_model", logger);
  recorder.record_hotkey_down(logger);
  recorder.record_hotkey_up(logger);
  recorder.record_hotkey_toggle(logger);
  recorder.record_level(0.5f);
  EXPECT_TRUE(time_text(recorder.last_hotkey_down).has_value());

  recorder.reset(logger);
  EXPECT_EQ(recorder, DiagnosticsRecorder{});
  EXPECT_FALSE(time_text(recorder.last_hotkey_down).has_value());
  EXPECT_EQ(log_messages(logger), (std::vector<std::string>{
                                      "final transcript: hello",
                                      "insert text: hello",
                                      "error: Whisper model missing",
                                      "hotkey down",
                                      "hotkey up",
                                      "hotkey toggle",
                                      "diagnostics reset",
                                  }));
}

TEST(Recorder, LevelFollowsAndPeakOnlyGrows) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", false};
  DiagnosticsRecorder recorder;
  for (float level : {0.2f, 0.7f, 0.4f}) recorder.record_level(level);
  EXPECT_EQ(recorder.mic_level, 0.4f);
  EXPECT_EQ(recorder.mic_peak, 0.7f);
  recorder.record_level(0.0f);  // the monitor stopping
  EXPECT_EQ(recorder.mic_level, 0.0f);
  EXPECT_EQ(recorder.mic_peak, 0.7f);
  recorder.reset(logger);
  EXPECT_EQ(recorder.mic_level, 0.0f);
  EXPECT_EQ(recorder.mic_peak, 0.0f);
  EXPECT_EQ(log_messages(logger), std::vector<std::string>{"diagnostics reset"});  // levels are not logged
}

TEST(Recorder, ErrorsReplaceEachOtherAndACodelessErrorDropsTheCode) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", false};
  DiagnosticsRecorder recorder;
  recorder.record_error_with_code("Model missing", "whisper_missing_model", logger);
  EXPECT_EQ(recorder.last_error_code, std::optional<std::string>("whisper_missing_model"));
  recorder.record_error_with_code("Insertion failed", std::nullopt, logger);
  EXPECT_EQ(recorder.last_error, "Insertion failed");
  EXPECT_FALSE(recorder.last_error_code.has_value());
  // An engine error goes in twice: first without, then with its code.
  recorder.record_error_with_code("Engine crashed", std::nullopt, logger);
  recorder.record_error_with_code("Engine crashed", "engine_failed", logger);
  EXPECT_EQ(recorder.last_error_code, std::optional<std::string>("engine_failed"));
  recorder.record_state("listening", logger);
  EXPECT_EQ(log_messages(logger), (std::vector<std::string>{"error: Model missing", "error: Insertion failed",
                                                            "error: Engine crashed", "error: Engine crashed",
                                                            "state: listening"}));
}

TEST(Recorder, TranscriptsAreRedactedInTheLogButKeptInMemory) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", true};
  DiagnosticsRecorder recorder;
  recorder.record_final("first", logger);
  recorder.record_final("héllo wörld", logger);
  recorder.record_insert("héllo wörld", logger);
  EXPECT_EQ(recorder.last_final, "héllo wörld");
  EXPECT_EQ(recorder.last_insert, "héllo wörld");
  EXPECT_EQ(log_messages(logger), (std::vector<std::string>{"final transcript: [redacted, chars=5]",
                                                            "final transcript: [redacted, chars=11]",
                                                            "insert text: [redacted, chars=11]"}));
}

TEST(Recorder, HotkeyTimesAreTheGivenWallClockTimes) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", false};
  DiagnosticsRecorder recorder;
  const auto when = *base::parse_rfc3339("2026-03-01T08:15:42.051Z");
  recorder.record_hotkey_down(logger, when);
  EXPECT_EQ(time_text(recorder.last_hotkey_down), std::optional<std::string>("2026-03-01T08:15:42.051Z"));
  EXPECT_FALSE(recorder.last_hotkey_up.has_value());
}

TEST(Recorder, SharedHandleSkipsUpdatesWhileThePoisonedMutexIsHeld) {
  TempDir dir;
  const DiagnosticsLogger logger{dir / "orvix.log", false};
  const SharedDiagnosticsRecorder shared = make_shared_recorder();
  EXPECT_TRUE(update_recorder(*shared, [&](DiagnosticsRecorder& r) { r.record_final("kept", logger); }));
  EXPECT_EQ(copy_recorder(*shared).last_final, "kept");

  try {
    auto guard = shared->lock();
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(shared->is_poisoned());
  EXPECT_FALSE(update_recorder(*shared, [&](DiagnosticsRecorder& r) { r.record_hotkey_down(logger); }));
  EXPECT_FALSE(update_recorder(*shared, [&](DiagnosticsRecorder& r) { r.reset(logger); }));
  EXPECT_FALSE(shared->lock_ignoring_poison()->last_hotkey_down.has_value());
  EXPECT_EQ(shared->lock_ignoring_poison()->last_final, "kept");
  // Readers fall back to the initial values.
  EXPECT_EQ(copy_recorder(*shared), DiagnosticsRecorder{});
  EXPECT_EQ(log_messages(logger), std::vector<std::string>{"final transcript: kept"});
}

}  // namespace
}  // namespace orvix::core::diagnostics
