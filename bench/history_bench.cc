// The history at its cap of 10 000 items (about 4 MB on disk), measured where the user waits for
// it: the program's start-up with and without it, the list the page receives over its bridge,
// and how long a delete or an append keeps the controller busy. Each prints its goal in the label.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/process.h"
#include "base/time.h"
#include "core/controller/controller.h"
#include "core/core_router.h"
#include "core/core_state.h"
#include "core/history.h"
#include "platform/headless/headless_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvix::core::history::TranscriptionHistoryItem;

constexpr size_t kItems = orvix::core::history::kHistoryHardCap;

const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A private home whose history holds `count` items of about a sentence each.
struct Home {
  fs::path dir;
  std::vector<std::string> ids;

  explicit Home(size_t count) {
    std::string pattern = (fs::temp_directory_path() / "orvix-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    const fs::path data = dir / "Library" / "Application Support" / "Orvix";
    (void)orvix::base::create_private_dirs(data);
    if (count == 0) return;
    std::vector<TranscriptionHistoryItem> items;
    items.reserve(count);
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    for (size_t i = 0; i < count; ++i) {
      auto item = TranscriptionHistoryItem::create(
          "whisperLocal", fmt::format("Please send item {} of the quarterly report to the team before noon today.", i),
          orvix::core::history::TranscriptionTarget{1000 + static_cast<int32_t>(i), std::string("org.gnome.TextEditor"),
                                                    std::string("Text Editor")},
          true, std::nullopt);
      item.created_at = orvix::base::format_rfc3339_millis(start + std::chrono::seconds(37 * i));
      ids.push_back(item.id);
      items.push_back(std::move(item));
    }
    (void)orvix::base::write_file_atomic(data / orvix::core::history::kHistoryFileName,
                                         orvix::core::history::format_history_file(items), 0600);
  }
  ~Home() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path history_path() const {
    return dir / "Library" / "Application Support" / "Orvix" / orvix::core::history::kHistoryFileName;
  }
};

std::vector<std::pair<std::string, std::optional<std::string>>> app_env(const Home& home) {
  return {{"HOME", home.dir.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// The program, started and ready: it prints its address just before its event loop runs.
struct RunningApp {
  std::unique_ptr<orvix::base::Child> child;
  std::string address;
  Clock::duration start_up{};

  static std::optional<RunningApp> start(const Home& home) {
    orvix::base::ProcessSpec command;
    command.argv = {kOrvix};
    command.env = app_env(home);
    command.stdout_mode = orvix::base::StreamMode::kPipe;
    command.stderr_mode = orvix::base::StreamMode::kDiscard;
    const auto started = Clock::now();
    auto child = orvix::base::Child::spawn(command);
    if (!child) return std::nullopt;
    RunningApp app;
    char byte = 0;
    while (::read((*child)->stdout_fd(), &byte, 1) == 1 && byte != '\n') app.address.push_back(byte);
    app.start_up = Clock::now() - started;
    app.child = std::move(*child);
    if (!app.address.starts_with("http://")) return std::nullopt;
    return app;
  }
  ~RunningApp() {
    if (child) {
      ::kill(child->pid(), SIGTERM);
      (void)child->wait_for(std::chrono::seconds(20));
    }
  }
  RunningApp() = default;
  RunningApp(RunningApp&&) = default;
};

bool have_program(benchmark::State& state) {
  if (::access(kOrvix.c_str(), X_OK) == 0) return true;
  state.SkipWithError(("no program at " + kOrvix).c_str());
  return false;
}

// From the start of the program to its address line, with an empty history and with a full one.
void BM_AppStartUp(benchmark::State& state) {
  if (!have_program(state)) return;
  Home home(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto app = RunningApp::start(home);
    if (!app) {
      state.SkipWithError("the program did not start");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(app->start_up).count());
  }
  // The earlier figures are from builds that linked GTK, WebKitGTK and AppIndicator into the program.
  state.SetLabel(state.range(0) == 0 ? "baseline: no history (was about 240 ms with the desktop libraries linked in)"
                                     : "goal: under 150 ms with 10000 items (was 288 ms with the desktop libraries "
                                       "linked in, 72 ms before them)");
}
BENCHMARK(BM_AppStartUp)->Arg(0)->Arg(kItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// What the start-up spends on the history: reading and checking the file.
void BM_HistoryLoad(benchmark::State& state) {
  Home home(kItems);
  const orvix::core::diagnostics::DiagnosticsLogger logger{home.dir / "orvix.log", false};
  for (auto _ : state) {
    auto store = orvix::core::history::HistoryStore::load(home.history_path(), logger);
    benchmark::DoNotOptimize(store.items().size());
  }
  state.SetLabel("goal: well under the 78 ms that start-up may add for 10000 items");
}
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond);

// "get_transcription_history" as the page asks for it: over the page host's bridge to the
// running program, the answer read whole.
void BM_ListOverTheBridge(benchmark::State& state) {
  if (!have_program(state)) return;
  Home home(kItems);
  auto app = RunningApp::start(home);
  if (!app) {
    state.SkipWithError("the program did not start");
    return;
  }
  const std::string origin = app->address.substr(0, app->address.find('/', std::string("http://").size()));
  const std::string secret = app->address.substr(app->address.find("orvix_secret=") + 13,
                                                 app->address.find('#') - app->address.find("orvix_secret=") - 13);
  httplib::Client client(origin);
  client.set_read_timeout(30, 0);
  const std::string body = R"({"window":"main","command":"core_request","args":{"method":"get_transcription_history","params":{}}})";
  size_t bytes = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto reply = client.Post("/__orvix/invoke?orvix_secret=" + secret, {{"Origin", origin}}, body, "application/json");
    const auto took = Clock::now() - started;
    if (!reply || reply->status != 200 || reply->body.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("the list request failed");
      return;
    }
    bytes = reply->body.size();
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel("goal: under 50 ms (was 207 ms)");
}
BENCHMARK(BM_ListOverTheBridge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A core state over a real controller on the headless platform, in a home of its own.
struct InProcessCore {
  Home home;
  orvix::platform::HeadlessBackends backends;
  std::thread loop;
  orvix::core::CoreState state;

  InProcessCore() : home(kItems), backends(orvix::platform::make_headless_backends()) {
    ::setenv("HOME", home.dir.c_str(), 1);
    loop = std::thread([shell = backends.shell] { shell->run(); });
    (void)backends.shell->wait_until_running(std::chrono::seconds(5));
    const orvix::core::diagnostics::DiagnosticsLogger logger{home.dir / "orvix.log", false};
    auto controller = orvix::core::controller::CoreController::create(
        backends.platform(), orvix::core::settings::SettingsStore::load_from(home.dir / "settings.json"),
        orvix::core::EventEmitterHandle(backends.platform()), logger,
        std::make_shared<orvix::core::EngineEventChannel>(), orvix::core::controller::ControllerOptions{});
    state.controller = std::make_shared<orvix::base::Guarded<orvix::core::controller::CoreController>>(
        std::in_place, std::move(controller));
    state.shell = backends.shell;
  }
  ~InProcessCore() {
    backends.shell->exit(0);
    loop.join();
  }

  // Runs `request` on a thread of its own while this thread takes and gives back the controller
  // mutex over and over: the longest wait for it is how long the request kept the controller.
  template <typename Request>
  std::pair<Clock::duration, Clock::duration> longest_controller_wait(Request&& request) {
    std::atomic<bool> done{false};
    Clock::duration took{};
    std::thread worker([&] {
      const auto started = Clock::now();
      request();
      took = Clock::now() - started;
      done = true;
    });
    Clock::duration longest{};
    while (!done) {
      const auto asked = Clock::now();
      {
        auto guard = state.controller->lock();
      }
      longest = std::max(longest, Clock::now() - asked);
    }
    worker.join();
    return {longest, took};
  }
};

// The page's list request inside the program, with the page host's serialisation of the reply.
void BM_ListPayload(benchmark::State& state) {
  InProcessCore core;
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = orvix::core::core_request_command(core.state, orvix::core::RequestCaller::MainWindowUi,
                                                   "get_transcription_history", orvix::base::Json::object());
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    bytes = orvix::base::to_compact_json(*reply).size();
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel("part of the 50 ms goal of the list over the bridge");
}
BENCHMARK(BM_ListPayload)->Unit(benchmark::kMillisecond);

// A delete from the page, acknowledged only once the file on disk no longer holds the item.
void BM_DeleteHoldsTheController(benchmark::State& state) {
  InProcessCore core;
  size_t next = 0;
  double delete_ms = 0;
  for (auto _ : state) {
    const std::string id = core.home.ids.at(next++ % core.home.ids.size());
    auto [longest, took] = core.longest_controller_wait([&] {
      auto reply = orvix::core::core_request_command(core.state, orvix::core::RequestCaller::MainWindowUi,
                                                     "delete_transcription_history_item",
                                                     orvix::base::Json{{"id", id}});
      if (!reply) state.SkipWithError(reply.error().c_str());
    });
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    delete_ms += millis(took);
  }
  state.counters["durable_delete_ms"] = delete_ms / static_cast<double>(state.iterations());
  state.SetLabel("goal: the controller held under 5 ms (was ~45 ms, the whole rewrite)");
}
BENCHMARK(BM_DeleteHoldsTheController)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// An append as the insertion worker makes it: through the history's own mutex, written before it
// returns.
void BM_AppendHoldsTheController(benchmark::State& state) {
  InProcessCore core;
  auto history = (*core.state.controller->lock())->history;
  const auto logger = (*core.state.controller->lock())->logger;
  double append_ms = 0;
  for (auto _ : state) {
    auto [longest, took] = core.longest_controller_wait([&] {
      auto store = history->lock();
      auto appended = (*store)->append(
          TranscriptionHistoryItem::create("whisperLocal", "one more sentence for the history", std::nullopt, true,
                                           std::nullopt),
          std::nullopt, logger);
      if (!appended) state.SkipWithError(appended.error().c_str());
    });
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    append_ms += millis(took);
  }
  state.counters["durable_append_ms"] = append_ms / static_cast<double>(state.iterations());
  state.SetLabel("goal: the controller held under 5 ms");
}
BENCHMARK(BM_AppendHoldsTheController)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same measurement while the other thread only waits as long as a durable write takes: what
// the machine's scheduling alone adds to the two above.
void BM_ControllerWaitFloor(benchmark::State& state) {
  InProcessCore core;
  for (auto _ : state) {
    auto [longest, took] = core.longest_controller_wait([] { std::this_thread::sleep_for(std::chrono::milliseconds(35)); });
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
  }
  state.SetLabel("baseline: no request at all");
}
BENCHMARK(BM_ControllerWaitFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
