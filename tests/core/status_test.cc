#include "core/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/json_text.h"
#include "support/test_support.h"

namespace orvix::core::diagnostics {
namespace {

using base::Json;
using orvix::testing::fixtures_dir;
using orvix::testing::read_text;

// Compares with a golden file; ORVIX_UPDATE_GOLDENS=1 rewrites the file instead (review the diff).
void expect_golden(const std::string& actual, const std::filesystem::path& golden) {
  if (const char* update = std::getenv("ORVIX_UPDATE_GOLDENS"); update != nullptr && std::string_view(update) == "1") {
    orvix::testing::write_text(golden, actual);
    return;
  }
  EXPECT_EQ(actual, orvix::testing::read_text(golden)) << golden;
}

DiagnosticsSnapshot minimal_snapshot() {
  DiagnosticsSnapshot s;
  s.timestamp = "2026-03-01T08:15:42.051Z";
  s.app_version = "0.1.0";
  s.os_version = "14.5";
  s.state = "idle";
  s.hud.size = "medium";
  s.permissions = {true, false, true};
  s.audio_input.risk = "unknown";
  s.hotkey.mode = "off";
  s.engine = {"Whisper (Local)", "ggml-base.en", "whisper-cli ready"};
  s.cleanup = "cleanup: off";
  s.log_path = "/home/u/Library/Logs/Orvix/orvix.log";
  return s;
}

DiagnosticsSnapshot full_snapshot() {
  DiagnosticsSnapshot s = minimal_snapshot();
  s.state = "listening";
  s.hud = {"large", true, true, "Warming up Whisper (Local)…", std::string("whisper_missing_model")};
  s.audio_input = {std::string("usb-1"), std::string("USB Mic"), std::string("usb-1"), std::string("USB Mic"),
                   true, std::string("preferred device unavailable"), "virtual", std::string("name suggests a loopback device"),
                   std::string("hal_input"), true, false};
  s.hotkey = {true, true, true, std::string("2026-03-01T08:00:00.000Z"), std::string("2026-03-01T08:15:00.000Z"),
              std::string("2026-03-01T08:15:41.000Z"), std::nullopt, "hold", std::string("2026-03-01T08:15:40.123Z"),
              std::nullopt, std::nullopt, std::string("listener \"stalled\"\n")};
  s.cleanup = "fillers: on, punctuation: off";
  s.last_partial = "hel";
  s.last_final = "hello";
  s.last_insert = "hello";
  s.mic_level = 0.1f;
  s.mic_peak = 0.25f;
  s.last_error = "Whisper model missing";
  DiagnosticsSelfCheck self;
  self.started_at = "2026-03-01T08:15:40.000Z";
  self.finished_at = "2026-03-01T08:15:41.500Z";
  self.duration_ms = 1500;
  self.permissions_ok = true;
  self.engine_available = true;
  self.hotkey_active = false;
  self.microphone_ready = true;
  self.injection_ok = false;
  self.notes = {"hotkey listener not active", "text insertion blocked"};
  s.self_check = self;
  DiagnosticsSTTCheck stt;
  stt.started_at = "2026-03-01T08:15:41.500Z";
  stt.finished_at = "2026-03-01T08:15:42.000Z";
  stt.duration_ms = 500;
  stt.passed = false;
  stt.notes = {};
  DiagnosticsSTTResult ko;
  ko.id = "ko_dae-han-min-guk";
  ko.engine = "Whisper (Local)";
  ko.locale = "ko-KR";
  ko.audio_file = "/app/Resources/Diagnostics/Audio/ko_dae-han-min-guk.wav";
  ko.expected = "대한민국";
  ko.min_normalized_length = -5;
  ko.tier = "long";
  ko.transcript = " 대한민국.";
  ko.normalized_expected = "대한민국";
  ko.normalized_transcript = "대한민국";
  ko.ok = true;
  ko.started_at = "2026-03-01T08:15:41.500Z";
  ko.finished_at = "2026-03-01T08:15:41.800Z";
  ko.duration_ms = 300;
  DiagnosticsSTTResult missing;
  missing.id = "en_hello";
  missing.engine = "Whisper (Local)";
  missing.locale = "en-US";
  missing.expected = "hello";
  missing.normalized_expected = "hello";
  missing.error = "Audio file not found";
  missing.started_at = "2026-03-01T08:15:41.800Z";
  missing.finished_at = "2026-03-01T08:15:41.800Z";
  stt.results = {ko, missing};
  s.stt_check = stt;
  s.openclaw_integration = Json{{"status", "configured"}, {"details", {{"z", 1}, {"a", 0.5}, {"list", {true, nullptr}}}}};
  s.action = Json{{"kind", "open_app"}, {"app", "Notes"}};
  return s;
}

std::vector<std::string> keys_in_text_order(const std::string& text) {
  auto parsed = base::parse_ordered_json_strict(text);
  EXPECT_TRUE(parsed.has_value());
  std::vector<std::string> out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Status, FullSnapshotMatchesBothGoldens) {
  const auto snapshot = full_snapshot();
  expect_golden(snapshot.to_json_text(), fixtures_dir() / "status" / "snapshot_full.json");
  expect_golden(base::to_pretty_json(snapshot.to_json_value()), fixtures_dir() / "status" / "snapshot_full_value.json");
}

TEST(Status, MinimalSnapshotMatchesGoldenAndLeavesOutTheFourOptionalParts) {
  const auto snapshot = minimal_snapshot();
  const std::string text = snapshot.to_json_text();
  expect_golden(text, fixtures_dir() / "status" / "snapshot_minimal.json");
  const Json value = snapshot.to_json_value();
  EXPECT_EQ(value.size(), 18u);
  const auto text_keys = keys_in_text_order(text);
  EXPECT_EQ(text_keys.size(), 18u);
  for (const char* key : {"selfCheck", "sttCheck", "openclawIntegration", "action"}) {
    EXPECT_FALSE(value.contains(key)) << key;
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(text_keys.front(), "timestamp");
  EXPECT_EQ(text_keys.back(), "logPath");
  EXPECT_EQ(value["build"], "-");
  for (const char* key : {"lastDown", "lastUp", "lastToggle", "lastListenerStartedAt", "error"}) {
    EXPECT_TRUE(value["hotkey"][key].is_null()) << key;
  }
  EXPECT_TRUE(value["hud"]["lastErrorCode"].is_null());
  EXPECT_TRUE(value["audioInput"]["backend"].is_null());
}

TEST(Status, KeyOrderDiffersBetweenTheForms) {
  const auto snapshot = full_snapshot();
  const std::string reply = base::to_compact_json(snapshot.to_json_value());
  EXPECT_TRUE(reply.starts_with(R"({"action":)")) << reply.substr(0, 40);
  EXPECT_LT(reply.find("\"action\""), reply.find("\"appVersion\""));
  EXPECT_TRUE(reply.ends_with(R"("timestamp":"2026-03-01T08:15:42.051Z"})"));
  const auto text_keys = keys_in_text_order(snapshot.to_json_text());
  EXPECT_EQ(text_keys, (std::vector<std::string>{
                           "timestamp", "appVersion", "build", "osVersion", "state", "hud", "permissions",
                           "audioInput", "hotkey", "engine", "cleanup", "lastPartial", "lastFinal", "lastInsert",
                           "micLevel", "micPeak", "lastError", "logPath", "selfCheck", "sttCheck",
                           "openclawIntegration", "action"}));
}

TEST(Status, LevelsUseTheirOwnNumberFormInEachForm) {
  auto snapshot = minimal_snapshot();
  snapshot.mic_level = 0.1f;
  snapshot.mic_peak = 0.25f;
  EXPECT_NE(snapshot.to_json_text().find("\"micLevel\": 0.1,\n  \"micPeak\": 0.25,"), std::string::npos);
  const std::string reply = base::to_compact_json(snapshot.to_json_value());
  EXPECT_NE(reply.find(R"("micLevel":0.10000000149011612,"micPeak":0.25)"), std::string::npos) << reply;

  snapshot.mic_level = std::numeric_limits<float>::quiet_NaN();
  snapshot.mic_peak = std::numeric_limits<float>::infinity();
  EXPECT_NE(snapshot.to_json_text().find("\"micLevel\": null,\n  \"micPeak\": null,"), std::string::npos);
  EXPECT_TRUE(snapshot.to_json_value()["micLevel"].is_null());
  EXPECT_TRUE(snapshot.to_json_value()["micPeak"].is_null());
}

TEST(Status, EmptyResultsAndAbsentCaseFieldsAreWrittenExplicitly) {
  auto snapshot = minimal_snapshot();
  DiagnosticsSTTCheck check;
  check.started_at = check.finished_at = "2026-03-01T08:15:42.051Z";
  snapshot.stt_check = check;
  const std::string text = snapshot.to_json_text();
  EXPECT_NE(text.find("    \"notes\": [],\n    \"results\": []\n  }\n}"), std::string::npos) << text;

  DiagnosticsSTTResult result;
  result.id = "en_hello";
  const Json value = result.to_json_value();
  for (const char* key : {"tier", "error", "minNormalizedLength"}) {
    ASSERT_TRUE(value.contains(key)) << key;
    EXPECT_TRUE(value[key].is_null()) << key;
  }
  const std::string result_text = result.to_json_text();
  EXPECT_NE(result_text.find("\"minNormalizedLength\": null,\n  \"tier\": null,"), std::string::npos);
  EXPECT_NE(result_text.find("\"error\": null,"), std::string::npos);
  result.min_normalized_length = -5;
  EXPECT_EQ(result.to_json_value()["minNormalizedLength"], -5);
  EXPECT_NE(result.to_json_text().find("\"minNormalizedLength\": -5,"), std::string::npos);
}

TEST(Status, TextFormReadsBackAsTheSameValues) {
  const auto snapshot = full_snapshot();
  auto parsed = base::parse_json_strict(snapshot.to_json_text());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  Json value = snapshot.to_json_value();
  // Only the levels differ: 32-bit shortest text against the widened 64-bit value.
  EXPECT_EQ((*parsed)["micLevel"].get<double>(), 0.1);
  parsed->erase("micLevel");
  value.erase("micLevel");
  EXPECT_EQ(*parsed, value);
  EXPECT_NE(snapshot.to_json_text().find("\"expected\": \"대한민국\""), std::string::npos);
}

}  // namespace
}  // namespace orvix::core::diagnostics
