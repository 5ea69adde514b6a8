#include "core/controller/mic_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/audio_capture.h"
#include "core/controller/controller_fixture.h"

namespace orvix::core::controller {
namespace {

using platform::RawInputDevice;
using testing::ControllerFixture;
using testing::eventually;
using Json = base::Json;

TEST(MicLevelPayload, WidensFiniteValuesAndWritesOthersAsIntegerZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(mic_level_payload(0.5f, 0.75f).dump(), R"({"level":0.5,"peak":0.75})");
  // No clamping here.
  EXPECT_EQ(mic_level_payload(1.5f, -0.25f).dump(), R"({"level":1.5,"peak":-0.25})");
  EXPECT_EQ(mic_level_payload(nan, inf).dump(), R"({"level":0,"peak":0})");
  EXPECT_EQ(mic_level_payload(-inf, 0.0f).dump(), R"({"level":0,"peak":0.0})");
}

class MicMonitorTest : public ControllerFixture {
 protected:
  MicMonitorTest() {
    backends_.audio_input->set_devices({RawInputDevice{7, "USB Mic", 1}});
    backends_.audio_input->set_default_input_device(7);
    audio_capture::set_audio_input(backends_.audio_input);
  }
  ~MicMonitorTest() override { audio_capture::set_audio_input(nullptr); }

  // One block at the amplitude, and the first "mic_level" event after it that shows it.
  std::optional<Json> level_event_after(float amplitude) {
    std::vector<float> block(320, amplitude);
    const size_t seen = events_of("mic_level").size();
    if (backends_.audio_input->push_samples(block) != 1u) return std::nullopt;
    std::optional<Json> found;
    eventually([&] {
      const auto events = events_of("mic_level");
      for (size_t i = seen; i < events.size(); ++i) {
        if (std::abs(events[i]["level"].get<double>() - amplitude) < 1e-3) {
          found = events[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }

  orvix::testing::TempDir tmp_;
  orvix::testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(MicMonitorTest, TogglingStartsLevelEventsAndTogglingAgainStopsThem) {
  CoreController c = build();
  toggle_mic_monitor(c);
  ASSERT_TRUE(c.mic_monitor_running);
  ASSERT_TRUE(c.mic_monitor.has_value());

  // The level follows the input; the peak is the recorder's, which only grows.
  const auto loud = level_event_after(0.5f);
  ASSERT_TRUE(loud.has_value());
  EXPECT_NEAR((*loud)["peak"].get<double>(), 0.5, 1e-3);
  const auto quiet = level_event_after(0.1f);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_NEAR((*quiet)["peak"].get<double>(), 0.5, 1e-3);
  auto recorded = diagnostics::copy_recorder(*c.recorder);
  EXPECT_NEAR(recorded.mic_peak, 0.5f, 1e-3f);

  toggle_mic_monitor(c);
  EXPECT_FALSE(c.mic_monitor_running);
  EXPECT_TRUE(c.mic_monitor.has_value());  // kept for the next start
  const auto events = events_of("mic_level");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Json{{"level", 0.0}, {"peak", 0.0}, {"type", "mic_level"}}));
  recorded = diagnostics::copy_recorder(*c.recorder);
  EXPECT_EQ(recorded.mic_level, 0.0f);
  EXPECT_NEAR(recorded.mic_peak, 0.5f, 1e-3f);  // the stop leaves the peak alone
  EXPECT_EQ(backends_.audio_input->running_streams(), 0u);

  // No more levels after the stop.
  const size_t after_stop = events_of("mic_level").size();
  EXPECT_EQ(backends_.audio_input->push_samples(std::vector<float>(320, 0.9f)), 0u);
  EXPECT_EQ(events_of("mic_level").size(), after_stop);
}

TEST_F(MicMonitorTest, AFailedStartReportsTheErrorAndALaterToggleTriesAgain) {
  backends_.audio_input->set_devices({});
  backends_.audio_input->set_default_input_device(std::nullopt);
  CoreController c = build();
  toggle_mic_monitor(c);
  EXPECT_FALSE(c.mic_monitor_running);
  const auto errors = events_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (Json{{"message", "Mic monitor failed: No input device available."}, {"type", "error"}}));
  // Not recorded as the dictation's error.
  EXPECT_EQ(diagnostics::copy_recorder(*c.recorder).last_error, "");

  backends_.audio_input->set_devices({RawInputDevice{7, "USB Mic", 1}});
  backends_.audio_input->set_default_input_device(7);
  toggle_mic_monitor(c);
  EXPECT_TRUE(c.mic_monitor_running);
  stop_mic_monitor_if_running(c);
  EXPECT_FALSE(c.mic_monitor_running);
}

TEST_F(MicMonitorTest, StoppingAStoppedMonitorDoesNothing) {
  CoreController c = build();
  stop_mic_monitor_if_running(c);
  EXPECT_TRUE(events_of("mic_level").empty());
  EXPECT_FALSE(c.mic_monitor.has_value());
}

}  // namespace
}  // namespace orvix::core::controller
