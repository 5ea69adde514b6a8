// The diagnostics snapshot and report as the controller builds them, the response file and the
// log opener, over the headless platform and a private home folder.
#include "core/controller/diagnostics_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "controller_fixture.h"
#include "core/controller/dispatch.h"
#include "core/diagnostics_recorder.h"
#include "core/requests.h"
#include "core/settings_changes.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;
using diagnostics::DiagnosticsSnapshot;

// Compares with a golden file; ORVIX_UPDATE_GOLDENS=1 rewrites the file instead (review the diff).
void expect_golden(const std::string& actual, const std::filesystem::path& golden) {
  if (const char* update = std::getenv("ORVIX_UPDATE_GOLDENS"); update != nullptr && std::string_view(update) == "1") {
    orvix::testing::write_text(golden, actual);
    return;
  }
  EXPECT_EQ(actual, orvix::testing::read_text(golden)) << golden;
}

std::vector<std::string> keys_in_text_order(const std::string& text) {
  auto parsed = base::parse_ordered_json_strict(text);
  EXPECT_TRUE(parsed.has_value());
  std::vector<std::string> out;
  if (!parsed) return out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) out.push_back(it.key());
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

const std::vector<std::string> kBaseKeys = {"timestamp", "appVersion", "build",     "osVersion",  "state",
                                            "hud",       "permissions", "audioInput", "hotkey",     "engine",
                                            "cleanup",   "lastPartial", "lastFinal",  "lastInsert", "micLevel",
                                            "micPeak",   "lastError",   "logPath"};

class DiagnosticsSnapshotTest : public ControllerFixture {
 protected:
  DiagnosticsSnapshotTest() {
    set_identifier("com.orvix.app.dev");
    backends_.system_info->set_os_version("Debian GNU/Linux 12 (bookworm)");
  }

  static void record(CoreController& c, const std::function<void(diagnostics::DiagnosticsRecorder&)>& change) {
    ASSERT_TRUE(diagnostics::update_recorder(*c.recorder, change));
  }

  // A snapshot a tester would have to write out by hand: a last dictation with its texts, an error
  // with its code, one hotkey press.
  static void record_a_dictation(CoreController& c) {
    record(c, [&](diagnostics::DiagnosticsRecorder& r) {
      r.record_partial("hel");
      r.record_final("hello there", c.logger);
      r.record_insert("Hello there.", c.logger);
      r.record_error_with_code("Whisper model not found (expected ggml-base.bin).", "whisper_missing_model", c.logger);
      r.record_hotkey_down(c.logger, *base::parse_rfc3339("2026-03-01T08:15:40.123Z"));
      r.record_level(0.25f);
      r.record_level(0.125f);
    });
  }

  // The parts of the text that differ from run to run, replaced by fixed words.
  std::string stable_text(DiagnosticsSnapshot snapshot) const {
    EXPECT_TRUE(base::parse_rfc3339(snapshot.timestamp).has_value()) << snapshot.timestamp;
    EXPECT_TRUE(snapshot.timestamp.ends_with("Z"));
    EXPECT_EQ(snapshot.timestamp.size(), std::string("2026-03-01T08:15:42.051Z").size());
    snapshot.timestamp = "<timestamp>";
    EXPECT_EQ(snapshot.log_path, log_path().string());
    snapshot.log_path = "<log path>";
    snapshot.engine.summary = "<engine summary>";
    return snapshot.to_json_text();
  }
};

TEST_F(DiagnosticsSnapshotTest, BuiltSnapshotMatchesTheGoldenWithNullsAndWithoutTheOptionalParts) {
  CoreController c = build(R"({"hud_size": "large", "cleanup_enabled": true, "cleanup_remove_fillers": true,
                               "active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})");
  backends_.permissions->set_status(platform::Permission::microphone, platform::PermissionStatus::authorized);
  record_a_dictation(c);

  const DiagnosticsSnapshot snapshot = c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(snapshot.engine.summary, c.qwen.diagnostics_summary());
  const std::string text = stable_text(snapshot);
  expect_golden(text, orvix::testing::fixtures_dir() / "status" / "controller_snapshot.json");
  EXPECT_EQ(keys_in_text_order(text), kBaseKeys);

  // The reply to the UI: the same 18 keys, absent optional members null, the four parts not even null.
  const Json reply = snapshot.to_json_value();
  EXPECT_EQ(reply.size(), 18u);
  for (const char* key : {"selfCheck", "sttCheck", "openclawIntegration", "action"}) EXPECT_FALSE(reply.contains(key));
  EXPECT_TRUE(reply["audioInput"]["preferredId"].is_null());
  EXPECT_TRUE(reply["hotkey"]["lastUp"].is_null());
  EXPECT_EQ(reply["hotkey"]["lastDown"], "2026-03-01T08:15:40.123Z");
  EXPECT_EQ(reply["hud"]["lastErrorCode"], "whisper_missing_model");
  // The texts of the app's own windows are never redacted: the HUD shows the live partial.
  c.logger.redact = true;
  EXPECT_EQ(c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).last_final, "hello there");
}

TEST_F(DiagnosticsSnapshotTest, GivenPartsFollowTheBaseKeysInTheirOrder) {
  CoreController c = build();
  diagnostics::DiagnosticsSelfCheck self_check;
  self_check.notes = {"Missing permissions"};
  diagnostics::DiagnosticsSTTCheck stt_check;
  stt_check.passed = true;
  const DiagnosticsSnapshot snapshot =
      c.build_diagnostics_snapshot(self_check, stt_check, Json{{"ok", false}, {"engineMode", "qwen"}},
                                   Json{{"type", "dictation-start"}, {"state", "idle"}});
  std::vector<std::string> keys = kBaseKeys;
  keys.insert(keys.end(), {"selfCheck", "sttCheck", "openclawIntegration", "action"});
  const std::string text = snapshot.to_json_text();
  EXPECT_EQ(keys_in_text_order(text), keys);
  // Given JSON values keep ascending keys.
  EXPECT_NE(text.find("\"action\": {\n    \"state\": \"idle\",\n    \"type\": \"dictation-start\"\n  }"), std::string::npos)
      << text;
}

TEST_F(DiagnosticsSnapshotTest, WarmUpShowsOnlyWhileIdleWithAQueuedStart) {
  CoreController c = build(R"({"active_stt_model_id": "qwen3-asr-0.6b", "stt_provider": "qwen"})");
  EXPECT_FALSE(c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).hud.warmup_active);

  **c.pending_start->lock() = PendingDictationStart{DictationSessionSource::Manual, settings::SttProvider::Qwen};
  auto hud = c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).hud;
  EXPECT_TRUE(hud.warmup_active);
  EXPECT_EQ(hud.warmup_message, "Warming up Qwen3 ASR (MLX)…");

  **c.state->lock() = AppState::Processing;
  hud = c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).hud;
  EXPECT_FALSE(hud.warmup_active);
  EXPECT_EQ(hud.warmup_message, "");
}

TEST_F(DiagnosticsSnapshotTest, HotkeyModeFollowsTheHoldSwitchOnly) {
  CoreController c = build();
  settings::set_hold_hotkey_enabled(c.settings, false);
  settings::set_toggle_hotkey_enabled(c.settings, true);
  EXPECT_EQ(c.hotkey_manager_mode(), "off");
  EXPECT_EQ(c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).hotkey.mode, "off");
  settings::set_hold_hotkey_enabled(c.settings, true);
  EXPECT_EQ(c.hotkey_manager_mode(), "hold");
}

TEST_F(DiagnosticsSnapshotTest, WithoutAnOsVersionTheSnapshotSaysUnknown) {
  backends_.system_info->set_os_version(std::nullopt);
  CoreController c = build();
  EXPECT_EQ(c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).os_version, "unknown");
  EXPECT_EQ(os_version(platform::Platform{}), "unknown");
}

// --- The report ---

DiagnosticsSnapshot report_snapshot() {
  DiagnosticsSnapshot s;
  s.app_version = "1.2.31";
  s.os_version = "Debian GNU/Linux 12 (bookworm)";
  s.state = "idle";
  s.permissions = {true, false, true};
  s.hotkey.mode = "hold";
  s.engine = {"Whisper (Local)", "Whisper Base", "Available: Yes | Lang: auto"};
  s.cleanup = "Off";
  s.log_path = "/home/u/Library/Logs/Orvix/orvix.log";
  return s;
}

TEST(DiagnosticsReport, HasSixteenLinesWhenNoOptionalLineApplies) {
  const std::string report = diagnostics_report(report_snapshot());
  EXPECT_FALSE(report.ends_with("\n"));
  EXPECT_EQ(lines_of(report),
            (std::vector<std::string>{
                "Orvix Diagnostics Report",
                "App Version: 1.2.31 (-)",
                "OS: Debian GNU/Linux 12 (bookworm)",
                "State: idle",
                "Permissions: Mic:OK | AX:No | Input:OK",
                "Audio Input: preferred=None active=None backend=unknown fallback=false voice_processing=false",
                "Hotkey: Inactive | Healthy: No | Listener Started: No | Mode: hold",
                "Engine: Whisper (Local) | Model: Whisper Base",
                "Transcription: Available: Yes | Lang: auto",
                "Cleanup: Off",
                "Last Partial: ",
                "Last Final: ",
                "Last Insert: ",
                "Mic Level: last=0.00 peak=0.00",
                "Last Error: ",
                "Log Path: /home/u/Library/Logs/Orvix/orvix.log",
            }));
}

TEST(DiagnosticsReport, OptionalLinesAndQuotedDeviceNames) {
  struct Case {
    const char* name;
    std::function<void(DiagnosticsSnapshot&)> change;
    std::vector<std::string> expected_lines;  // lines that must be there
    std::vector<std::string> absent_prefixes;
  };
  const std::vector<Case> cases = {
      {"risk reason given",
       [](auto& s) {
         s.audio_input.risk = "virtual";
         s.audio_input.risk_reason = "name suggests a loopback device";
       },
       {"Audio Input Risk: virtual (name suggests a loopback device)"},
       {}},
      {"risk without a reason", [](auto& s) { s.audio_input.risk = "virtual"; }, {}, {"Audio Input Risk:"}},
      {"device names quoted",
       [](auto& s) {
         s.audio_input.preferred_name = "Studio \"A\" \\ mic";
         s.audio_input.active_device_name = "Tab\there\x01";
         s.audio_input.backend = "hal_input";
         s.audio_input.used_fallback = true;
         s.audio_input.voice_processing_active = true;
       },
       {R"(Audio Input: preferred=Some("Studio \"A\" \\ mic") active=Some("Tab\there\u{1}") backend=hal_input fallback=true voice_processing=true)"},
       {}},
      {"hotkey error present but empty", [](auto& s) { s.hotkey.error = ""; }, {}, {"Hotkey Error:"}},
      {"hotkey error and instants",
       [](auto& s) {
         s.hotkey.active = true;
         s.hotkey.healthy = true;
         s.hotkey.listener_started = true;
         s.hotkey.error = "Hotkey listener state unavailable.";
         s.hotkey.last_raw_event_at = "2026-03-01T08:15:41.000Z";
         s.hotkey.last_callback_at = "2026-03-01T08:15:41.500Z";
       },
       {"Hotkey: Configured | Healthy: Yes | Listener Started: Yes | Mode: hold",
        "Hotkey Error: Hotkey listener state unavailable.", "Hotkey Last Raw Event: 2026-03-01T08:15:41.000Z",
        "Hotkey Last Callback: 2026-03-01T08:15:41.500Z"},
       {}},
      {"levels with two decimals",
       [](auto& s) {
         s.mic_level = 0.125f;
         s.mic_peak = 1.0f;
       },
       {"Mic Level: last=0.12 peak=1.00"},
       {}},
  };
  for (const Case& c : cases) {
    DiagnosticsSnapshot s = report_snapshot();
    c.change(s);
    const std::vector<std::string> lines = lines_of(diagnostics_report(s));
    for (const auto& line : c.expected_lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": " << line;
    }
    for (const auto& prefix : c.absent_prefixes) {
      for (const auto& line : lines) EXPECT_FALSE(line.starts_with(prefix)) << c.name << ": " << line;
    }
  }
  // The optional lines stand where they belong.
  DiagnosticsSnapshot s = report_snapshot();
  cases[0].change(s);
  cases[4].change(s);
  const auto lines = lines_of(diagnostics_report(s));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_TRUE(lines[6].starts_with("Audio Input Risk:"));
  EXPECT_TRUE(lines[7].starts_with("Hotkey: "));
  EXPECT_TRUE(lines[8].starts_with("Hotkey Error:"));
  EXPECT_TRUE(lines[9].starts_with("Hotkey Last Raw Event:"));
  EXPECT_TRUE(lines[10].starts_with("Hotkey Last Callback:"));
  EXPECT_TRUE(lines[11].starts_with("Engine:"));
}

TEST_F(DiagnosticsSnapshotTest, CopyPutsTheReportOnTheClipboardWithTranscriptsAsTheRedactionSwitchSays) {
  CoreController c = build();
  record_a_dictation(c);

  c.copy_diagnostics();
  auto copied = backends_.pasteboard->text();
  ASSERT_TRUE(copied.has_value());
  auto lines = lines_of(*copied);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "Orvix Diagnostics Report");
  EXPECT_EQ(lines[1], "App Version: 1.2.31 (-)");
  EXPECT_EQ(lines[2], "OS: Debian GNU/Linux 12 (bookworm)");
  EXPECT_NE(copied->find("\nLast Partial: hel\nLast Final: hello there\nLast Insert: Hello there.\n"), std::string::npos);
  EXPECT_NE(copied->find("\nMic Level: last=0.12 peak=0.25\n"), std::string::npos);
  EXPECT_TRUE(copied->ends_with("\nLog Path: " + log_path().string()));

  c.logger.redact = true;
  c.copy_diagnostics();
  copied = backends_.pasteboard->text();
  ASSERT_TRUE(copied.has_value());
  EXPECT_NE(copied->find("\nLast Partial: [redacted, chars=3]\nLast Final: [redacted, chars=11]\n"
                         "Last Insert: [redacted, chars=12]\n"),
            std::string::npos)
      << *copied;
  EXPECT_EQ(copied->find("hello there"), std::string::npos);
  EXPECT_EQ(copied->find("Hello there."), std::string::npos);
}

TEST_F(DiagnosticsSnapshotTest, CopyWithoutAClipboardStillAnswersTrue) {
  CoreController c = build();
  backends_.pasteboard->set_write_failure(platform::PasteboardError{platform::PasteboardError::Stage::open, "no display"});
  auto request = CoreRequest::parse("copy_diagnostics", Json::object());
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(c.dispatch(*request), Json(true));
  EXPECT_FALSE(backends_.pasteboard->text().has_value());

  c.app.pasteboard = nullptr;
  EXPECT_EQ(c.dispatch(*request), Json(true));
}

TEST(DiagnosticsRedaction, OnlyTheTranscriptTextsAndOnlyWhenNotEmpty) {
  DiagnosticsSnapshot s = report_snapshot();
  s.last_partial = "";
  s.last_final = "대한민국";
  s.last_insert = "hi";
  s.last_error = "Whisper model not found";
  const DiagnosticsSnapshot redacted = redact_transcripts(s);
  EXPECT_EQ(redacted.last_partial, "");
  EXPECT_EQ(redacted.last_final, "[redacted, chars=4]");
  EXPECT_EQ(redacted.last_insert, "[redacted, chars=2]");
  EXPECT_EQ(redacted.last_error, "Whisper model not found");
}

TEST_F(DiagnosticsSnapshotTest, WriteSnapshotCreatesThePrivateFolderAndAPrivateFile) {
  CoreController c = build();
  const auto dir = diagnostics::support_dir();
  std::filesystem::remove_all(dir);
  const DiagnosticsSnapshot snapshot = c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(write_snapshot(snapshot).has_value());
  const auto file = dir / "diagnostics.json";
  EXPECT_EQ(orvix::testing::read_text(file), snapshot.to_json_text());
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A folder in the way of the file: the error text, and no file.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "inside");
  EXPECT_FALSE(write_snapshot(snapshot).has_value());
}

}  // namespace
}  // namespace orvix::core::controller::testing
