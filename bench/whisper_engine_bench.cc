// What the Whisper engine adds to a whisper-cli run: on the same spoken WAV, a bare run of the real
// whisper-cli (same command line, output to files) against the engine's path from stop_recording
// to the final event (header patch, thread start, the runner's files and polling, reading the
// transcript). The "overhead_ratio" counter is engine time over bare time.
//
// Needs the whisper-cli that scripts/setup builds (or ORVIX_WHISPER_CLI in the environment),
// python3 for the scripted model and espeak-ng with sox for the speech; skipped without them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "core/audio_capture.h"
#include "core/speech/whisper_engine.h"
#include "platform/headless/headless_audio_input.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvix::core::TranscriptionEvent;

constexpr const char* kSentence = "please send the quarterly report before noon";

fs::path whisper_cli() {
  if (const char* env = std::getenv("ORVIX_WHISPER_CLI"); env && *env) return env;
  return ORVIX_WHISPER_CLI_PATH;
}

std::expected<void, std::string> run_helper(const std::vector<std::string>& argv, const fs::path& temp_dir) {
  orvix::base::ProcessSpec command;
  command.argv = argv;
  command.env.emplace_back("TMPDIR", temp_dir.string());
  command.timeout = std::chrono::seconds(120);
  auto result = orvix::base::run_process(command);
  if (!result) return std::unexpected(fmt::format("{}: {}", argv[0], result.error().text()));
  if (!result->success()) {
    return std::unexpected(fmt::format("{}: {} {}", argv[0], result->status_text(), result->stderr_text));
  }
  return {};
}

// The model, the speech and a home of their own, made once for the whole program.
struct Inputs {
  fs::path dir;
  fs::path model;
  fs::path wav;
  std::vector<float> samples;  // the WAV as the headless microphone delivers it
  std::string error;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    std::string pattern = (fs::temp_directory_path() / "orvix-whisper-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      in.error = "cannot create a temporary folder";
      return in;
    }
    in.dir = pattern;
    static fs::path to_remove = in.dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(to_remove, ignored);
    });
    in.model = in.dir / "scripted.bin";
    in.wav = in.dir / "speech.wav";
    const fs::path raw = in.dir / "speech-raw.wav";
    for (const auto& step : {std::vector<std::string>{"python3", fmt::format("{}/make_scripted_ggml.py", ORVIX_FIXTURES_DIR),
                                                      in.model.string(), kSentence, "1.0"},
                             std::vector<std::string>{"espeak-ng", "-w", raw.string(),
                                                      "Please send the quarterly report before noon."},
                             std::vector<std::string>{"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16",
                                                      in.wav.string()}}) {
      if (auto ran = run_helper(step, in.dir); !ran) {
        in.error = ran.error();
        return in;
      }
    }
    auto decoded = orvix::platform::decode_wav_file(in.wav);
    if (!decoded) {
      in.error = decoded.error();
      return in;
    }
    in.samples = std::move(decoded->samples);
    return in;
  }();
  return made;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_WhisperEngineStopToFinal(benchmark::State& state) {
  const fs::path cli = whisper_cli();
  if (cli.empty() || !fs::is_regular_file(cli)) {
    state.SkipWithError(fmt::format("whisper-cli missing at '{}'; run scripts/setup", cli.string()).c_str());
    return;
  }
  const Inputs& in = inputs();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  // Keep the engine's data directory and temporary files inside the bench folder.
  ::setenv("HOME", in.dir.c_str(), 1);
  ::setenv("TMPDIR", in.dir.c_str(), 1);

  auto input = std::make_shared<orvix::platform::HeadlessAudioInput>();
  input->set_devices({orvix::platform::RawInputDevice{1, "Bench Mic", 1}});
  input->set_default_input_device(1);
  orvix::core::audio_capture::set_audio_input(input);

  orvix::core::speech::WhisperConfig config;
  config.model_id = "tiny";
  config.model_path = in.model.string();
  config.binary_path = cli.string();
  config.language_code = "en";
  auto events = std::make_shared<orvix::core::EngineEventChannel>();
  orvix::core::speech::WhisperEngine engine(events, config);
  const orvix::platform::Platform app;

  const fs::path bare_out = in.dir / "bare";
  orvix::base::ProcessSpec bare;
  bare.argv = {cli.string(), "-m", in.model.string(), "-f", in.wav.string(), "-l", "en", "-otxt", "-of",
               bare_out.string()};
  bare.stdout_mode = orvix::base::StreamMode::kFile;
  bare.stdout_file = in.dir / "bare.stdout";
  bare.stderr_mode = orvix::base::StreamMode::kFile;
  bare.stderr_file = in.dir / "bare.stderr";
  const auto run_bare = [&]() -> std::expected<Clock::duration, std::string> {
    const auto start = Clock::now();
    const auto result = orvix::base::run_process(bare);
    const auto took = Clock::now() - start;
    if (!result || !result->success()) return std::unexpected(std::string("the bare whisper-cli run failed"));
    return took;
  };
  // Recording is not timed: the clock runs from stop_recording to the final event.
  const auto run_engine = [&]() -> std::expected<Clock::duration, std::string> {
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

  // One untimed round of each warms the page cache for the model and the program.
  if (auto warm = run_bare(); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  if (auto warm = run_engine(); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }

  Clock::duration bare_total{};
  Clock::duration engine_total{};
  bool engine_first = false;
  for (auto _ : state) {
    // Alternate the order so that neither side always runs on a machine the other just warmed.
    engine_first = !engine_first;
    std::expected<Clock::duration, std::string> engine_time, bare_time;
    if (engine_first) {
      engine_time = run_engine();
      bare_time = run_bare();
    } else {
      bare_time = run_bare();
      engine_time = run_engine();
    }
    if (!engine_time || !bare_time) {
      state.SkipWithError((engine_time ? bare_time.error() : engine_time.error()).c_str());
      break;
    }
    bare_total += *bare_time;
    engine_total += *engine_time;
    state.SetIterationTime(std::chrono::duration<double>(*engine_time).count());
  }
  orvix::core::audio_capture::set_audio_input(nullptr);
  if (state.iterations() == 0 || bare_total == Clock::duration{}) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = millis(bare_total) / n;
  state.counters["engine_ms"] = millis(engine_total) / n;
  state.counters["overhead_ratio"] = millis(engine_total) / millis(bare_total);
}

BENCHMARK(BM_WhisperEngineStopToFinal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
