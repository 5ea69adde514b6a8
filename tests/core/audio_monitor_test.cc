#include "core/audio_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio_capture.h"
#include "platform/headless/headless_audio_input.h"
#include "support/test_support.h"

namespace orvix::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using platform::HeadlessAudioInput;
using platform::RawInputDevice;

TEST(AudioMonitorLevel, DecibelsBecomeALinearLevelCappedAtOne) {
  struct Case {
    float db;
    float level;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {0.0f, 1.0f},     {-20.0f, 0.1f},   {-6.0f, 0.5011872f}, {-160.0f, 1e-8f},
      {12.0f, 1.0f},    {inf, 0.0f},      {-inf, 0.0f},        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(level_from_db(c.db), c.level, c.level * 1e-5f) << c.db;
  }
}

// Levels handed to the callback, with a wait for a count of them.
struct Levels {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> values;

  AudioMonitor::LevelCallback callback() {
    return [this](float level) {
      std::lock_guard<std::mutex> hold(mutex);
      values.push_back(level);
      changed.notify_all();
    };
  }
  bool wait_for(size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, timeout, [&] { return values.size() >= count; });
  }
  std::vector<float> snapshot() {
    std::lock_guard<std::mutex> hold(mutex);
    return values;
  }
};

class AudioMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_->set_devices({RawInputDevice{7, "USB Mic", 1}});
    input_->set_default_input_device(7);
    audio_capture::set_audio_input(input_);
  }
  void TearDown() override { audio_capture::set_audio_input(nullptr); }

  // The monitor's temporary recordings now on disk.
  std::vector<fs::path> monitor_files() const {
    std::vector<fs::path> found;
    auto dir = audio_capture::private_audio_dir();
    if (!dir) return found;
    for (const auto& entry : fs::directory_iterator(*dir)) {
      if (entry.path().filename().string().starts_with("orvix-mic-monitor-")) found.push_back(entry.path());
    }
    return found;
  }

  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  std::shared_ptr<HeadlessAudioInput> input_ = std::make_shared<HeadlessAudioInput>();
  platform::Platform app_;
  AudioMonitor monitor_{AudioMonitorTimings{5ms}};
};

TEST_F(AudioMonitorTest, ANewMonitorIsStoppedWithLevelZero) {
  AudioMonitor monitor;
  EXPECT_FALSE(monitor.running());
  EXPECT_EQ(monitor.level(), 0.0f);
  monitor.stop(app_);  // stopping a stopped monitor does nothing
  EXPECT_FALSE(monitor.running());
}

TEST_F(AudioMonitorTest, ReportsThePeakOfTheSignalAsLevels) {
  Levels levels;
  ASSERT_TRUE(monitor_.start(app_, levels.callback()).has_value());
  EXPECT_TRUE(monitor_.running());

  // Before any sound the reading is silence: -160 dB.
  ASSERT_TRUE(levels.wait_for(1));
  EXPECT_NEAR(levels.snapshot().front(), 1e-8f, 1e-12f);

  struct Case {
    float amplitude;
    float level;
  };
  for (const Case& c : std::vector<Case>{{0.5f, 0.5f}, {0.1f, 0.1f}, {1.0f, 1.0f}, {3.0f, 1.0f}}) {
    std::vector<float> block(320);
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0 ? c.amplitude : -c.amplitude * 0.5f);
    const size_t seen = levels.snapshot().size();
    ASSERT_EQ(input_->push_samples(block), 1u);
    // One of the next two readings (one may have been under way during the push) sees the block.
    ASSERT_TRUE(levels.wait_for(seen + 2));
    const std::vector<float> values = levels.snapshot();
    // The sample conversion rounds to 16 bits before the meter, hence the tolerance.
    EXPECT_NEAR(std::max(values[seen], values[seen + 1]), c.level, 1e-3f) << c.amplitude;
  }
  monitor_.stop(app_);
  EXPECT_EQ(monitor_.level(), levels.snapshot().back()) << "the last level is kept";
}

TEST_F(AudioMonitorTest, EachLevelIsThePeakOfEveryBlockSinceThePreviousReading) {
  // Readings far apart, so that the blocks below all arrive between two of them.
  AudioMonitor monitor{AudioMonitorTimings{300ms}};
  Levels levels;
  ASSERT_TRUE(monitor.start(app_, levels.callback()).has_value());
  ASSERT_TRUE(levels.wait_for(1));

  // One loud 20 ms block, then quieter ones, as a word trails off.
  const size_t before = levels.snapshot().size();
  for (const float amplitude : {0.8f, 0.2f, 0.1f}) {
    const std::vector<float> block(320, amplitude);
    ASSERT_EQ(input_->push_samples(block), 1u);
  }
  ASSERT_TRUE(levels.wait_for(before + 1));
  EXPECT_NEAR(levels.snapshot().at(before), 0.8f, 1e-3f);

  // With nothing delivered since, the next reading is silence again.
  ASSERT_TRUE(levels.wait_for(before + 2));
  EXPECT_NEAR(levels.snapshot().at(before + 1), 1e-8f, 1e-12f);
  monitor.stop(app_);
}

TEST_F(AudioMonitorTest, PlaysAWavFileAsTheMicrophone) {
  // A 16 kHz tone at half scale, as a file played into the input.
  const fs::path wav = tmp_.path() / "tone.wav";
  {
    std::string bytes = "RIFF";
    const uint32_t frames = 16000;
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    put32(36 + frames * 2);
    bytes += "WAVEfmt ";
    put32(16); put16(1); put16(1); put32(16000); put32(32000); put16(2); put16(16);
    bytes += "data";
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      put16(static_cast<uint16_t>(static_cast<int16_t>(16384 * std::sin(2 * M_PI * 440.0 * i / 16000.0))));
    }
    orvix::testing::write_text(wav, bytes);
  }
  ASSERT_TRUE(input_->play_wav({wav, 4.0, 320, true}).has_value());

  Levels levels;
  ASSERT_TRUE(monitor_.start(app_, levels.callback()).has_value());
  ASSERT_TRUE(input_->wait_for_completed_playbacks(1, 10s));
  monitor_.stop(app_);

  float loudest = 0.0f;
  for (float level : levels.snapshot()) loudest = std::max(loudest, level);
  EXPECT_NEAR(loudest, 0.5f, 0.01f);
}

TEST_F(AudioMonitorTest, StopEndsTheCallbacksAndDeletesTheFile) {
  Levels levels;
  ASSERT_TRUE(monitor_.start(app_, levels.callback()).has_value());
  ASSERT_EQ(monitor_files().size(), 1u);
  ASSERT_TRUE(levels.wait_for(3));

  monitor_.stop(app_);
  EXPECT_FALSE(monitor_.running());
  EXPECT_EQ(input_->running_streams(), 0u);
  EXPECT_TRUE(monitor_files().empty());
  const size_t after_stop = levels.snapshot().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(levels.snapshot().size(), after_stop);
}

TEST_F(AudioMonitorTest, StartingTwiceKeepsOneRecordingAndDeletesTheFirstFile) {
  Levels first;
  Levels second;
  ASSERT_TRUE(monitor_.start(app_, first.callback()).has_value());
  const std::vector<fs::path> before = monitor_files();
  ASSERT_EQ(before.size(), 1u);

  ASSERT_TRUE(monitor_.start(app_, second.callback()).has_value());
  const std::vector<fs::path> after = monitor_files();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front(), before.front());
  EXPECT_EQ(input_->running_streams(), 1u);

  // The first callback is no longer called.
  const size_t first_count = first.snapshot().size();
  ASSERT_TRUE(second.wait_for(3));
  EXPECT_EQ(first.snapshot().size(), first_count);
  monitor_.stop(app_);
}

TEST_F(AudioMonitorTest, StartFailsWithoutAnInputDeviceAndStaysStopped) {
  input_->set_devices({});
  input_->set_default_input_device(std::nullopt);
  Levels levels;
  const auto started = monitor_.start(app_, levels.callback());
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No input device available.");
  EXPECT_FALSE(monitor_.running());
  EXPECT_TRUE(monitor_files().empty());
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(levels.snapshot().empty());
}

TEST_F(AudioMonitorTest, StartFailsWithTheInputsTextWhenTheStreamCannotOpen) {
  input_->set_open_failure("Device busy");
  const auto started = monitor_.start(app_, [](float) {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Device busy");
  EXPECT_FALSE(monitor_.running());
  // The file made before the input refused is left where it is, as a recorder leaves it.
  EXPECT_EQ(monitor_files().size(), 1u);
}

TEST_F(AudioMonitorTest, DestroyingARunningMonitorStopsIt) {
  Levels levels;
  {
    AudioMonitor monitor{AudioMonitorTimings{5ms}};
    ASSERT_TRUE(monitor.start(app_, levels.callback()).has_value());
    ASSERT_TRUE(levels.wait_for(1));
  }
  EXPECT_EQ(input_->running_streams(), 0u);
  EXPECT_TRUE(monitor_files().empty());
}

}  // namespace
}  // namespace orvix::core
