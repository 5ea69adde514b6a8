#include "core/audio_capture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/process.h"
#include "core/audio_devices.h"
#include "platform/headless/headless_audio_input.h"
#include "support/test_support.h"

namespace orvix::core::audio_capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using platform::HeadlessAudioInput;
using platform::RawInputDevice;

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::vector<int16_t> samples_of(const std::string& file) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < file.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(file[i]) | (static_cast<uint8_t>(file[i + 1]) << 8)));
  }
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Installs a headless input with two microphones (the second is the default) for one test.
class AudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = std::make_shared<HeadlessAudioInput>();
    input_->set_devices({RawInputDevice{41, "USB Mic", 1}, RawInputDevice{73, "MacBook Pro Microphone", 1}});
    input_->set_default_input_device(73);
    set_audio_input(input_);
  }
  void TearDown() override { set_audio_input(nullptr); }

  AudioCaptureSession start(const AudioCaptureOptions& options = {}) {
    auto session = AudioCaptureSession::start(path_, options);
    if (!session) ADD_FAILURE() << session.error();
    return std::move(*session);
  }

  TempDir dir_;
  fs::path path_ = dir_ / "take.wav";
  std::shared_ptr<HeadlessAudioInput> input_;
};

TEST(AudioCaptureConversion, SamplesBecomeSixteenBitRoundedAwayFromZero) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},
      {-0.5f, -16384},
      {0.0f, 0},
      {2.0f, 32767},
      {-7.5f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.25f, 8192},              // 8191.75
      {1.0f / 32767.0f, 1},
      {0.5f / 32767.0f, 1},       // exactly half a step goes away from zero
      {-0.5f / 32767.0f, -1},
      {0.49f / 32767.0f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

TEST(AudioCaptureConversion, DeviceIdsReadAsUnsigned32BitDecimals) {
  EXPECT_EQ(parse_device_id("73"), 73u);
  EXPECT_EQ(parse_device_id("+73"), 73u);
  EXPECT_EQ(parse_device_id("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-", "-1", "4294967296", "7 3", "0x10", "abc"}) {
    EXPECT_EQ(parse_device_id(bad), std::nullopt) << bad;
  }
}

TEST_F(AudioCaptureTest, LevelIsTheLastBlockPeakAndPeakTheSessionMaximum) {
  auto session = start({"41", std::nullopt, false});
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(0.0f, 0.0f));

  const std::vector<float> loud = {0.1f, -0.5f, 0.25f};
  input_->push_samples(loud);
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(0.5f, 0.5f));

  const std::vector<float> quiet = {0.0f, 0.0f};
  input_->push_samples(quiet);
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(0.0f, 0.5f));

  // NaN leaves the peak of its block alone; values beyond the range count as 1.
  const std::vector<float> odd = {std::numeric_limits<float>::quiet_NaN(), 0.2f};
  input_->push_samples(odd);
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(0.2f, 0.5f));
  const std::vector<float> over = {-3.0f};
  input_->push_samples(over);
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(1.0f, 1.0f));

  ASSERT_TRUE(session.stop_inner(false).has_value());
  EXPECT_EQ(session.meter_snapshot(), std::make_pair(0.0f, 1.0f));
}

TEST_F(AudioCaptureTest, AReadingPeakCoversEveryBlockSinceThePreviousReading) {
  auto session = start({"41", std::nullopt, false});
  EXPECT_EQ(session.take_reading_peak(), 0.0f);

  // Between two readings a loud block, then quieter ones: the reading is the loud one.
  for (const std::vector<float>& block : {std::vector<float>{0.8f, -0.2f}, {0.1f}, {-0.3f, 0.05f}}) {
    input_->push_samples(block);
  }
  EXPECT_EQ(session.meter_snapshot().first, 0.3f) << "the level is the last block's peak";
  EXPECT_EQ(session.take_reading_peak(), 0.8f);

  // The next reading starts afresh.
  const std::vector<float> quiet = {0.25f, -0.1f};
  input_->push_samples(quiet);
  EXPECT_EQ(session.take_reading_peak(), 0.25f);
  EXPECT_EQ(session.take_reading_peak(), 0.0f) << "no block since the last reading";
  EXPECT_EQ(session.meter_snapshot().second, 0.8f) << "the session peak is untouched by readings";
  ASSERT_TRUE(session.stop_inner(true).has_value());
}

TEST_F(AudioCaptureTest, StopKeepsAValidWavThatSoxReads) {
  auto session = start({std::nullopt, "usb mic", false});
  std::vector<float> tone(1600);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
  input_->push_samples(tone);
  const std::vector<float> edges = {1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1.5f};
  input_->push_samples(edges);
  EXPECT_EQ(u32_at(read_text(path_), 40), 0u);  // sizes stay zero until the stop

  auto info = std::move(session).stop();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->active_device_id, "41");
  EXPECT_EQ(input_->running_streams(), 0u);

  const std::string file = read_text(path_);
  ASSERT_EQ(file.size(), 44u + 2 * 1605);
  EXPECT_EQ(u32_at(file, 4), 36u + 2 * 1605);
  EXPECT_EQ(u32_at(file, 40), 2u * 1605);
  const auto samples = samples_of(file);
  EXPECT_EQ(std::vector<int16_t>(samples.end() - 5, samples.end()),
            (std::vector<int16_t>{32767, -32767, 16384, 0, 32767}));
  EXPECT_EQ(samples[4], float_to_pcm16(tone[4]));
  EXPECT_EQ(mode_of(path_), 0600u);

  base::ProcessSpec command;
  command.argv = {"sox", "--i", path_.string()};
  command.timeout = 60s;
  auto sox = base::run_process(command);
  ASSERT_TRUE(sox.has_value());
  ASSERT_TRUE(sox->success()) << sox->stderr_text;
  EXPECT_NE(sox->stdout_text.find("Channels       : 1"), std::string::npos) << sox->stdout_text;
  EXPECT_NE(sox->stdout_text.find("Sample Rate    : 16000"), std::string::npos);
  EXPECT_NE(sox->stdout_text.find("Precision      : 16-bit"), std::string::npos);
  EXPECT_NE(sox->stdout_text.find("1605 samples"), std::string::npos);
}

TEST_F(AudioCaptureTest, StopWithDiscardDeletesTheFile) {
  auto session = start({"73", std::nullopt, false});
  const std::vector<float> block(320, 0.3f);
  input_->push_samples(block);
  ASSERT_TRUE(fs::exists(path_));
  ASSERT_TRUE(session.stop_inner(true).has_value());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(input_->running_streams(), 0u);
  // Nothing is appended after the stop.
  EXPECT_EQ(input_->push_samples(block), 0u);
}

TEST_F(AudioCaptureTest, AStopRightAfterTheStartGivesAnEmptyRecording) {
  auto session = start();
  ASSERT_TRUE(std::move(session).stop().has_value());
  const std::string file = read_text(path_);
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(u32_at(file, 4), 36u);
  EXPECT_EQ(u32_at(file, 40), 0u);
}

TEST_F(AudioCaptureTest, ADroppedSessionEndsItsCaptureAndKeepsZeroSizes) {
  {
    auto session = start();
    const std::vector<float> block(100, 0.1f);
    input_->push_samples(block);
  }
  EXPECT_EQ(input_->running_streams(), 0u);
  const std::string file = read_text(path_);
  EXPECT_EQ(file.size(), 244u);
  EXPECT_EQ(u32_at(file, 40), 0u);
}

TEST_F(AudioCaptureTest, ResolvedInfoTellsTheRequestTheDeviceAndTheFallback) {
  {
    auto session = start({" 41 ", std::nullopt, false});
    const auto info = session.resolved_info();
    EXPECT_EQ(info.requested_id, "41");
    EXPECT_EQ(info.active_device_id, "41");
    EXPECT_EQ(info.active_device_name, "USB Mic");
    EXPECT_FALSE(info.used_fallback);
    EXPECT_TRUE(info.hal_input);
    EXPECT_FALSE(info.voice_processing_requested);
    EXPECT_FALSE(info.voice_processing_active);
    EXPECT_EQ(input_->open_requests().back().device_id, 41u);
  }
  {
    auto session = start({"999", "Gone Mic", false});
    const auto info = session.resolved_info();
    EXPECT_EQ(info.requested_id, "999");
    EXPECT_EQ(info.requested_name, "Gone Mic");
    EXPECT_EQ(info.active_device_id, "73");
    EXPECT_TRUE(info.used_fallback);
    EXPECT_EQ(info.fallback_reason, "preferred_input_unavailable");
    EXPECT_EQ(input_->open_requests().back().device_id, 73u);
    EXPECT_EQ(input_->open_requests().back().preferred_format, (platform::CaptureFormat{16000.0, 1}));
  }
}

TEST_F(AudioCaptureTest, WithoutVoiceProcessingOrADeviceTheStartFailsBeforeAnything) {
  input_->set_devices({});
  input_->set_default_input_device(std::nullopt);
  const auto failed = AudioCaptureSession::start(path_, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No input device available.");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(input_->open_requests().empty());
}

TEST_F(AudioCaptureTest, VoiceProcessingRecordsFromTheSystemInputWhenNoDeviceIsListed) {
  input_->set_devices({});
  input_->set_default_input_device(std::nullopt);
  input_->set_voice_processing_available(true);
  auto session = start({std::nullopt, std::nullopt, true});
  const auto info = session.resolved_info();
  EXPECT_FALSE(info.hal_input);
  EXPECT_TRUE(info.voice_processing_requested);
  EXPECT_TRUE(info.voice_processing_active);
  EXPECT_EQ(info.active_device_id, std::nullopt);
  ASSERT_EQ(input_->open_requests().size(), 1u);
  EXPECT_TRUE(input_->open_requests()[0].voice_processing);
  EXPECT_EQ(input_->open_requests()[0].device_id, std::nullopt);
}

TEST_F(AudioCaptureTest, VoiceProcessingKeepsTheChosenDeviceAndTellsWhenItIsNotThere) {
  {
    input_->set_voice_processing_available(true);
    auto session = start({"41", std::nullopt, true});
    EXPECT_TRUE(session.resolved_info().voice_processing_active);
    EXPECT_EQ(input_->open_requests().back().device_id, 41u);
  }
  {
    // A backend without voice processing: the stream on the chosen device is the plain input.
    input_->set_voice_processing_available(false);
    const size_t before = input_->open_requests().size();
    auto session = start({"41", std::nullopt, true});
    const auto info = session.resolved_info();
    EXPECT_TRUE(info.hal_input);
    EXPECT_TRUE(info.voice_processing_requested);
    EXPECT_FALSE(info.voice_processing_active);
    EXPECT_EQ(input_->open_requests().size(), before + 1);
    const std::vector<float> block = {0.5f};
    input_->push_samples(block);
    ASSERT_TRUE(std::move(session).stop().has_value());
    EXPECT_EQ(read_text(path_).size(), 46u);
  }
  {
    // Neither voice processing nor a device: nothing to record from.
    input_->set_devices({});
    input_->set_default_input_device(std::nullopt);
    const auto failed = AudioCaptureSession::start(path_, {std::nullopt, std::nullopt, true});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No input device available.");
    EXPECT_EQ(input_->running_streams(), 0u);
  }
}

TEST_F(AudioCaptureTest, AStreamInAnotherFormatFailsTheStart) {
  input_->set_capture_format(platform::CaptureFormat{16000.0, 2});
  auto stereo = AudioCaptureSession::start(path_, {"41", std::nullopt, false});
  ASSERT_FALSE(stereo.has_value());
  EXPECT_NE(stereo.error().find("only one channel"), std::string::npos) << stereo.error();
  EXPECT_EQ(input_->running_streams(), 0u);

  input_->set_capture_format(platform::CaptureFormat{44100.0, 1});
  auto rate = AudioCaptureSession::start(path_, {"41", std::nullopt, false});
  ASSERT_FALSE(rate.has_value());
  EXPECT_NE(rate.error().find("does not match the stream format"), std::string::npos) << rate.error();
}

TEST_F(AudioCaptureTest, AnUnwritablePathFailsWithThePlatformText) {
  auto failed = AudioCaptureSession::start(dir_ / "missing" / "take.wav", {"41", std::nullopt, false});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(input_->running_streams(), 0u);
}

TEST_F(AudioCaptureTest, TheDeviceListingReadsTheSameInput) {
  const auto devices = audio_devices::input_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "MacBook Pro Microphone");
  EXPECT_TRUE(devices[0].is_default);
  EXPECT_EQ(devices[1].id, "41");
  // A device whose channel count cannot be read is no input device.
  input_->set_devices({RawInputDevice{5, "Unknown", std::nullopt}, RawInputDevice{6, "Line In", 2}});
  EXPECT_EQ(audio_devices::input_device_names().names, (std::vector<std::string>{"Line In"}));
  set_audio_input(nullptr);
  EXPECT_TRUE(audio_devices::input_devices().empty());
  const auto none = AudioCaptureSession::start(path_, {std::nullopt, std::nullopt, true});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No input device available.");
}

TEST_F(AudioCaptureTest, AWavPlayedAsTheMicrophoneEndsUpInTheRecording) {
  // A quarter second of a saw-tooth at 16 kHz mono, delivered as fast as it is taken.
  const fs::path source = dir_ / "speech.wav";
  {
    std::string image = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
    const auto le = [](uint32_t v, int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
      return out;
    };
    image += le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
    std::string data;
    for (int i = 0; i < 4000; ++i) data += le(static_cast<uint16_t>(static_cast<int16_t>((i % 200) * 100 - 10000)), 2);
    image += "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
    orvix::testing::write_text(source, image);
  }
  ASSERT_TRUE(input_->play_wav({source, 0.0, 256, false}).has_value());
  auto session = start({"41", std::nullopt, false});
  ASSERT_TRUE(input_->wait_for_completed_playbacks(1, 10s));
  ASSERT_TRUE(std::move(session).stop().has_value());

  const auto samples = samples_of(read_text(path_));
  ASSERT_EQ(samples.size(), 4000u);
  for (size_t i = 0; i < samples.size(); ++i) {
    const int expected = static_cast<int>((i % 200) * 100) - 10000;
    ASSERT_NEAR(samples[i], expected, 1) << i;
  }
}

TEST(AudioCaptureFiles, TemporaryRecordingsLieInAPrivateFolder) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().string());
  auto path = temp_recording_path("live-chunk");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->parent_path().parent_path(), tmp.path());
  EXPECT_EQ(path->filename().string().rfind("orvix-live-chunk-", 0), 0u);
  EXPECT_EQ(path->extension(), ".wav");
  EXPECT_EQ(mode_of(path->parent_path()), 0700u);
  EXPECT_NE(*temp_recording_path("live-chunk"), *path);

  // A folder of that name that is open to others is closed again; a link in its place is not used.
  fs::permissions(path->parent_path(), fs::perms::all);
  ASSERT_EQ(*private_audio_dir(), path->parent_path());
  EXPECT_EQ(mode_of(path->parent_path()), 0700u);
  // (It holds this run's notes of its temporary files by now.)
  fs::remove_all(path->parent_path());
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", path->parent_path());
  auto other = private_audio_dir();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, path->parent_path());
  EXPECT_EQ(other->parent_path(), tmp.path());
  EXPECT_EQ(mode_of(*other), 0700u);
}

}  // namespace
}  // namespace orvix::core::audio_capture
