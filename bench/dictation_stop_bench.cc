// The product's headline figure through the controller: from stop_listening (the key released) to
// the final transcript handled by the controller (the engine event taken off the channel and
// routed by handle_transcription_event), with the real whisper-cli on a spoken WAV. Beside it the
// same WAV run bare (blocking waitpid); runs alternate their order and the figures are medians.
// And what many dictations leave behind: the process's threads after a hundred of them against
// the count after the first.
#include <benchmark/benchmark.h>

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
  // An error text when it cannot be built here.
  static std::expected<std::unique_ptr<DictationRig>, std::string> make() {
    if (auto missing = prepare_inputs()) return std::unexpected(*missing);
    ::setenv("ORVIX_NATIVE_HUD_PANEL", "0", 1);
    const Inputs& in = inputs();
    const fs::path settings_path = in.dir / "dictation-bench-settings.json";
    const std::string settings = fmt::format(
        R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_id": "tiny",
            "whisper_model_path": "{}", "whisper_binary_path": "{}", "whisper_language_code": "en",
            "onboarding_completed": true}})",
        in.model.string(), whisper_cli().string());
    if (auto written = orvix::base::write_file_atomic(settings_path, settings); !written) {
      return std::unexpected(written.error());
    }
    return std::unique_ptr<DictationRig>(new DictationRig(settings_path));
  }

  ~DictationRig() {
    orvix::core::audio_capture::set_audio_input(nullptr);
    shared_.reset();
    backends_.shell->exit(0);
    loop_.join();
  }

  // One dictation from the start to idle; the time from stop_listening to the handled final.
  std::expected<Clock::duration, std::string> run_dictation() {
    with_c([](controller::CoreController& c) { controller::start_listening(c); });
    if (state_now() != controller::AppState::Listening) return std::unexpected(std::string("no dictation started"));
    const Inputs& in = inputs();
    for (size_t at = 0; at < in.samples.size(); at += 320) {
      const size_t n = std::min<size_t>(320, in.samples.size() - at);
      backends_.audio_input->push_samples(std::span<const float>(in.samples.data() + at, n));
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
    const auto took = Clock::now() - start;
    if (*event != TranscriptionEvent::final_text(kSentence)) {
      return std::unexpected(fmt::format("unexpected event: {}", event->text));
    }
    if (!wait_until([&] { return state_now() == controller::AppState::Idle; }, std::chrono::seconds(60))) {
      return std::unexpected(std::string("the dictation did not end"));
    }
    return took;
  }

 private:
  explicit DictationRig(const fs::path& settings_path)
      : backends_(orvix::platform::make_headless_backends()),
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

  orvix::platform::HeadlessBackends backends_;
  std::thread loop_;
  std::shared_ptr<orvix::core::EngineEventChannel> events_;
  std::shared_ptr<orvix::base::Guarded<controller::CoreController>> shared_;
};

void BM_DictationStopToFinal(benchmark::State& state) {
  auto rig = DictationRig::make();
  if (!rig) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const auto times = run_alternating(state, [] { return run_bare(whisper_cli()); },
                                     [&] { return (*rig)->run_dictation(); });
  if (times) report_against_bare(state, *times, "stop_to_final", kOverheadGoal);
}

BENCHMARK(BM_DictationStopToFinal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
