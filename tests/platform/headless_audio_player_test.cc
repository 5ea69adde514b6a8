#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_audio_input.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::TempDir;

std::string le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// A WAV image with a plain 16-byte format chunk.
std::string wav_image(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
  const uint32_t block = channels * bits / 8;
  std::string image = "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4);
  image += le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) + le(block, 2) + le(bits, 2);
  return image + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
}

std::string pcm16(const std::vector<int16_t>& samples) {
  std::string out;
  for (const int16_t s : samples) out += le(static_cast<uint16_t>(s), 2);
  return out;
}

// Records what a stream receives.
struct Recorder {
  std::mutex mutex;
  std::vector<size_t> blocks;
  std::vector<float> samples;
  AudioInput::SampleCallback callback() {
    return [this](std::span<const float> block) {
      std::lock_guard<std::mutex> hold(mutex);
      blocks.push_back(block.size());
      samples.insert(samples.end(), block.begin(), block.end());
    };
  }
  size_t block_count() {
    std::lock_guard<std::mutex> hold(mutex);
    return blocks.size();
  }
};

TEST(HeadlessWavPlayer, DeliversTheFileInDeviceSizedBlocks) {
  TempDir dir;
  std::vector<int16_t> samples(1700);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 10);
  orvix::testing::write_text(dir / "a.wav", wav_image(1, 1, 16000, 16, pcm16(samples)));

  HeadlessAudioInput input;
  input.set_devices({{1, "Mic", 1}});
  ASSERT_TRUE(input.play_wav({dir / "a.wav", 0.0, 320, false}).has_value());
  Recorder recorder;
  auto stream = input.open_capture(CaptureOptions{}, recorder.callback());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(input.wait_for_completed_playbacks(1, 10s));
  (*stream)->stop();

  std::lock_guard<std::mutex> hold(recorder.mutex);
  EXPECT_EQ(recorder.blocks, (std::vector<size_t>{320, 320, 320, 320, 320, 100}));
  ASSERT_EQ(recorder.samples.size(), 1700u);
  EXPECT_FLOAT_EQ(recorder.samples[1000], 10000.0f / 32768.0f);
}

TEST(HeadlessWavPlayer, PacedPlaybackGoesOnWithSilenceUntilTheStreamStops) {
  TempDir dir;
  const std::vector<int16_t> loud(1600, 16384);
  orvix::testing::write_text(dir / "a.wav", wav_image(1, 1, 16000, 16, pcm16(loud)));

  HeadlessAudioInput input;
  ASSERT_TRUE(input.play_wav({dir / "a.wav", 8.0, 160, true}).has_value());
  Recorder recorder;
  auto stream = input.open_capture(CaptureOptions{}, recorder.callback());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(input.wait_for_completed_playbacks(1, 10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (recorder.block_count() < 14 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  (*stream)->stop();
  const size_t after_stop = recorder.block_count();
  ASSERT_GE(after_stop, 14u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.block_count(), after_stop);

  std::lock_guard<std::mutex> hold(recorder.mutex);
  EXPECT_FLOAT_EQ(recorder.samples[0], 0.5f);
  EXPECT_FLOAT_EQ(recorder.samples[1599], 0.5f);
  EXPECT_EQ(recorder.samples[1600], 0.0f);
  EXPECT_EQ(recorder.samples.back(), 0.0f);
}

TEST(HeadlessWavPlayer, ACallbackMayStopItsOwnStream) {
  TempDir dir;
  orvix::testing::write_text(dir / "a.wav", wav_image(1, 1, 16000, 16, pcm16(std::vector<int16_t>(3200, 1))));
  HeadlessAudioInput input;
  ASSERT_TRUE(input.play_wav({dir / "a.wav", 4.0, 320, true}).has_value());
  std::unique_ptr<CaptureStream> stream;
  std::mutex mutex;
  int deliveries = 0;
  auto opened = input.open_capture(CaptureOptions{}, [&](std::span<const float>) {
    std::lock_guard<std::mutex> hold(mutex);
    if (++deliveries >= 2 && stream) stream->stop();
  });
  ASSERT_TRUE(opened.has_value());
  {
    std::lock_guard<std::mutex> hold(mutex);
    stream = std::move(*opened);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (input.running_streams() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(input.running_streams(), 0u);
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_GE(deliveries, 2);
}

TEST(HeadlessWavPlayer, OtherFormatsAreMixedAndResampledToTheStream) {
  DecodedWav stereo{{0.2f, 0.4f, -0.2f, -0.6f}, 8000, 2};
  const auto mono = convert_samples(stereo, CaptureFormat{16000, 1});
  ASSERT_EQ(mono.size(), 4u);
  EXPECT_FLOAT_EQ(mono[0], 0.3f);
  EXPECT_FLOAT_EQ(mono[1], -0.05f);  // half way between the two frames
  EXPECT_FLOAT_EQ(mono[2], -0.4f);

  DecodedWav constant{std::vector<float>(4410, 0.25f), 44100, 1};
  const auto down = convert_samples(constant, CaptureFormat{16000, 1});
  EXPECT_EQ(down.size(), 1600u);
  for (const float x : down) ASSERT_FLOAT_EQ(x, 0.25f);

  DecodedWav single{{0.5f, -0.5f}, 16000, 1};
  EXPECT_EQ(convert_samples(single, CaptureFormat{16000, 2}), (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f}));
}

TEST(HeadlessWavPlayer, DecodesIntegerAndFloatSamples) {
  TempDir dir;
  std::string f32;
  for (const float x : {0.5f, -0.25f}) {
    char bytes[4];
    std::memcpy(bytes, &x, 4);
    f32.append(bytes, 4);
  }
  orvix::testing::write_text(dir / "f.wav", wav_image(3, 1, 22050, 32, f32));
  auto floats = decode_wav_file(dir / "f.wav");
  ASSERT_TRUE(floats.has_value()) << floats.error();
  EXPECT_EQ(floats->samples, (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(floats->sample_rate, 22050);

  orvix::testing::write_text(dir / "i24.wav", wav_image(1, 1, 16000, 24, std::string("\x00\x00\x40\x00\x00\xc0", 6)));
  auto ints = decode_wav_file(dir / "i24.wav");
  ASSERT_TRUE(ints.has_value()) << ints.error();
  EXPECT_EQ(ints->samples, (std::vector<float>{0.5f, -0.5f}));

  orvix::testing::write_text(dir / "bad.wav", "RIFF1234WAVE");
  EXPECT_FALSE(decode_wav_file(dir / "bad.wav").has_value());
  EXPECT_FALSE(decode_wav_file(dir / "missing.wav").has_value());
  HeadlessAudioInput input;
  EXPECT_FALSE(input.play_wav({dir / "missing.wav"}).has_value());
}

}  // namespace
}  // namespace orvix::platform
