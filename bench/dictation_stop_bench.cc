// The product's headline figure through the controller: from stop_listening (the key released) to
// the final transcript handled by the controller (the engine event taken off the channel and
// routed by handle_transcription_event), with the real whisper-cli on a spoken WAV. Beside it the
// same WAV run bare (blocking waitpid); runs alternate their order and the figures are medians.
#include <benchmark/benchmark.h>

#include <span>
#include <functional>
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

void BM_DictationStopToFinal(benchmark::State& state) {
  if (auto missing = prepare_inputs()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const Inputs& in = inputs();
  ::setenv("ORVIX_NATIVE_HUD_PANEL", "0", 1);

  const fs::path settings_path = in.dir / "dictation-bench-settings.json";
  const std::string settings = fmt::format(
      R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_id": "tiny",
          "whisper_model_path": "{}", "whisper_binary_path": "{}", "whisper_language_code": "en",
          "onboarding_completed": true}})",
      in.model.string(), whisper_cli().string());
  if (auto written = orvix::base::write_file_atomic(settings_path, settings); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  orvix::platform::HeadlessBackends backends = orvix::platform::make_headless_backends();
  backends.shell->manage(std::make_shared<controller::ResourceDirectory>(controller::ResourceDirectory{in.dir}));
  // The main thread's loop runs beside the benchmark, as in the app; it ends with the benchmark.
  struct Loop {
    std::shared_ptr<orvix::platform::HeadlessShell> shell;
    std::thread thread{[shell = shell] { shell->run(); }};
    ~Loop() {
      shell->exit(0);
      thread.join();
    }
  } loop{backends.shell};
  (void)backends.shell->wait_until_running(std::chrono::seconds(5));
  backends.audio_input->set_devices({orvix::platform::RawInputDevice{1, "Bench Mic", 1}});
  backends.audio_input->set_default_input_device(1);
  orvix::core::audio_capture::set_audio_input(backends.audio_input);
  auto events = std::make_shared<orvix::core::EngineEventChannel>();
  controller::ControllerOptions options;
  auto sink = std::make_shared<orvix::core::analytics::RecordingAnalyticsSink>();
  options.analytics_sink_factory = [sink](const std::string&) { return sink; };
  const orvix::platform::Platform app = backends.platform();
  // Shared and managed by the shell as in the app: the insertion worker ends the dictation through it.
  auto shared = std::make_shared<orvix::base::Guarded<controller::CoreController>>(
      std::in_place, controller::CoreController::create(
                         app, orvix::core::settings::SettingsStore::load_from(settings_path),
                         orvix::core::EventEmitterHandle(app),
                         orvix::core::diagnostics::DiagnosticsLogger{in.dir / "dictation-bench.log", true}, events,
                         std::move(options)));
  backends.shell->manage(std::make_shared<controller::ManagedController>(controller::ManagedController{shared}));
  // Each step holds the controller only while it runs, so the worker can take it between them.
  const auto with_c = [&](const auto& step) {
    auto held = shared->lock();
    return step(**held);
  };
  const auto state_now = [&] { return with_c([](controller::CoreController& c) { return c.current_state(); }); };

  const auto wait_until = [](const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  // Recording is not timed: the clock runs from stop_listening to the handled final.
  const TimedRun run_dictation = [&]() -> std::expected<Clock::duration, std::string> {
    with_c([](controller::CoreController& c) { controller::start_listening(c); });
    if (state_now() != controller::AppState::Listening) return std::unexpected(std::string("no dictation started"));
    for (size_t at = 0; at < in.samples.size(); at += 320) {
      const size_t n = std::min<size_t>(320, in.samples.size() - at);
      backends.audio_input->push_samples(std::span<const float>(in.samples.data() + at, n));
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
    const auto event = events->recv_timeout(std::chrono::seconds(120));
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
  };

  const auto times = run_alternating(state, [] { return run_bare(whisper_cli()); }, run_dictation);
  orvix::core::audio_capture::set_audio_input(nullptr);
  if (times) report_against_bare(state, *times, "stop_to_final", kOverheadGoal);
}

BENCHMARK(BM_DictationStopToFinal)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
