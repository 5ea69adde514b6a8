// The recorder's stop on a real PulseAudio server (a private daemon with a null sink, a tone
// playing into it): how long AudioCaptureSession::stop keeps the stopping thread, which at the end
// of a dictation is the time before the recogniser can start. Skipped where PulseAudio or the
// tests' support code is not built.
#include <benchmark/benchmark.h>

#if defined(ORVIX_HAVE_PULSEAUDIO) && __has_include("support/pulse_daemon.h")

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "core/audio_capture.h"
#include "platform/linux/pulse_audio_input.h"
#include "support/pulse_daemon.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void BM_PulseRecorderStop(benchmark::State& state) {
  orvix::testing::TempDir dir;
  orvix::testing::PulseDaemon daemon(dir.path());
  auto input = daemon.wait_until_answering([] { return orvix::platform::make_pulse_audio_input(1000ms); });
  if (!input) {
    state.SkipWithError(input.error().c_str());
    return;
  }
  const auto tone = dir / "tone.wav";
  orvix::base::ProcessSpec make_tone;
  make_tone.argv = {"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "600", "sine", "440"};
  make_tone.timeout = 60s;
  auto made = orvix::base::run_process(make_tone);
  if (!made || !made->success()) {
    state.SkipWithError("sox could not make the tone");
    return;
  }
  orvix::base::ProcessSpec play;
  play.argv = {"paplay", std::string("--device=") + orvix::testing::PulseDaemon::kSinkName, tone.string()};
  play.stdout_mode = orvix::base::StreamMode::kDiscard;
  play.stderr_mode = orvix::base::StreamMode::kDiscard;
  auto player = orvix::base::Child::spawn(play);
  if (!player) {
    state.SkipWithError("paplay did not start");
    return;
  }
  orvix::core::audio_capture::set_audio_input(*input);
  std::vector<double> stops;
  int take = 0;
  for (auto _ : state) {
    auto session = orvix::core::audio_capture::AudioCaptureSession::start(
        dir / fmt::format("take-{}.wav", take++), {std::nullopt, "monitor of orvixtestsink", true});
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    std::this_thread::sleep_for(300ms);
    const auto started = Clock::now();
    auto stopped = std::move(*session).stop();
    const auto took = Clock::now() - started;
    if (!stopped) {
      state.SkipWithError(stopped.error().c_str());
      break;
    }
    stops.push_back(std::chrono::duration<double, std::milli>(took).count());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  orvix::core::audio_capture::set_audio_input(nullptr);
  (*player)->kill_and_reap();
  if (stops.empty()) return;
  std::sort(stops.begin(), stops.end());
  state.counters["median_ms"] = stops[stops.size() / 2];
  state.counters["max_ms"] = stops.back();
  state.SetLabel("recording 300 ms, then the stop; was ~7 ms waiting on the server loop's lock");
}
BENCHMARK(BM_PulseRecorderStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

#endif
