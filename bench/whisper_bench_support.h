// What the Whisper benchmarks share: a scripted model and a spoken WAV made once per program, a
// bare whisper-cli run on that WAV as the baseline (spawned and waited for with a plain blocking
// waitpid, so the baseline pays for no waiting scheme of ours), and medians.
//
// Needs the whisper-cli the build places in the bundle (or ORVIX_WHISPER_CLI in the environment),
// python3 for the scripted model and espeak-ng with sox for the speech.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "platform/headless/headless_audio_input.h"

extern char** environ;

namespace orvix::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kSentence = "please send the quarterly report before noon";
// The headline figure's goal: the app's path from the stop to the final text may cost at most this
// much more than running the recogniser by hand.
inline constexpr double kOverheadGoal = 1.03;

inline fs::path whisper_cli() {
  if (const char* env = std::getenv("ORVIX_WHISPER_CLI"); env && *env) return env;
  return ORVIX_WHISPER_CLI_PATH;
}

inline std::expected<void, std::string> run_helper(const std::vector<std::string>& argv, const fs::path& temp_dir) {
  base::ProcessSpec command;
  command.argv = argv;
  command.env.emplace_back("TMPDIR", temp_dir.string());
  command.timeout = std::chrono::seconds(120);
  auto result = base::run_process(command);
  if (!result) return std::unexpected(fmt::format("{}: {}", argv[0], result.error().text()));
  if (!result->success()) return std::unexpected(fmt::format("{}: {} {}", argv[0], result->status_text(), result->stderr_text));
  return {};
}

// The model, the speech and a folder of their own, made once for the whole program.
struct Inputs {
  fs::path dir;
  fs::path model;
  fs::path wav;
  std::vector<float> samples;  // the WAV as the headless microphone delivers it
  std::string error;
};

inline const Inputs& inputs() {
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
    for (const auto& step :
         {std::vector<std::string>{"python3", fmt::format("{}/make_scripted_ggml.py", ORVIX_FIXTURES_DIR), in.model.string(),
                                   kSentence, "1.0"},
          std::vector<std::string>{"espeak-ng", "-w", raw.string(), "Please send the quarterly report before noon."},
          std::vector<std::string>{"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", in.wav.string()}}) {
      if (auto ran = run_helper(step, in.dir); !ran) {
        in.error = ran.error();
        return in;
      }
    }
    auto decoded = platform::decode_wav_file(in.wav);
    if (!decoded) {
      in.error = decoded.error();
      return in;
    }
    in.samples = std::move(decoded->samples);
    return in;
  }();
  return made;
}

// Makes the inputs and keeps the app's data directory and temporary files inside their folder; an
// error text when the benchmark cannot run here.
inline std::optional<std::string> prepare_inputs() {
  const fs::path cli = whisper_cli();
  if (cli.empty() || !fs::is_regular_file(cli)) {
    return fmt::format("whisper-cli missing at '{}'; run scripts/setup", cli.string());
  }
  if (!inputs().error.empty()) return inputs().error;
  ::setenv("HOME", inputs().dir.c_str(), 1);
  ::setenv("TMPDIR", inputs().dir.c_str(), 1);
  return std::nullopt;
}

// A program started with posix_spawn, its output streams in files, and waited for with a blocking
// waitpid: when it was started and waited for, and its wait status.
struct SpawnedRun {
  Clock::time_point started;
  Clock::time_point ended;
  int status = 0;
};

inline std::expected<SpawnedRun, std::string> spawn_and_wait(std::vector<std::string> args, const fs::path& out,
                                                             const fs::path& err) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  SpawnedRun run;
  run.started = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(fmt::format("cannot start {}: {}", args[0], spawned));
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.ended = Clock::now();
  return run;
}

// The program (whisper-cli or a stand-in speaking its command line) over a WAV (the benchmark's
// spoken one by default) with the engine's command line, its output streams in files, waited for
// with waitpid. The transcript it wrote stays beside them (bare_transcript).
inline std::expected<Clock::duration, std::string> run_bare(const fs::path& program, const fs::path& wav = inputs().wav) {
  const Inputs& in = inputs();
  const std::string cli = program.string();
  const std::string out_base = (in.dir / "bare").string();
  // The files of the last run go first: the engine writes fresh ones each time, and truncating a
  // written file costs the child a few milliseconds more than creating one.
  std::error_code ignored;
  for (const char* ext : {".txt", ".stdout", ".stderr"}) fs::remove(out_base + ext, ignored);
  std::vector<std::string> args = {cli, "-m", in.model.string(), "-f", wav.string(), "-l", "en", "-otxt", "-of", out_base};
  auto ran = spawn_and_wait(std::move(args), in.dir / "bare.stdout", in.dir / "bare.stderr");
  if (!ran) return std::unexpected(ran.error());
  if (!WIFEXITED(ran->status) || WEXITSTATUS(ran->status) != 0 || !fs::exists(out_base + ".txt")) {
    return std::unexpected(fmt::format("the bare run of {} failed", cli));
  }
  return ran->ended - ran->started;
}

// The last bare run's transcript as the engine hands it on (trimmed).
inline std::string bare_transcript() {
  auto text = base::read_regular_file(inputs().dir / "bare.txt", size_t{1} << 20);
  return text ? std::string(base::trim(*text)) : std::string();
}

// A dictation's audio: the WAV, its samples as the headless microphone delivers them, and the
// transcript whisper-cli makes of it when run bare.
struct Take {
  fs::path wav;
  std::vector<float> samples;
  std::string transcript;
  std::string error;
};

// The spoken sentence alone (about 2.7 s).
inline const Take& short_take() {
  static const Take made = [] {
    const Inputs& in = inputs();
    return Take{in.wav, in.samples, kSentence, in.error};
  }();
  return made;
}

// The sentence said again and again, cut to a minute: a long take, in which everything the app
// does per sample or per byte shows.
inline const Take& minute_take() {
  static const Take made = [] {
    const Inputs& in = inputs();
    Take take;
    take.error = in.error;
    if (!take.error.empty()) return take;
    take.wav = in.dir / "speech-60s.wav";
    if (auto ran = run_helper({"sox", in.wav.string(), take.wav.string(), "repeat", "30", "trim", "0", "60"}, in.dir);
        !ran) {
      take.error = ran.error();
      return take;
    }
    auto decoded = platform::decode_wav_file(take.wav);
    if (!decoded) {
      take.error = decoded.error();
      return take;
    }
    take.samples = std::move(decoded->samples);
    if (auto bare = run_bare(whisper_cli(), take.wav); !bare) {
      take.error = bare.error();
      return take;
    }
    take.transcript = bare_transcript();
    return take;
  }();
  return made;
}

inline double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return values[mid];
  return (values[mid - 1] + values[mid]) / 2.0;
}

using TimedRun = std::function<std::expected<Clock::duration, std::string>()>;

// One run of each, back to back, per iteration, the order alternating so that neither side always
// runs on a machine the other just warmed; one untimed round of each first (page cache).
struct PairedTimes {
  std::vector<double> bare_ms;
  std::vector<double> measured_ms;
};

// A further run per round beside the pair, which keeps its own figures; an error text when it
// failed.
using SideRun = std::function<std::optional<std::string>()>;

inline std::optional<PairedTimes> run_alternating(benchmark::State& state, const TimedRun& bare, const TimedRun& measured,
                                                  const SideRun& side = {}) {
  for (const TimedRun* run : {&bare, &measured}) {
    if (auto warm = (*run)(); !warm) {
      state.SkipWithError(warm.error().c_str());
      return std::nullopt;
    }
  }
  const auto run_side = [&] {
    if (!side) return true;
    if (auto failed = side()) {
      state.SkipWithError(failed->c_str());
      return false;
    }
    return true;
  };
  PairedTimes times;
  size_t round = 0;
  for (auto _ : state) {
    const bool measured_first = round % 2 == 0;
    // The side run before the pair in two rounds of four and after it in the other two, the pair in
    // either order each time.
    const bool side_first = round % 4 < 2;
    ++round;
    if (side_first && !run_side()) return std::nullopt;
    std::expected<Clock::duration, std::string> measured_time, bare_time;
    if (measured_first) {
      measured_time = measured();
      bare_time = bare();
    } else {
      bare_time = bare();
      measured_time = measured();
    }
    if (!measured_time || !bare_time) {
      state.SkipWithError((measured_time ? bare_time.error() : measured_time.error()).c_str());
      return std::nullopt;
    }
    if (!side_first && !run_side()) return std::nullopt;
    times.bare_ms.push_back(millis(*bare_time));
    times.measured_ms.push_back(millis(*measured_time));
    state.SetIterationTime(std::chrono::duration<double>(*measured_time).count());
  }
  return times;
}

// bare_ms and {name}_ms (medians), overhead_ms (median of the pairs' differences), overhead_ratio
// (the medians' ratio) and pair_ratio (median of the pairs' ratios); with a goal, the label says
// whether the ratio of the medians met it.
inline void report_against_bare(benchmark::State& state, const PairedTimes& times, const std::string& name,
                                std::optional<double> goal) {
  if (times.bare_ms.empty()) return;
  std::vector<double> differences, ratios;
  for (size_t i = 0; i < times.bare_ms.size(); ++i) {
    differences.push_back(times.measured_ms[i] - times.bare_ms[i]);
    ratios.push_back(times.measured_ms[i] / times.bare_ms[i]);
  }
  const double bare = median(times.bare_ms);
  const double measured = median(times.measured_ms);
  state.counters["bare_ms"] = bare;
  state.counters[name + "_ms"] = measured;
  state.counters["overhead_ms"] = median(differences);
  state.counters["overhead_ratio"] = measured / bare;
  state.counters["pair_ratio"] = median(ratios);
  std::string label = fmt::format("medians of {} alternating pairs", times.bare_ms.size());
  if (goal) label += fmt::format("; goal <= {:.2f}x: {}", *goal, measured / bare <= *goal ? "met" : "MISSED");
  state.SetLabel(label);
}

}  // namespace orvix::bench
