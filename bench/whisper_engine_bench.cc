// What the Whisper engine adds to a recogniser run: on the same spoken WAV, a bare run of the
// program (same command line, output to files, a blocking waitpid) against the engine's path from
// stop_recording to the final event (header patch, thread start, the runner's folder and files, the
// wait for the child, reading the transcript). Runs alternate their order; figures are medians.
//
// BM_WhisperEngineStopToFinal uses the real whisper-cli with a scripted model: its overhead_ratio
// (the engine's median over the bare median) has the goal 1.03. BM_WhisperEngineFixedCost runs the
// stand-in program, which answers at once, so that what the engine adds stands out in milliseconds
// from the recogniser's own (noisy) run time.
#include <benchmark/benchmark.h>

#include <span>

#include "core/audio_capture.h"
#include "core/speech/whisper_engine.h"
#include "whisper_bench_support.h"

namespace {

using namespace orvix::bench;
using orvix::core::TranscriptionEvent;

void run_engine_benchmark(benchmark::State& state, const fs::path& program, std::optional<double> goal) {
  if (auto missing = prepare_inputs()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const Inputs& in = inputs();
  auto input = std::make_shared<orvix::platform::HeadlessAudioInput>();
  input->set_devices({orvix::platform::RawInputDevice{1, "Bench Mic", 1}});
  input->set_default_input_device(1);
  orvix::core::audio_capture::set_audio_input(input);

  orvix::core::speech::WhisperConfig config;
  config.model_id = "tiny";
  config.model_path = in.model.string();
  config.binary_path = program.string();
  config.language_code = "en";
  auto events = std::make_shared<orvix::core::EngineEventChannel>();
  orvix::core::speech::WhisperEngine engine(events, config);
  const orvix::platform::Platform app;

  // Recording is not timed: the clock runs from stop_recording to the final event.
  const TimedRun through_engine = [&]() -> std::expected<Clock::duration, std::string> {
    if (auto started = engine.start(app, false, std::nullopt); !started) return std::unexpected(started.error());
    for (size_t at = 0; at < in.samples.size(); at += 320) {
      const size_t n = std::min<size_t>(320, in.samples.size() - at);
      input->push_samples(std::span<const float>(in.samples.data() + at, n));
    }
    const auto start = Clock::now();
    engine.stop_recording(app);
    const auto event = events->recv_timeout(std::chrono::seconds(120));
    const auto took = Clock::now() - start;
    if (!event) return std::unexpected(std::string("no final event"));
    if (*event != TranscriptionEvent::final_text(kSentence)) {
      return std::unexpected(fmt::format("unexpected event: {}", event->text));
    }
    return took;
  };
  const auto times = run_alternating(state, [&] { return run_bare(program); }, through_engine);
  orvix::core::audio_capture::set_audio_input(nullptr);
  if (times) report_against_bare(state, *times, "engine", goal);
}

void BM_WhisperEngineStopToFinal(benchmark::State& state) { run_engine_benchmark(state, whisper_cli(), kOverheadGoal); }

void BM_WhisperEngineFixedCost(benchmark::State& state) {
  ::setenv("WHISPER_STANDIN_TRANSCRIPT", kSentence, 1);
  run_engine_benchmark(state, fs::path(ORVIX_FIXTURES_DIR) / "bin" / "whisper-cli-standin", std::nullopt);
  ::unsetenv("WHISPER_STANDIN_TRANSCRIPT");
}

BENCHMARK(BM_WhisperEngineStopToFinal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_WhisperEngineFixedCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
