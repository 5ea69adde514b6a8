// The product's headline figure through the controller: from stop_listening (the key released) to
// the final transcript handled by the controller (the engine event taken off the channel and
// routed by handle_transcription_event), with the real whisper-cli on a spoken WAV, for a short
// take and a minute-long one. Beside it the same WAV run bare (blocking waitpid); runs alternate
// their order and the figures are medians. A third run per round goes through a stand-in that runs
// whisper-cli and notes when it began and ended, which splits the app's own share into the part
// before the recogniser starts and the part after it has ended.
// And what many dictations leave behind: the process's threads after a hundred of them against
// the count after the first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <thread>

#include "base/files.h"
#include "base/guarded.h"
#include "core/analytics.h"
#include "core/audio_capture.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"
#include "core/diagnostics.h"
#include "platform/headless/headless_platform.h"
#include "whisper_bench_support.h"

namespace {

using namespace orvix::bench;
namespace controller = orvix::core::controller;
using orvix::core::TranscriptionEvent;

// A controller on the headless platform with the real whisper-cli as its engine, its main-thread
// loop running beside it as in the app.
class DictationRig {
 private:
  // Each step holds the controller only while it runs, so the worker can take it between them.
  template <typename Step>
  auto with_c(const Step& step) {
    auto held = shared_->lock();
    return step(**held);
  }
  controller::AppState state_now() {
    return with_c([](controller::CoreController& c) { return c.current_state(); });
  }
  static bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 public:
  // An error text when it cannot be built here. With `saved_copies` the engine keeps a copy of
  // every recording (the "save recordings" setting); each is removed after its dictation.
  static std::expected<std::unique_ptr<DictationRig>, std::string> make(bool saved_copies = false) {
    if (auto missing = prepare_inputs()) return std::unexpected(*missing);
    ::setenv("ORVIX_NATIVE_HUD_PANEL", "0", 1);
    const Inputs& in = inputs();
    const fs::path settings_path = in.dir / "dictation-bench-settings.json";
    const std::string settings = fmt::format(
        R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_id": "tiny",
            "whisper_model_path": "{}", "whisper_binary_path": "{}", "whisper_language_code": "en",
            "onboarding_completed": true, "save_whisper_recordings": {}}})",
        in.model.string(), whisper_cli().string(), saved_copies ? "true" : "false");
    if (auto written = orvix::base::write_file_atomic(settings_path, settings); !written) {
      return std::unexpected(written.error());
    }
    return std::unique_ptr<DictationRig>(new DictationRig(settings_path, saved_copies));
  }

  ~DictationRig() {
    orvix::core::audio_capture::set_audio_input(nullptr);
    shared_.reset();
    backends_.shell->exit(0);
    loop_.join();
  }

  struct Dictation {
    Clock::time_point stopped;   // stop_listening called
    Clock::time_point finished;  // the final handled
    Clock::duration took() const { return finished - stopped; }
  };

  // The recogniser the engine runs from the next dictation on.
  void use_program(const fs::path& program) {
    with_c([&](controller::CoreController& c) {
      orvix::core::speech::WhisperConfig config = c.whisper.config_snapshot();
      config.binary_path = program.string();
      c.whisper.update_config(std::move(config));
    });
  }

  // One dictation of the take from the start to idle.
  std::expected<Dictation, std::string> run_dictation(const Take& take = short_take()) {
    with_c([](controller::CoreController& c) { controller::start_listening(c); });
    if (state_now() != controller::AppState::Listening) return std::unexpected(std::string("no dictation started"));
    for (size_t at = 0; at < take.samples.size(); at += 320) {
      const size_t n = std::min<size_t>(320, take.samples.size() - at);
      backends_.audio_input->push_samples(std::span<const float>(take.samples.data() + at, n));
    }
    // The meter must have heard the speech for the stop to transcribe it.
    const auto heard = [&] {
      return with_c([](controller::CoreController& c) { return c.activity->snapshot().frames >= 3; });
    };
    if (!wait_until(heard, std::chrono::seconds(10))) return std::unexpected(std::string("the meter did not run"));
    const auto start = Clock::now();
    with_c([](controller::CoreController& c) { controller::stop_listening(c); });
    if (state_now() != controller::AppState::Processing) {
      return std::unexpected(std::string("the stop did not transcribe"));
    }
    const auto event = events_->recv_timeout(std::chrono::seconds(120));
    if (!event) return std::unexpected(std::string("no final event"));
    with_c([&](controller::CoreController& c) { c.handle_transcription_event(*event); });
    const auto finished = Clock::now();
    if (*event != TranscriptionEvent::final_text(take.transcript)) {
      return std::unexpected(fmt::format("unexpected event: {}", event->text));
    }
    if (!wait_until([&] { return state_now() == controller::AppState::Idle; }, std::chrono::seconds(60))) {
      return std::unexpected(std::string("the dictation did not end"));
    }
    if (saved_copies_) {
      std::error_code ignored;
      fs::remove_all(orvix::core::diagnostics::support_dir() / "Diagnostics" / "Recordings", ignored);
    }
    return Dictation{start, finished};
  }

 private:
  DictationRig(const fs::path& settings_path, bool saved_copies)
      : saved_copies_(saved_copies),
        backends_(orvix::platform::make_headless_backends()),
        loop_([shell = backends_.shell] { shell->run(); }),
        events_(std::make_shared<orvix::core::EngineEventChannel>()) {
    const Inputs& in = inputs();
    backends_.shell->manage(std::make_shared<controller::ResourceDirectory>(controller::ResourceDirectory{in.dir}));
    (void)backends_.shell->wait_until_running(std::chrono::seconds(5));
    backends_.audio_input->set_devices({orvix::platform::RawInputDevice{1, "Bench Mic", 1}});
    backends_.audio_input->set_default_input_device(1);
    orvix::core::audio_capture::set_audio_input(backends_.audio_input);
    controller::ControllerOptions options;
    auto sink = std::make_shared<orvix::core::analytics::RecordingAnalyticsSink>();
    options.analytics_sink_factory = [sink](const std::string&) { return sink; };
    const orvix::platform::Platform app = backends_.platform();
    // Shared and managed by the shell as in the app: the insertion worker ends the dictation through it.
    shared_ = std::make_shared<orvix::base::Guarded<controller::CoreController>>(
        std::in_place, controller::CoreController::create(
                           app, orvix::core::settings::SettingsStore::load_from(settings_path),
                           orvix::core::EventEmitterHandle(app),
                           orvix::core::diagnostics::DiagnosticsLogger{in.dir / "dictation-bench.log", true}, events_,
                           std::move(options)));
    backends_.shell->manage(std::make_shared<controller::ManagedController>(controller::ManagedController{shared_}));
  }

  bool saved_copies_;
  orvix::platform::HeadlessBackends backends_;
  std::thread loop_;
  std::shared_ptr<orvix::core::EngineEventChannel> events_;
  std::shared_ptr<orvix::base::Guarded<controller::CoreController>> shared_;
};

// When the stand-in saw whisper-cli begin and end, from the file it wrote.
std::expected<std::pair<Clock::time_point, Clock::time_point>, std::string> read_stamps(const fs::path& file) {
  long long began = 0;
  long long ended = 0;
  FILE* in = std::fopen(file.c_str(), "r");
  const bool read = in != nullptr && std::fscanf(in, "%lld %lld", &began, &ended) == 2;
  if (in != nullptr) std::fclose(in);
  if (!read) return std::unexpected(std::string("the stamping stand-in left no stamps"));
  const auto at = [](long long ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); };
  return std::pair{at(began), at(ended)};
}

// How long the stand-in takes from its spawn to its first stamp when started bare (spawned with
// a blocking waitpid, whisper-cli only asked for its usage): the part of the time before the engine
// that any program's start costs. The bare run pays it once inside its own figure, the stamped
// run once more for the stand-in.
std::expected<double, std::string> stand_in_start_ms(const fs::path& stamps) {
  std::error_code ignored;
  fs::remove(stamps, ignored);
  auto ran = spawn_and_wait({ORVIX_STAMPED_PROGRAM_BIN, "-h"}, "/dev/null", "/dev/null");
  if (!ran) return std::unexpected(ran.error());
  auto seen = read_stamps(stamps);
  if (!seen) return std::unexpected(seen.error());
  return millis(seen->first - ran->started);
}

// Per round the bare run and the app's run back to back, in alternating order, and the app's
// stamped run before or after the pair, with the stand-in's own start measured beside it.
void BM_DictationStopToFinal(benchmark::State& state) {
  auto rig = DictationRig::make(state.range(1) != 0);
  if (!rig) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const Take& take = state.range(0) >= 60 ? minute_take() : short_take();
  if (!take.error.empty()) {
    state.SkipWithError(take.error.c_str());
    return;
  }
  const fs::path stamps = inputs().dir / "whisper-cli.stamps";
  ::setenv("ORVIX_STAMPED_PROGRAM", whisper_cli().c_str(), 1);
  ::setenv("ORVIX_STAMP_FILE", stamps.c_str(), 1);
  DictationRig& app = **rig;
  std::vector<double> before_ms, engine_ms, after_ms, start_ms;
  const TimedRun bare = [&] { return run_bare(whisper_cli(), take.wav); };
  const TimedRun direct = [&]() -> std::expected<Clock::duration, std::string> {
    auto ran = app.run_dictation(take);
    if (!ran) return std::unexpected(ran.error());
    return ran->took();
  };
  const auto stamped = [&]() -> std::optional<std::string> {
    std::error_code ignored;
    fs::remove(stamps, ignored);
    app.use_program(ORVIX_STAMPED_PROGRAM_BIN);
    auto ran = app.run_dictation(take);
    app.use_program(whisper_cli());
    if (!ran) return ran.error();
    auto seen = read_stamps(stamps);
    if (!seen) return seen.error();
    before_ms.push_back(millis(seen->first - ran->stopped));
    engine_ms.push_back(millis(seen->second - seen->first));
    after_ms.push_back(millis(ran->finished - seen->second));
    auto started = stand_in_start_ms(stamps);
    if (!started) return started.error();
    start_ms.push_back(*started);
    return std::nullopt;
  };
  const auto times = run_alternating(state, bare, direct, stamped);
  if (!times) return;
  report_against_bare(state, *times, "stop_to_final", kOverheadGoal);
  // The recogniser's own run time moves by several per cent from run to run on a shared machine;
  // the app's share around it does not, and it is what the app can answer for: the bare median
  // with that share added, over the bare median.
  const double bare_median = median(times->bare_ms);
  const double own = median(before_ms) - median(start_ms) + median(after_ms);
  state.counters["take_s"] = static_cast<double>(take.samples.size()) / 16000.0;
  state.counters["before_engine_ms"] = median(before_ms);
  state.counters["program_start_ms"] = median(start_ms);
  state.counters["after_engine_ms"] = median(after_ms);
  state.counters["stamped_engine_ms"] = median(engine_ms);
  state.counters["own_ms"] = own;
  state.counters["own_ratio"] = (bare_median + own) / bare_median;
  state.SetLabel(fmt::format("medians of {} alternating pairs; goal <= {:.2f}x: end to end {}, own share {}",
                             times->bare_ms.size(), kOverheadGoal,
                             median(times->measured_ms) / bare_median <= kOverheadGoal ? "met" : "MISSED",
                             (bare_median + own) / bare_median <= kOverheadGoal ? "met" : "MISSED"));
}

BENCHMARK(BM_DictationStopToFinal)
    ->ArgNames({"take_s", "saved_copy"})
    ->Args({2, 0})
    ->Args({60, 0})
    ->Args({2, 1})
    ->Args({60, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The threads of this process, as the kernel lists them.
size_t thread_count() {
  size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// ORVIX_BENCH_DICTATIONS dictations (100 by default) one after another; the threads that are left
// once the last has ended against those after the first (which may start what every later one
// uses), and before any. Timers that end by themselves (the HUD's hide after idle) get a second.
void BM_ThreadsAfterDictations(benchmark::State& state) {
  auto rig = DictationRig::make();
  if (!rig) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const char* given = std::getenv("ORVIX_BENCH_DICTATIONS");
  const int dictations = given && std::atoi(given) > 0 ? std::atoi(given) : 100;
  const auto settled_threads = [] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return thread_count();
  };
  for (auto _ : state) {
    const size_t before_any = settled_threads();
    if (auto first = (*rig)->run_dictation(); !first) {
      state.SkipWithError(first.error().c_str());
      return;
    }
    const size_t at_start = settled_threads();
    for (int i = 1; i < dictations; ++i) {
      if (auto ran = (*rig)->run_dictation(); !ran) {
        state.SkipWithError(ran.error().c_str());
        return;
      }
    }
    const size_t after = settled_threads();
    state.counters["threads_before_any"] = static_cast<double>(before_any);
    state.counters["threads_after_first"] = static_cast<double>(at_start);
    state.counters["threads_after_all"] = static_cast<double>(after);
    state.counters["dictations"] = dictations;
    state.SetLabel(fmt::format("goal: flat (was 12 -> 34 after 100): {}", after <= at_start ? "met" : "MISSED"));
  }
}

BENCHMARK(BM_ThreadsAfterDictations)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
