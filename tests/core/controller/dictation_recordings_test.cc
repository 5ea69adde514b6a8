// Every way a dictation ends leaves no recording behind, with the Whisper and the Parakeet engine
// over their stand-in recognisers: the headless microphone records into the test's own temp
// folder, so any file a dictation left there is seen.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/controller/dictation.h"
#include "core/speech/parakeet_fixture.h"
#include "dictation_fixture.h"
#include "support/test_support.h"

namespace orvix::core::controller::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

// What differs between the two engines: their settings and the stand-in's variables.
struct EngineSide {
  const char* name;
  const char* text_variable;
  const char* exit_variable;
  const char* sleep_variable;
};
const EngineSide kWhisper{"whisper", "WHISPER_STANDIN_TRANSCRIPT", "WHISPER_STANDIN_EXIT", "WHISPER_STANDIN_SLEEP"};
const EngineSide kParakeet{"parakeet", "SHERPA_STANDIN_TEXT", "SHERPA_STANDIN_EXIT", "SHERPA_STANDIN_SLEEP"};

class DictationRecordingsTest : public DictationFixture {
 protected:
  std::string settings_of(const EngineSide& side) {
    if (std::string(side.name) == "whisper") return standin_settings();
    return Json{{"stt_provider", "parakeet"},
                {"active_stt_model_id", orvix::testing::kParakeetV3},
                {"parakeet_model_id", orvix::testing::kParakeetV3},
                {"parakeet_model_path", parakeet_.transducer.string()},
                {"parakeet_binary_path", orvix::testing::sherpa_standin().string()},
                {"onboarding_completed", true}}
        .dump();
  }

  // Listening, with a recording on disk.
  void start(CoreController& c) {
    start_listening(c);
    ASSERT_EQ(c.current_state(), AppState::Listening) << log_text();
    ASSERT_FALSE(recordings().empty());
  }
  // Words loud enough for the engine, and counts that the activity gate takes for speech.
  void speak_words(CoreController& c, float amplitude = 0.5f) {
    speak(amplitude, 10);
    ASSERT_TRUE(eventually([&] { return c.activity->snapshot().frames >= 1; }));
    c.activity->reset();
    for (int i = 0; i < 60; ++i) c.activity->record_frame(0.05f, amplitude, 0.05f);
  }
  // Stopped for transcription: the recording is the engine's now.
  void stop_for_transcription(CoreController& c) {
    stop_listening(c);
    ASSERT_EQ(c.current_state(), AppState::Processing) << log_text();
  }

  // The recordings in the private folder of the test's temp folder.
  std::vector<std::string> recordings() const {
    std::vector<std::string> out;
    for (const std::string& name : temp_entries("orvix-")) {
      if (name.ends_with(".wav")) out.push_back(name);
    }
    return out;
  }

  // The recogniser processes of this test (their command line names its temp folder).
  std::vector<pid_t> recognisers() const {
    std::vector<pid_t> out;
    for (const auto& process : orvix::testing::processes_with_command_line(tmp_.path().string())) out.push_back(process.pid);
    return out;
  }

  orvix::testing::ParakeetStandIn parakeet_{work_.path()};
};

struct EndCase {
  const char* name;
  // Sets the stand-in up (its variables live until the case ends).
  std::function<std::vector<std::unique_ptr<ScopedEnv>>(const EngineSide&)> recogniser;
  // From a fresh controller to the end of the dictation.
  std::function<void(SharedController&)> end;
};

std::vector<std::unique_ptr<ScopedEnv>> with(std::initializer_list<std::pair<const char*, const char*>> values) {
  std::vector<std::unique_ptr<ScopedEnv>> out;
  for (const auto& [name, value] : values) out.push_back(std::make_unique<ScopedEnv>(name, value));
  return out;
}

TEST_F(DictationRecordingsTest, EveryWayADictationEndsRemovesItsRecording) {
  const auto words = [](const EngineSide& side) { return with({{side.text_variable, "push it to git hub"}}); };
  const auto slow = [](const EngineSide& side) {
    return with({{side.text_variable, "push it to git hub"}, {side.sleep_variable, "60"}});
  };
  const auto locked = [](SharedController& shared, const std::function<void(CoreController&)>& step) {
    auto guard = shared->lock();
    ASSERT_TRUE(guard.has_value());
    step(**guard);
  };
  const std::vector<EndCase> cases = {
      {"a press too short to hear anything", words,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           stop_listening(c);
           EXPECT_TRUE(c.low_audio_skipped->load());
         });
       }},
      {"quiet audio the activity gate skips", words,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak(0.01f, 20);
           stop_listening(c);
           EXPECT_EQ(c.current_state(), AppState::Idle);
         });
       }},
      {"a press ignored while the last one is transcribed, then a cancel", slow,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
           request_start_listening(c, DictationSessionSource::HotkeyHold);
           EXPECT_EQ(c.current_state(), AppState::Processing);
           c.cancel_active_engine(c.app);
         });
       }},
      {"an engine that fails",
       [](const EngineSide& side) { return with({{side.text_variable, "x"}, {side.exit_variable, "3"}}); },
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
           const auto event = this->next_engine_event(c, 30s);
           ASSERT_TRUE(event.has_value());
           EXPECT_EQ(event->kind, TranscriptionEvent::Kind::Error);
         });
       }},
      {"an engine killed by someone else", slow,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
         });
         std::vector<pid_t> running;
         ASSERT_TRUE(eventually([&] { return !(running = this->recognisers()).empty(); }, 20s));
         for (pid_t pid : running) ::kill(-pid, SIGKILL);  // its group: the stand-in's own sleep too
       }},
      {"the watchdog", slow,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           c.timings.processing_watchdog = 300ms;
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
         });
         ASSERT_TRUE(eventually([&] { return !this->events_of("error").empty(); }, 20s));
       }},
      {"a new dictation while the last one is still transcribed", slow,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
           c.set_state(AppState::Idle);  // as the watchdog leaves it
           this->start(c);
           stop_listening(c);
         });
       }},
      {"a filler the filters discard",
       [](const EngineSide& side) { return with({{side.text_variable, "Thank you."}}); },
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c, 0.01f);
           this->stop_for_transcription(c);
           ASSERT_TRUE(this->next_engine_event(c, 30s).has_value());
         });
       }},
      {"the controller going while it records", words,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
         });
         s.reset();
         // The shell still holds the handle it was given: a newer controller takes its place.
         auto replacement = this->build_shared(this->standin_settings());
       }},
      {"the app quitting while it transcribes", slow,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) {
           this->start(c);
           this->speak_words(c);
           this->stop_for_transcription(c);
         });
         ASSERT_TRUE(eventually([&] { return !this->recognisers().empty(); }, 20s));
         end_dictations_for_exit(s);
         EXPECT_TRUE(this->recordings().empty()) << "removed before the app ends";
         EXPECT_TRUE(eventually([&] { return this->recognisers().empty(); }, 5s)) << "the recogniser was stopped";
       }},
      {"the app quitting while it records", words,
       [&](SharedController& s) {
         locked(s, [&](CoreController& c) { this->start(c); });
         end_dictations_for_exit(s);
         EXPECT_TRUE(this->recordings().empty()) << "removed before the app ends";
       }},
  };
  for (const EngineSide& side : {kWhisper, kParakeet}) {
    for (const EndCase& row : cases) {
      SCOPED_TRACE(std::string(side.name) + ": " + row.name);
      const auto variables = row.recogniser(side);
      SharedController shared = build_shared(settings_of(side));
      row.end(shared);
      if (HasFatalFailure()) return;
      EXPECT_TRUE(eventually([&] { return recordings().empty(); }, 20s)) << ::testing::PrintToString(recordings());
      // Nothing of this case runs on into the next one.
      if (shared) {
        auto guard = shared->lock();
        if (guard) {
          (**guard).whisper.cancel((**guard).app);
          (**guard).parakeet.cancel((**guard).app);
        }
      }
      ASSERT_TRUE(eventually([&] { return recognisers().empty(); }, 20s));
    }
  }
}

}  // namespace
}  // namespace orvix::core::controller::testing
