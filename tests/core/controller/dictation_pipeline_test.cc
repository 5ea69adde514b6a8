// A whole dictation in the headless shell: the core state as start-up builds it, the headless
// microphone playing spoken audio, the real whisper-cli with a scripted model, the requests from
// the main window, and the text arriving in the recording key tap, the pasteboard and the history
// file.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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
  void SetUp() override {
    REQUIRE_REAL_WHISPER_CLI();
    const auto model = home_.path() / "scripted.bin";
    speech_ = home_.path() / "speech.wav";
    ::orvix::testing::make_scripted_model(model, "push it to git hub", "1.0");
    ::orvix::testing::make_speech_wav(speech_, "Push it to GitHub.");
    orvix::testing::write_text(
        settings_path(),
        fmt::format(R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_path": "{}",)"
                    R"( "whisper_binary_path": "{}", "whisper_language_code": "en", "dictionary_preset": "developer",)"
                    R"( "dictionary_enabled": true, "cleanup_enabled": true}})",
                    model.string(), ::orvix::testing::real_whisper_cli().string()));

    CoreStateOptions options;
    options.settings_path = settings_path();
    options.logger = diagnostics::DiagnosticsLogger{log_path(), false};
    options.controller.timings = testing::short_timings();
    options.controller.timings.processing_watchdog = 120s;  // the real program takes its time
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

}  // namespace
}  // namespace orvix::core::controller
