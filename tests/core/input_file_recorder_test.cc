#include "core/input_file_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/headless/headless_audio_input.h"
#include "support/test_support.h"

namespace orvix::core::audio_capture {
namespace {

namespace fs = std::filesystem;
using orvix::testing::read_text;
using orvix::testing::TempDir;

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

class InputFileRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_->set_devices({platform::RawInputDevice{7, "Desk Mic", 1}});
    input_->set_default_input_device(7);
    set_audio_input(input_);
  }
  void TearDown() override { set_audio_input(nullptr); }

  std::unique_ptr<platform::AudioRecorder> make() {
    auto made = InputFileRecorder::create(path_, platform::RecorderSettings{});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  TempDir dir_;
  fs::path path_ = dir_ / "prepared.wav";
  std::shared_ptr<platform::HeadlessAudioInput> input_ = std::make_shared<platform::HeadlessAudioInput>();
};

TEST_F(InputFileRecorderTest, OnlyTheAppsRecordingFormatIsAccepted) {
  platform::RecorderSettings stereo;
  stereo.channels = 2;
  platform::RecorderSettings floats;
  floats.is_float = true;
  platform::RecorderSettings other_rate;
  other_rate.sample_rate = 44100.0;
  for (const auto& settings : {stereo, floats, other_rate}) {
    EXPECT_EQ(InputFileRecorder::create(path_, settings).error(), "Unsupported recorder settings.");
  }
  EXPECT_EQ(platform::RecorderSettings{}.format_id, 1819304813u);
}

TEST_F(InputFileRecorderTest, PrepareWritesAnEmptyRecordingAndStopCompletesIt) {
  auto recorder = make();
  ASSERT_TRUE(recorder->prepare_to_record());
  std::string bytes = read_text(path_);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 4), 0u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  EXPECT_EQ((fs::status(path_).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(recorder->record());
  EXPECT_FALSE(recorder->delete_recording());  // not while recording
  std::vector<float> block(320, 0.25f);
  ASSERT_EQ(input_->push_samples(block), 1u);
  recorder->stop();
  EXPECT_EQ(input_->running_streams(), 0u);
  bytes = read_text(path_);
  ASSERT_EQ(bytes.size(), 44u + 640u);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 640u);
  EXPECT_EQ(u32_at(bytes, 40), 640u);

  EXPECT_TRUE(recorder->delete_recording());
  EXPECT_FALSE(fs::exists(path_));
  // Recording again prepares the file anew.
  ASSERT_TRUE(recorder->record());
  recorder->stop();
  EXPECT_EQ(read_text(path_).size(), 44u);
}

TEST_F(InputFileRecorderTest, MeterGivesThePeakSinceTheLastReadingInDecibels) {
  auto recorder = make();
  ASSERT_TRUE(recorder->record());
  recorder->update_meters();
  EXPECT_EQ(recorder->peak_power(0), platform::kSilencePowerDb);  // metering is off

  recorder->set_metering_enabled(true);
  std::vector<float> loud(320, 0.0f);
  loud[10] = 0.5f;
  std::vector<float> quiet(320, 0.0f);
  quiet[10] = 0.1f;
  input_->push_samples(loud);
  input_->push_samples(quiet);
  recorder->update_meters();
  EXPECT_NEAR(recorder->peak_power(0), 20.0f * std::log10(0.5f), 1e-3);
  EXPECT_EQ(recorder->peak_power(1), platform::kSilencePowerDb);
  recorder->update_meters();
  EXPECT_EQ(recorder->peak_power(0), platform::kSilencePowerDb);  // nothing since
  recorder->stop();
}

TEST_F(InputFileRecorderTest, RecordFailsWithoutAnInput) {
  input_->set_open_failure("device busy");
  auto recorder = make();
  EXPECT_TRUE(recorder->prepare_to_record());
  EXPECT_FALSE(recorder->record());
  EXPECT_EQ(input_->running_streams(), 0u);
}

TEST_F(InputFileRecorderTest, PrepareFailsWhereNoFileCanBeMade) {
  auto made = InputFileRecorder::create(dir_ / "missing/dir/x.wav", platform::RecorderSettings{});
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE((*made)->prepare_to_record());
}

}  // namespace
}  // namespace orvix::core::audio_capture
