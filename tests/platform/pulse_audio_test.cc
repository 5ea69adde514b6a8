// The PulseAudio input against a real server: each test that needs one starts its own daemon with
// a null sink, reachable only through a socket in the test's folder, and stops it by its pid.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "core/audio_capture.h"
#include "core/audio_devices.h"
#include "support/pulse_daemon.h"
#include "support/test_support.h"

#include "platform/headless/headless_audio_input.h"
#ifdef ORVIX_HAVE_PULSEAUDIO
#include "platform/linux/pulse_audio_input.h"
#endif

namespace orvix::platform {
namespace {

#ifdef ORVIX_HAVE_PULSEAUDIO

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

constexpr const char* kSinkName = orvix::testing::PulseDaemon::kSinkName;
constexpr const char* kMonitorName = orvix::testing::PulseDaemon::kMonitorName;

// The daemon shared by the platform tests, with an input connected to it once it answers.
class PulseDaemon : public orvix::testing::PulseDaemon {
 public:
  using orvix::testing::PulseDaemon::PulseDaemon;
  std::expected<std::shared_ptr<AudioInput>, std::string> connect() {
    return wait_until_answering([] { return make_pulse_audio_input(1000ms); });
  }
};

std::expected<base::ProcessResult, base::SpawnError> run(std::vector<std::string> argv) {
  base::ProcessSpec command;
  command.argv = std::move(argv);
  command.timeout = 60s;
  return base::run_process(command);
}

std::vector<int16_t> wav_samples(const std::string& file) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < file.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(file[i]) | (static_cast<uint8_t>(file[i + 1]) << 8)));
  }
  return out;
}

double rms(const std::vector<int16_t>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count)) / 32768.0;
}

TEST(PulseAudioInput, SourceIdsAreTheFnv1aHashOfTheSourceName) {
  EXPECT_EQ(pulse_source_id(""), 2166136261u);
  EXPECT_EQ(pulse_source_id("a"), 0xe40c292cu);
  EXPECT_EQ(pulse_source_id("foobar"), 0xbf9cf968u);
  EXPECT_NE(pulse_source_id("orvix_test.monitor"), pulse_source_id("orvix_test"));
}

TEST(PulseAudioInput, FailsWhenNoServerAnswers) {
  TempDir dir;
  ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nobody-here").string());
  ScopedEnv home("HOME", dir.path().string());
  const auto started = std::chrono::steady_clock::now();
  auto input = make_pulse_audio_input(2000ms);
  ASSERT_FALSE(input.has_value());
  EXPECT_EQ(input.error().rfind("PulseAudio: ", 0), 0u) << input.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(PulseAudioInput, ListsTheSourcesWithStableIdsAndTheDefault) {
  TempDir dir;
  PulseDaemon daemon(dir.path());
  auto input = daemon.connect();
  ASSERT_TRUE(input.has_value()) << input.error() << "\n" << read_text(dir / "pulseaudio.err");

  const uint32_t monitor_id = pulse_source_id(std::string(kSinkName) + ".monitor");
  const auto devices = (*input)->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, monitor_id);
  EXPECT_EQ(devices[0].name, kMonitorName);
  EXPECT_GE(devices[0].input_channels.value_or(0), 1u);
  EXPECT_TRUE(devices[0].monitor) << "the null sink's monitor records its output, not a microphone";
  EXPECT_EQ((*input)->default_input_device(), monitor_id);

  // Another connection (as after a restart of the app) gives the same ids.
  auto again = make_pulse_audio_input(2000ms);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)->devices(), devices);

  core::audio_capture::set_audio_input(*input);
  const auto listed = core::audio_devices::input_devices();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, std::to_string(monitor_id));
  EXPECT_TRUE(listed[0].is_default);
  EXPECT_EQ(listed[0].risk, core::audio_devices::AudioInputRisk::Virtual);
  EXPECT_EQ(listed[0].risk_reason, std::optional<std::string>(core::audio_devices::kMonitorSourceReason));

  auto missing = (*input)->open_capture(CaptureOptions{monitor_id + 1, false, {}}, [](std::span<const float>) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Input device " + std::to_string(monitor_id + 1) + " not found");
  core::audio_capture::set_audio_input(nullptr);

  EXPECT_TRUE(daemon.stop());
}

TEST(PulseAudioCapture, RecordsSpeechPlayedIntoTheNullSink) {
  TempDir dir;
  const fs::path phrase = dir / "phrase.wav";
  auto spoken = run({"espeak-ng", "-w", phrase.string(), "Orvix records this sentence from the null sink."});
  ASSERT_TRUE(spoken.has_value() && spoken->success()) << (spoken ? spoken->stderr_text : spoken.error().text());

  PulseDaemon daemon(dir.path());
  auto input = daemon.connect();
  ASSERT_TRUE(input.has_value()) << input.error() << "\n" << read_text(dir / "pulseaudio.err");
  core::audio_capture::set_audio_input(*input);

  // As the engines ask: voice processing on, which this backend does not have.
  const fs::path take = dir / "take.wav";
  auto session = core::audio_capture::AudioCaptureSession::start(take, {std::nullopt, "monitor of orvixtestsink", true});
  ASSERT_TRUE(session.has_value()) << session.error();
  const auto info = session->resolved_info();
  EXPECT_EQ(info.active_device_id, std::to_string(pulse_source_id("orvix_test.monitor")));
  EXPECT_EQ(info.active_device_name, kMonitorName);
  EXPECT_TRUE(info.hal_input);
  EXPECT_TRUE(info.voice_processing_requested);
  EXPECT_FALSE(info.voice_processing_active);

  // Recording runs before the speech starts, as when the user presses the key and then speaks. (An
  // idle null sink renders nothing, so its monitor delivers only once something plays.)
  std::this_thread::sleep_for(700ms);
  auto played = run({"paplay", std::string("--device=") + kSinkName, phrase.string()});
  ASSERT_TRUE(played.has_value() && played->success()) << (played ? played->stderr_text : played.error().text());
  std::this_thread::sleep_for(300ms);

  const auto [level, peak] = session->meter_snapshot();
  EXPECT_GE(level, 0.0f);
  EXPECT_GT(peak, 0.05f);
  auto stopped = std::move(*session).stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  core::audio_capture::set_audio_input(nullptr);
  EXPECT_TRUE(daemon.stop());

  auto sox = run({"sox", "--i", take.string()});
  ASSERT_TRUE(sox.has_value() && sox->success());
  EXPECT_NE(sox->stdout_text.find("Channels       : 1"), std::string::npos) << sox->stdout_text;
  EXPECT_NE(sox->stdout_text.find("Sample Rate    : 16000"), std::string::npos) << sox->stdout_text;
  EXPECT_NE(sox->stdout_text.find("Precision      : 16-bit"), std::string::npos) << sox->stdout_text;

  // The speech is in the file: as long as the phrase, as loud as the phrase (the sink plays it at
  // full volume), with its pauses, and the file's largest sample is the session's peak.
  auto source = decode_wav_file(phrase);
  ASSERT_TRUE(source.has_value()) << source.error();
  float source_peak = 0;
  for (const float x : source->samples) source_peak = std::max(source_peak, std::fabs(x));
  const double source_seconds = static_cast<double>(source->samples.size()) / source->channels / source->sample_rate;

  const auto samples = wav_samples(read_text(take));
  EXPECT_GE(static_cast<double>(samples.size()) / 16000.0, source_seconds * 0.9);
  int max_abs = 0;
  for (const int16_t s : samples) max_abs = std::max(max_abs, std::abs(int(s)));
  EXPECT_NEAR(max_abs / 32767.0, peak, 2.0 / 32767.0);
  EXPECT_NEAR(peak, source_peak, source_peak * 0.25) << "recorded peak " << peak << ", spoken peak " << source_peak;
  size_t loud_windows = 0;
  size_t quiet_windows = 0;
  for (size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
    const double level = rms(samples, at, 1600);
    if (level > 0.02) ++loud_windows;
    if (level < 0.005) ++quiet_windows;
  }
  EXPECT_GE(loud_windows, static_cast<size_t>(source_seconds * 10 * 0.5));
  EXPECT_GE(quiet_windows, 1u);
}

#else

TEST(PulseAudioInput, NotBuiltWithoutLibpulse) { GTEST_SKIP() << "libpulse was not found at configure time"; }

#endif

}  // namespace
}  // namespace orvix::platform
