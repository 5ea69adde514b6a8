// A whole dictation in the headless shell: the core state as start-up builds it, the headless
// microphone playing spoken audio, the real whisper-cli with a scripted model, the requests from
// the main window, and the text arriving in the recording key tap, the pasteboard and the history
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/codex_app_server/standin_fixture.h"
#include "core/controller/insertion_fixture.h"
#include "core/core_state.h"
#include "core/history.h"
#include "core/speech/speech_fixtures.h"

namespace orvix::core::controller {
namespace {

using testing::InsertionFixture;
using testing::eventually;
using testing::kEditor;
using Json = base::Json;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class DictationPipelineTest : public InsertionFixture {
 protected:
  void SetUp() override { start(); }

  // The core state as start-up builds it, over settings with the given members added (JSON members
  // without the braces).
  void start(const std::string& extra_settings = "") {
    REQUIRE_REAL_WHISPER_CLI();
    const auto model = home_.path() / "scripted.bin";
    speech_ = home_.path() / "speech.wav";
    ::orvix::testing::make_scripted_model(model, "push it to git hub", "1.0");
    ::orvix::testing::make_speech_wav(speech_, "Push it to GitHub.");
    orvix::testing::write_text(
        settings_path(),
        fmt::format(R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_path": "{}",)"
                    R"( "whisper_binary_path": "{}", "whisper_language_code": "en", "dictionary_preset": "developer",)"
                    R"( "dictionary_enabled": true, "cleanup_enabled": true{}}})",
                    model.string(), ::orvix::testing::real_whisper_cli().string(),
                    extra_settings.empty() ? "" : ", " + extra_settings));

    CoreStateOptions options;
    options.settings_path = settings_path();
    options.logger = diagnostics::DiagnosticsLogger{log_path(), false};
    options.controller.timings = testing::short_timings();
    options.controller.timings.processing_watchdog = 120s;  // the real program takes its time
    // The assistant stand-in's interpreter may take seconds to start on a busy machine.
    options.codex_limits.start = 120s;
    auto sink = std::make_shared<analytics::RecordingAnalyticsSink>();
    sinks_.push_back(sink);
    options.controller.analytics_sink_factory = [sink](const std::string&) { return sink; };
    capture_events();
    auto state = CoreState::spawn(app(), std::move(options));
    ASSERT_TRUE(state.has_value()) << state.error();
    state_ = std::move(*state);
  }

  std::string request_state(std::string_view method) {
    auto reply = state_.request(RequestCaller::MainWindowUi, method, Json::object());
    EXPECT_TRUE(reply.has_value()) << method << ": " << (reply ? "" : reply.error());
    return reply && reply->is_string() ? reply->get<std::string>() : std::string();
  }

  // One dictation of the spoken file, from the start request until the worker's last event.
  void dictate() {
    const size_t partials = captured_events_of("partial").size();
    const size_t played = backends_.audio_input->completed_playbacks();
    ASSERT_TRUE(backends_.audio_input->play_wav(platform::WavPlayback{speech_, 1.0, 320, true}).has_value());
    EXPECT_EQ(request_state("start_dictation"), "listening");
    ASSERT_TRUE(backends_.audio_input->wait_for_completed_playbacks(played + 1, 60s));
    std::this_thread::sleep_for(100ms);  // a little room after the words, as a speaker leaves
    EXPECT_EQ(request_state("stop_dictation"), "processing");
    ASSERT_TRUE(eventually([&] { return captured_events_of("partial").size() == partials + 1; }, 120s))
        << log_text();
  }

  std::vector<history::TranscriptionHistoryItem> history_file_items() const {
    const auto path = home_.path() / "Library" / "Application Support" / "Orvix" / history::kHistoryFileName;
    auto parsed = history::parse_history_file(orvix::testing::read_text(path));
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return parsed ? parsed->items : std::vector<history::TranscriptionHistoryItem>{};
  }

  // The hotkeys as the user presses them: key events on the headless key tap, each answered with
  // whether the tap swallowed it.
  std::optional<bool> key(platform::KeyEvent::Kind kind, const char* name) {
    platform::KeyEvent event;
    event.kind = kind;
    event.key_name = name;
    return backends_.key_tap->inject(event);
  }
  std::optional<bool> press(const char* name) { return key(platform::KeyEvent::Kind::key_press, name); }
  std::optional<bool> release(const char* name) { return key(platform::KeyEvent::Kind::key_release, name); }

  AppState current_state() {
    auto guard = state_.controller->lock();
    EXPECT_TRUE(guard.has_value());
    return guard ? (*guard)->current_state() : AppState::Idle;
  }

  // Plays the spoken file into the dictation that `begin` starts and ends it with `end` once the
  // words are through, then waits for the worker's last event.
  void dictate_with(const std::function<void()>& begin, const std::function<void()>& end) {
    const size_t partials = captured_events_of("partial").size();
    const size_t played = backends_.audio_input->completed_playbacks();
    ASSERT_TRUE(backends_.audio_input->play_wav(platform::WavPlayback{speech_, 1.0, 320, true}).has_value());
    begin();
    ASSERT_TRUE(eventually([&] { return current_state() == AppState::Listening; })) << log_text();
    ASSERT_TRUE(backends_.audio_input->wait_for_completed_playbacks(played + 1, 60s));
    std::this_thread::sleep_for(100ms);
    end();
    ASSERT_TRUE(eventually([&] { return captured_events_of("partial").size() == partials + 1; }, 120s))
        << log_text();
  }

  std::vector<std::string> hotkey_actions() const {
    std::vector<std::string> out;
    for (const auto& event : captured_events_of("hotkey")) out.push_back(event.value("action", ""));
    return out;
  }

  std::filesystem::path speech_;
  CoreState state_;
};

TEST_F(DictationPipelineTest, SpokenWordsAreTypedCleanedIntoTheFocusedFieldAndKeptInHistory) {
  dictate();
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_EQ(backends_.key_tap->typed_text(), "Push it to GitHub.");
  EXPECT_EQ(dictation_events(), (Lines{"state listening", "state processing", "final push it to git hub",
                                       "state idle", "partial "}));
  const auto items = history_file_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].inserted_text, "Push it to GitHub.");
  EXPECT_EQ(items[0].engine_kind, "whisperLocal");
  EXPECT_TRUE(items[0].insert_ok);
  EXPECT_EQ(items[0].target, (history::TranscriptionTarget{kEditor.pid, kEditor.bundle_id, kEditor.localized_name}));
  const auto inserted = tracked("Dictation Final Inserted");
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].at("insert_ok"), true);
  EXPECT_EQ(inserted[0].at("injection_mode"), "pid");
  EXPECT_EQ(inserted[0].at("char_count"), 18);

  // The same words with the focus on a button: they wait on the pasteboard instead.
  focus(kEditor.pid, "AXButton");
  backends_.key_tap->clear_record();
  dictate();
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(backends_.pasteboard->text(), "Push it to GitHub.");
  const auto fallback = captured_events_of("clipboard_fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["charCount"], 18);
  const auto both = history_file_items();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[1].insert_ok);
  EXPECT_EQ(tracked("Dictation Final Inserted").at(1).at("injection_mode"), "clipboard(noFocusedInput)");
}

TEST_F(DictationPipelineTest, ADamagedModelEndsTheDictationWithOneSentenceAndTheLogKeepsWhatWhisperPrinted) {
  // The file the settings name is still there, but it is no longer a model.
  orvix::testing::write_text(home_.path() / "scripted.bin", "this is not a whisper model");
  const size_t played = backends_.audio_input->completed_playbacks();
  ASSERT_TRUE(backends_.audio_input->play_wav(platform::WavPlayback{speech_, 1.0, 320, true}).has_value());
  EXPECT_EQ(request_state("start_dictation"), "listening");
  ASSERT_TRUE(backends_.audio_input->wait_for_completed_playbacks(played + 1, 60s));
  EXPECT_EQ(request_state("stop_dictation"), "processing");
  ASSERT_TRUE(eventually([&] { return !captured_events_of("error").empty(); }, 120s)) << log_text();

  const std::string sentence = "The model file could not be loaded: invalid model data.";
  const auto errors = captured_events_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"], sentence);
  EXPECT_EQ(current_state(), AppState::Idle);
  // The HUD shows the recorder's last error.
  {
    auto guard = state_.controller->lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(diagnostics::copy_recorder(*(*guard)->recorder).last_error, sentence);
  }
  EXPECT_EQ(tracked("Dictation Error").at(0).at("error_category"), "model");
  // What whisper-cli printed is in the log.
  const std::string log = log_text();
  const size_t failed = log.find("] whisper: whisper-cli failed (exit status ");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_NE(log.find("whisper_model_load: invalid model data (bad magic)\n", failed), std::string::npos) << log;
  EXPECT_NE(log.find("error: failed to initialize whisper context\n", failed), std::string::npos) << log;
  EXPECT_TRUE(typed().empty());
}

// --- Through the hotkeys ---

TEST_F(DictationPipelineTest, HoldingTheHoldHotkeyDictatesAndItsReleaseTypesTheText) {
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  dictate_with([&] { EXPECT_EQ(press("Function"), false); },  // Fn alone is never swallowed
               [&] { EXPECT_EQ(release("Function"), false); });
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_EQ(dictation_events(), (Lines{"state listening", "state processing", "final push it to git hub",
                                       "state idle", "partial "}));
  EXPECT_EQ(hotkey_actions(), (Lines{"down", "up"}));
  std::vector<bool> arming;
  for (const auto& event : captured_events_of("hud_arming")) arming.push_back(event["active"].get<bool>());
  EXPECT_EQ(arming, (std::vector<bool>{true, false}));
  EXPECT_EQ(history_file_items().size(), 1u);
  EXPECT_TRUE(logged("hotkey down"));
  EXPECT_TRUE(logged("hotkey up"));
}

TEST_F(DictationPipelineTest, TheToggleHotkeyStartsAndStopsADictation) {
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  // Fn + Space: the Space press and release are the hotkey's own.
  const auto toggle = [&] {
    EXPECT_EQ(press("Function"), false);
    EXPECT_EQ(press("Space"), true);
    EXPECT_EQ(release("Space"), true);
    EXPECT_EQ(release("Function"), false);
  };
  dictate_with(toggle, toggle);
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  const auto actions = hotkey_actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "toggle"), 2);
  EXPECT_EQ(history_file_items().size(), 1u);
}

TEST_F(DictationPipelineTest, ACapturedBindingIsKeptInTheSettingsFileAndDictatesFromThenOn) {
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  auto started = state_.request(RequestCaller::MainWindowUi, "start_hotkey_capture", Json{{"action", "hold"}});
  ASSERT_TRUE(started.has_value()) << started.error();
  // Each capture event reaches the UI from a thread of its own; the user sees "started" first.
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 1; }));
  EXPECT_EQ(press("ControlLeft"), true);  // capture takes every key
  EXPECT_EQ(press("KeyJ"), true);
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 2; }));
  EXPECT_EQ(captured_events_of("hotkey_capture").back()["status"], "captured");
  EXPECT_EQ(release("KeyJ"), false);
  EXPECT_EQ(release("ControlLeft"), false);

  auto committed = state_.request(RequestCaller::MainWindowUi, "commit_hotkey_capture", Json{{"action", "hold"}});
  ASSERT_TRUE(committed.has_value()) << committed.error();
  auto stored = base::parse_json_strict(orvix::testing::read_text(settings_path()));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ((*stored)["hotkeys"]["hold_binding"],
            (Json{{"key", "KeyJ"},
                  {"modifiers", {{"ctrl", true}, {"shift", false}, {"alt", false}, {"meta", false}, {"fn_key", false}}}}));
  EXPECT_TRUE(logged("hotkey capture committed action=hold key=KeyJ"));
  auto again = state_.request(RequestCaller::MainWindowUi, "commit_hotkey_capture", Json{{"action", "hold"}});
  EXPECT_EQ(again, std::unexpected(std::string("No captured hotkey to keep.")));

  dictate_with(
      [&] {
        EXPECT_EQ(press("ControlLeft"), false);
        EXPECT_EQ(press("KeyJ"), true);
      },
      [&] {
        EXPECT_EQ(release("KeyJ"), true);
        EXPECT_EQ(release("ControlLeft"), false);
      });
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
}

// The same dictation with the coding assistant's correction on, the stand-in program answering as
// the assistant.
class AiCorrectionPipelineTest : public DictationPipelineTest {
 protected:
  void SetUp() override {
    start(R"("cleanup_codex_enabled": true, "cleanup_fix_grammar": true, "cleanup_remove_fillers": true)");
  }
  void scenario(const Json& script) { orvix::testing::write_text(script_path(), script.dump()); }
  std::filesystem::path script_path() const { return home_.path() / "codex-scenario.json"; }
  std::filesystem::path record_path() const { return home_.path() / "codex-record.jsonl"; }
  // The prompt of every turn the stand-in was asked for.
  Lines turn_prompts() const {
    Lines prompts;
    const std::string record = orvix::testing::read_text(record_path());
    size_t start = 0;
    for (size_t end; (end = record.find('\n', start)) != std::string::npos; start = end + 1) {
      const Json event = Json::parse(record.substr(start, end - start));
      if (event["event"] != "received") continue;
      const Json message = Json::parse(event["text"].get<std::string>());
      if (message.value("method", "") == "turn/start") prompts.push_back(message["params"]["input"][0]["text"]);
    }
    return prompts;
  }

  ::orvix::testing::ScopedEnv binary_env_{"ORVIX_CODEX_BINARY",
                                          core::codex_app_server::testing::codex_standin().string()};
  ::orvix::testing::ScopedEnv codex_home_env_{"ORVIX_CODEX_HOME", (home_.path() / "codex-home").string()};
  ::orvix::testing::ScopedEnv script_env_{"CODEX_STANDIN_SCRIPT", script_path().string()};
  ::orvix::testing::ScopedEnv record_env_{"CODEX_STANDIN_RECORD", record_path().string()};
};

TEST_F(AiCorrectionPipelineTest, TheAssistantsCorrectionIsTyped) {
  scenario(Json{{"correctedText", "Please push it to GitHub."}});
  dictate();
  EXPECT_EQ(typed(), (Lines{R"(type "Please push it to GitHub." to 101)"}));
  EXPECT_EQ(dictation_events(), (Lines{"state listening", "state processing", "final push it to git hub",
                                       "state correcting", "state processing", "state idle", "partial "}));
  // It was given the words after the dictionary and before the local cleanup.
  // Smart punctuation is on by default.
  EXPECT_EQ(turn_prompts(), (Lines{"Edits: fix grammar and spelling, remove filler words, fix punctuation and spacing. "
                                   R"(Transcript JSON: "push it to GitHub")"}));
  EXPECT_NE(log_text().find("codex cleanup: completed model=GPT-5 effort=low service_tier=priority latency_ms="),
            std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find(" input_chars=17 output_chars=25"), std::string::npos) << log_text();
  EXPECT_EQ(history_file_items().at(0).inserted_text, "Please push it to GitHub.");
}

TEST_F(AiCorrectionPipelineTest, AnAssistantThatHangsLeavesTheLocalCleanupAfterItsTimeLimit) {
  scenario(Json{{"methods", {{"turn/start", Json::array({Json::array({Json{{"hang", true}}})})}}}});
  dictate();
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_NE(log_text().find("codex cleanup: Codex timed out waiting for turn/start. latency_ms="), std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find("; using local cleanup fallback"), std::string::npos);
}

}  // namespace
}  // namespace orvix::core::controller
