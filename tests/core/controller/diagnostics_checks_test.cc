// The self-check and the speech-to-text check: the text normalisation and pass rules, checks over
// scripted programs and the headless microphone, the real whisper-cli over the spoken built-in
// recordings, and a request answered while a check transcribes.
#include "core/controller/diagnostics_checks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics_fixture.h"

namespace orvix::core::controller::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;

// --- Normalisation and the pass rules ---

TEST(NormalizeSttText, KeepsLettersDigitsAndNonAsciiDropsTheRest) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  const std::vector<Case> cases = {
      {"Hello, world!", "helloworld"},
      {" hello world. ", "helloworld"},
      {"대한민국", "대한민국"},
      {"대한민국입니다.", "대한민국입니다"},
      {"\u3000Tab\there\u00a0and\u2028line\u0085", "tabhereandline"},
      {"a\u200ab\u202fc\u205fd\u1680e", "abcde"},
      {"It's 10:30 — 「終わり」。…", "its1030—「終わり」。…"},
      {"ÀÉÎ ẞ İ", "àéîßi̇"},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x01\x7f", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_stt_text(c.text), c.normalized) << c.text;
}

TEST(SttTranscriptPasses, ContainmentThenMinimumBytesThenAnyText) {
  struct Case {
    const char* name;
    std::string expected;
    std::optional<int32_t> min_length;
    std::string transcript;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"same words", "Hello, world!", std::nullopt, " hello world. ", true},
      {"contained", "대한민국", std::nullopt, "대한민국입니다.", true},
      {"not contained", "hello", std::nullopt, "yellow", false},
      {"expected wins over the minimum", "hello", 1, "goodbye", false},
      {"two Hangul syllables are six bytes", "...", 6, "안녕", true},
      {"too short", "", 7, "안녕", false},
      {"no rule but some text", "", std::nullopt, "anything", true},
      {"no rule and no text", "", std::nullopt, " . ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stt_transcript_passes(normalize_stt_text(c.expected), c.min_length, normalize_stt_text(c.transcript)), c.ok)
        << c.name;
  }
}

// --- Checks over the headless platform ---

class DiagnosticsChecksTest : public DiagnosticsFixture {
 protected:
  void grant_all() {
    for (auto permission : {platform::Permission::microphone, platform::Permission::accessibility,
                            platform::Permission::input_monitoring}) {
      backends_.permissions->set_status(permission, platform::PermissionStatus::authorized);
    }
  }
};

TEST_F(DiagnosticsChecksTest, SelfCheckWithEverythingInPlaceHasNoNotes) {
  auto shared = build_with_stand_in();
  grant_all();
  auto check = run_self_check(shared);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_TRUE(check->permissions_ok);
  EXPECT_TRUE(check->engine_available);
  EXPECT_FALSE(check->hotkey_active);  // no listener runs here; it adds no note
  EXPECT_TRUE(check->microphone_ready);
  EXPECT_TRUE(check->injection_ok);
  EXPECT_EQ(check->notes, std::vector<std::string>{});
  EXPECT_GE(check->duration_ms, 200u);
  EXPECT_LE(check->started_at, check->finished_at);
}

TEST_F(DiagnosticsChecksTest, SelfCheckNotesEachFailedItemInOrderAndAsksNoFurtherPermission) {
  audio_capture::set_audio_input(std::make_shared<platform::HeadlessAudioInput>());  // no device
  auto shared = build_with_whisper(home_.path() / "missing-whisper-cli", home_.path() / "missing.bin");
  backends_.permissions->set_status(platform::Permission::microphone, platform::PermissionStatus::denied);
  backends_.permissions->set_status(platform::Permission::accessibility, platform::PermissionStatus::authorized);
  backends_.permissions->set_status(platform::Permission::input_monitoring, platform::PermissionStatus::authorized);

  auto guard = shared->lock();
  ASSERT_TRUE(guard.has_value());
  const diagnostics::DiagnosticsSelfCheck check = (*guard)->perform_self_check();
  EXPECT_FALSE(check.permissions_ok);
  EXPECT_FALSE(check.engine_available);
  EXPECT_FALSE(check.microphone_ready);
  EXPECT_TRUE(check.injection_ok);
  EXPECT_EQ(check.notes, (std::vector<std::string>{"Missing permissions", "Transcription engine not available",
                                                    "Microphone monitor failed"}));
}

TEST(CheckMicrophoneReady, OnlyALevelAboveZeroCounts) {
  base::Guarded<bool> seen(false);
  for (float level : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) check_microphone_ready(seen, level);
  EXPECT_FALSE(**seen.lock());
  check_microphone_ready(seen, 1e-8f);
  EXPECT_TRUE(**seen.lock());
}

TEST_F(DiagnosticsChecksTest, MissingAudioFailsItsCaseAndTheOthersStillRun) {
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "Present.");
  auto shared = build_with_stand_in();
  // One case with its audio, one without.
  fs::create_directories(resources_root() / "Diagnostics" / "Audio");
  orvix::testing::write_text(resources_root() / "Diagnostics" / "Audio" / "present.wav", "RIFF");
  orvix::testing::write_text(resources_root() / "Diagnostics" / "manifest.json", R"([
    {"id": "gone", "languageCode": "en", "localeIdentifier": "en-US", "expected": "gone",
     "audioFileName": "gone.wav", "audioSubdirectory": "Diagnostics/Audio"},
    {"id": "present", "languageCode": "en", "localeIdentifier": "en-GB", "expected": "Present!",
     "audioFileName": "present.wav", "audioSubdirectory": "Diagnostics/Audio", "tier": "short"}
  ])");
  auto check = run_stt_check(shared);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->notes, std::vector<std::string>{"Whisper (Local) STT check"});
  EXPECT_FALSE(check->passed);
  ASSERT_EQ(check->results.size(), 2u);
  const auto& gone = check->results[0];
  EXPECT_EQ(gone.id, "gone");
  EXPECT_EQ(gone.engine, "Whisper (Local)");
  EXPECT_EQ(gone.audio_file, "gone.wav");
  EXPECT_EQ(gone.transcript, "");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, std::optional<std::string>("Audio file not found"));
  const auto& present = check->results[1];
  EXPECT_EQ(present.transcript, "Present.");
  EXPECT_EQ(present.normalized_expected, "present");
  EXPECT_EQ(present.normalized_transcript, "present");
  EXPECT_EQ(present.locale, "en-GB");
  EXPECT_EQ(present.tier, std::optional<std::string>("short"));
  EXPECT_TRUE(present.ok);
  EXPECT_EQ(present.error, std::nullopt);
}

TEST_F(DiagnosticsChecksTest, AnEngineFailureIsTheCaseError) {
  auto shared = build_with_stand_in();
  fs::remove(stand_in_model());  // the model goes away after start
  install_bundle_diagnostics();
  auto check = run_stt_check(shared);
  ASSERT_TRUE(check.has_value());
  ASSERT_EQ(check->results.size(), 2u);
  for (const auto& result : check->results) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::optional<std::string>("Whisper model not found")) << result.id;
  }
}

TEST_F(DiagnosticsChecksTest, TheRealWhisperCliTranscribesTheSpokenBuiltInRecordings) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = home_.path() / "scripted.bin";
  // The scripted decoder says this whatever it hears; everything else is the real program.
  orvix::testing::make_scripted_model(model, "Hello, 대한민국입니다.", "0.5");
  auto shared = build_with_whisper(orvix::testing::real_whisper_cli(), model);
  install_bundle_diagnostics();

  auto check = run_stt_check(shared);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->notes, std::vector<std::string>{"Whisper (Local) STT check"});
  ASSERT_EQ(check->results.size(), 2u);  // the long case only with ORVIX_STT_INCLUDE_LONG=1
  const auto& en = check->results[0];
  EXPECT_EQ(en.id, "en_hello");
  EXPECT_EQ(en.audio_file, "en_hello.wav");
  EXPECT_EQ(en.error, std::nullopt);
  EXPECT_EQ(normalize_stt_text(en.transcript), "hello대한민국입니다") << en.transcript;
  EXPECT_EQ(en.normalized_transcript, "hello대한민국입니다");
  EXPECT_TRUE(en.ok);
  const auto& ko = check->results[1];
  EXPECT_EQ(ko.id, "ko_dae-han-min-guk");
  EXPECT_EQ(ko.locale, "ko-KR");
  EXPECT_EQ(ko.expected, "대한민국");
  EXPECT_EQ(ko.error, std::nullopt);
  EXPECT_EQ(ko.normalized_transcript, "hello대한민국입니다") << ko.transcript;
  EXPECT_TRUE(ko.ok);
  EXPECT_TRUE(check->passed);

  // The same check with the mutex held throughout reports the same.
  auto guard = shared->lock();
  ASSERT_TRUE(guard.has_value());
  const auto held = (*guard)->perform_stt_check();
  ASSERT_EQ(held.results.size(), 2u);
  EXPECT_EQ(held.results[0].transcript, en.transcript);
  EXPECT_TRUE(held.passed);
}

TEST_F(DiagnosticsChecksTest, RequestsAreAnsweredWhileACheckTranscribes) {
  auto shared = build_with_stand_in();
  install_bundle_diagnostics();
  const fs::path gate = home_.path() / "gate";
  ScopedEnv gate_env("WHISPER_STANDIN_GATE", gate.string());
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", " hello.");

  auto check = std::async(std::launch::async, [shared] { return run_stt_check(shared); });
  ASSERT_TRUE(eventually([&] { return fs::exists(gate.string() + ".started"); }, 20s));

  // The first case is being transcribed: the UI's requests still get through the router.
  auto reply = std::async(std::launch::async, [this] { return request("get_diagnostics_snapshot", Json::object()); });
  const bool answered = reply.wait_for(60s) == std::future_status::ready;
  orvix::testing::write_text(gate.string() + ".release", "");
  ASSERT_TRUE(answered) << "the request waited for the transcription";
  auto snapshot = reply.get();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ((*snapshot)["state"], "idle");
  EXPECT_EQ(check.wait_for(60s), std::future_status::ready);

  auto result = check.get();
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->results.size(), 2u);
  EXPECT_EQ(result->results[0].transcript, "hello.");
  EXPECT_TRUE(result->results[0].ok);
}

TEST_F(DiagnosticsChecksTest, APoisonedControllerStopsTheCheckBeforeItStarts) {
  auto shared = build_with_stand_in();
  orvix::core::testing::poison(*shared);
  EXPECT_EQ(run_stt_check(shared).error(), "Lock poisoned");
  EXPECT_EQ(run_self_check(shared).error(), "Lock poisoned");
}

}  // namespace
}  // namespace orvix::core::controller::testing
