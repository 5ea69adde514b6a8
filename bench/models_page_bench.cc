// The models screen's request ("get_models_page_state") through the request router, with a
// Parakeet model of 2 GB installed (a sparse file, so the walk sees the size without the disk
// holding it). Goal: under 5 ms per request once the first one has measured the folders; the
// first request is reported beside it ("first_ms").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/controller/controller.h"
#include "core/core_state.h"
#include "core/diagnostics.h"
#include "core/models_page_cache.h"
#include "platform/headless/headless_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvix;

constexpr double kGoalMs = 5.0;

bool sparse_file(const fs::path& path, uint64_t size) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return sized;
}

void BM_ModelsPageState(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "orvix-models-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const fs::path home = pattern;
  // The home of this benchmark alone, and nothing of it left afterwards.
  struct HomeForTheRun {
    fs::path home;
    std::optional<std::string> old;
    explicit HomeForTheRun(fs::path dir) : home(std::move(dir)) {
      if (const char* value = std::getenv("HOME")) old = value;
      ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeForTheRun() {
      if (old) {
        ::setenv("HOME", old->c_str(), 1);
      } else {
        ::unsetenv("HOME");
      }
      std::error_code ignored;
      fs::remove_all(home, ignored);
    }
  } run_home(home);
  ::setenv("ORVIX_NATIVE_HUD_PANEL", "0", 1);
  const fs::path model = core::diagnostics::support_dir() / "ParakeetModels" / "parakeet-tdt-0.6b-v3-int8";
  bool made = sparse_file(model / "encoder.int8.onnx", 2ull << 30);
  for (const char* name : {"decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) made = made && sparse_file(model / name, 4096);
  if (!made) {
    state.SkipWithError("cannot write the model folder");
    return;
  }

  platform::HeadlessBackends backends = platform::make_headless_backends();
  std::thread loop([shell = backends.shell] { shell->run(); });
  (void)backends.shell->wait_until_running(std::chrono::seconds(5));
  {
    const platform::Platform app = backends.platform();
    core::CoreState core;
    core.controller = std::make_shared<base::Guarded<core::controller::CoreController>>(
        std::in_place, core::controller::CoreController::create(
                           app, core::settings::SettingsStore::load_from(home / "settings.json"),
                           core::EventEmitterHandle(app), core::diagnostics::DiagnosticsLogger{home / "orvix.log", false},
                           std::make_shared<core::EngineEventChannel>()));
    core.shell = backends.shell;
    core.models_page_cache = core::models::ModelsPageCache::create(
        [&backends](std::function<void()> refresh) { backends.shell->blocking_pool().spawn(std::move(refresh)); });
    const auto ask = [&core] { return core.request(core::RequestCaller::MainWindowUi, "get_models_page_state", {}); };

    const auto first_start = Clock::now();
    auto first = ask();
    const double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_start).count();
    if (!first || (*first)["models"][5]["sizeLabel"] != "2.0 GB") {
      state.SkipWithError("the first reply does not show the 2 GB model");
    } else {
      double total_ms = 0;
      for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = ask();
        total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(reply);
      }
      const double per_call_ms = total_ms / static_cast<double>(state.iterations());
      state.counters["first_ms"] = first_ms;
      state.counters["ms_per_call"] = per_call_ms;
      state.counters["goal_ms"] = kGoalMs;
      std::printf("get_models_page_state with a 2 GB model: %.3f ms per request after the first (%.3f ms); goal under "
                  "%.0f ms: %s\n",
                  per_call_ms, first_ms, kGoalMs, per_call_ms < kGoalMs ? "met" : "MISSED");
    }
    core.models_page_cache->wait_for_refresh();
  }
  backends.shell->exit(0);
  loop.join();
}

BENCHMARK(BM_ModelsPageState)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
