// A dictation through the controller with the Parakeet provider selected: the headless
// microphone plays a tone, the Parakeet engine runs the stand-in recogniser, and its final reaches
// the controller through the engine-event channel and the real pump.
#include <gtest/gtest.h>

#include <thread>

#include "base/json_text.h"
#include "core/audio_capture.h"
#include "controller_fixture.h"
#include "core/controller/dictation.h"
#include "core/core_state.h"
#include "core/speech/parakeet_fixture.h"
#include "platform/headless/headless_audio_input.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;

// The engine-event pump on a thread of its own, as the core state runs it; closing the channel
// ends it.
class Pump {
 public:
  Pump(EngineEventSender channel, const SharedController& controller)
      : channel_(std::move(channel)), thread_([channel = channel_, controller] { run_engine_event_pump(*channel, controller); }) {}
  ~Pump() {
    channel_->close();
    thread_.join();
  }
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

 private:
  EngineEventSender channel_;
  std::thread thread_;
};

class ParakeetDictationTest : public ControllerFixture {
 protected:
  TempDir work_;
  orvix::testing::ParakeetStandIn stand_in_{work_.path()};
  std::shared_ptr<platform::HeadlessAudioInput> input_ = std::make_shared<platform::HeadlessAudioInput>();

  void SetUp() override {
    input_->set_devices({platform::RawInputDevice{7, "Desk Mic", 1}});
    input_->set_default_input_device(7);
    audio_capture::set_audio_input(input_);
  }
  void TearDown() override { audio_capture::set_audio_input(nullptr); }

  std::string settings_for(const std::string& model_id, const std::filesystem::path& model_dir) const {
    return Json{{"stt_provider", "parakeet"},
                {"active_stt_model_id", model_id},
                {"parakeet_model_id", model_id},
                {"parakeet_model_path", model_dir.string()},
                {"parakeet_binary_path", orvix::testing::sherpa_standin().string()}}
        .dump();
  }
};

TEST_F(ParakeetDictationTest, TheFinalOfAParakeetDictationReachesTheController) {
  struct Case {
    const char* model_id;
    std::filesystem::path model_dir;
    const char* text;
  };
  const Case cases[] = {
      {orvix::testing::kParakeetV3, stand_in_.transducer, "dictated through the transducer"},
      {orvix::testing::kSenseVoice, stand_in_.sense_voice, "dictated through sense voice"},
  };
  const std::filesystem::path tone = work_ / "tone.wav";
  orvix::testing::write_tone_wav(tone, 0.4, 0.3);
  // The recogniser runs longer than the fixture's short watchdog allows.
  ControllerTimings timings = short_timings();
  timings.processing_watchdog = std::chrono::minutes(5);
  size_t played = 0;
  for (const Case& c : cases) {
    ScopedEnv text_env("SHERPA_STANDIN_TEXT", c.text);
    auto shared = build_shared(settings_for(c.model_id, c.model_dir), timings);
    const Pump pump((**shared->lock()).engine_events, shared);

    ASSERT_TRUE(input_->play_wav(platform::WavPlayback{tone, 0.0, 320, false}).has_value());
    {
      auto held = shared->lock();
      start_listening(**held);
      ASSERT_EQ((**held).current_state(), AppState::Listening) << log_text();
    }
    ASSERT_TRUE(input_->wait_for_completed_playbacks(++played, 60s));
    // The stop decision reads the meter, which samples the capture on its own period.
    ASSERT_TRUE(eventually(
        [&] {
          auto held = shared->lock();
          return (**held).activity->snapshot().session_peak > 0.0f;
        },
        60s));
    {
      auto held = shared->lock();
      stop_listening(**held);
      EXPECT_EQ((**held).current_state(), AppState::Processing) << log_text();
    }
    EXPECT_TRUE(eventually(
        [&] {
          auto held = shared->lock();
          return (**held).current_state() == AppState::Idle;
        },
        60s));
    {
      auto held = shared->lock();
      const auto record = diagnostics::copy_recorder(*(**held).recorder);
      EXPECT_EQ(record.last_final, c.text) << c.model_id;
      EXPECT_EQ(record.last_error, "") << c.model_id;
    }
  }
}

}  // namespace
}  // namespace orvix::core::controller::testing
