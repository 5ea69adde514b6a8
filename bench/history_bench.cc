// The history at its cap of 10 000 items (about 4 MB on disk), measured where the user waits for
// it: the program's start-up with and without it, the list the page receives over its bridge,
// and how long a delete or an append keeps the controller busy. Each prints its goal in the label.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <utility>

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

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// From the start of the program to its address line, with an empty history and with a full one,
// the two started in turn (which goes first alternating) so that both meet the same machine.
void BM_AppStartUp(benchmark::State& state) {
  if (!have_program(state)) return;
  Home empty(0);
  Home full(kItems);
  std::vector<double> empty_ms, full_ms;
  bool full_first = false;
  for (auto _ : state) {
    full_first = !full_first;
    for (const bool is_full : {full_first, !full_first}) {
      auto app = RunningApp::start(is_full ? full : empty);
      if (!app) {
        state.SkipWithError("the program did not start");
        return;
      }
      (is_full ? full_ms : empty_ms).push_back(millis(app->start_up));
      if (is_full) state.SetIterationTime(std::chrono::duration<double>(app->start_up).count());
    }
  }
  const double ratio = median_of(full_ms) / median_of(empty_ms);
  state.counters["empty_ms"] = median_of(empty_ms);
  state.counters["full_ms"] = median_of(full_ms);
  state.counters["ratio"] = ratio;
  state.SetLabel(fmt::format("{} items against none, medians; goal < 1.2x (was 141 ms against 86): {}", kItems,
                             ratio < 1.2 ? "met" : "MISSED"));
}
BENCHMARK(BM_AppStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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

// A running program and a kept-alive connection to its page host. The connection is a plain
// socket read in large pieces, as a browser reads: a client that reads a reply of megabytes four
// kilobytes at a time (cpp-httplib) spends more on its own reads than the program on the answer.
struct BridgeClient {
  std::optional<RunningApp> app;
  std::string secret;
  std::string origin;
  std::string host;  // "address:port"
  int fd = -1;

  BridgeClient() = default;
  BridgeClient(BridgeClient&& other) noexcept
      : app(std::move(other.app)), secret(std::move(other.secret)), origin(std::move(other.origin)),
        host(std::move(other.host)), fd(std::exchange(other.fd, -1)) {}
  ~BridgeClient() {
    if (fd >= 0) ::close(fd);
  }

  static std::optional<BridgeClient> start(const Home& home) {
    auto app = RunningApp::start(home);
    if (!app) return std::nullopt;
    BridgeClient out;
    out.origin = app->address.substr(0, app->address.find('/', std::string("http://").size()));
    out.host = out.origin.substr(std::string("http://").size());
    const size_t from = app->address.find("orvix_secret=") + 13;
    out.secret = app->address.substr(from, app->address.find('#') - from);
    out.app.emplace(std::move(*app));
    if (!out.connect()) return std::nullopt;
    return out;
  }

  bool connect() {
    if (fd >= 0) ::close(fd);
    const size_t colon = host.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(host.substr(colon + 1))));
    if (::inet_pton(AF_INET, host.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // One request and its whole answer (head and body); none when the connection failed.
  std::optional<std::string> exchange(const std::string& request) {
    if (!orvix::base::write_all_fd(fd, request)) return std::nullopt;
    std::string in;
    std::vector<char> buffer(1 << 20);
    size_t body_from = std::string::npos;
    size_t length = 0;
    for (;;) {
      if (body_from != std::string::npos && in.size() >= body_from + length) return in;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return std::nullopt;
      in.append(buffer.data(), static_cast<size_t>(n));
      if (body_from == std::string::npos) {
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        body_from = end + 4;
        std::string head = in.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t field = head.find("content-length:");
        if (field == std::string::npos) return std::nullopt;
        length = std::stoul(head.substr(field + 15));
        in.reserve(body_from + length);
      }
    }
  }

  // The program's processor time so far (user and system), from the kernel's account of it.
  double cpu_ms() const {
    const std::string stat =
        orvix::base::read_regular_file("/proc/" + std::to_string(app->child->pid()) + "/stat", 4096).value_or("");
    const size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = after_name + 2;
    while (at < stat.size() && fields.size() < 13) {
      const size_t end = stat.find(' ', at);
      fields.push_back(stat.substr(at, end - at));
      at = end == std::string::npos ? stat.size() : end + 1;
    }
    if (fields.size() < 13) return 0;
    // Fields 14 and 15 of the line (utime, stime), in clock ticks.
    return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // The list as the page asks for it, read whole: its time and size, or none on a failure.
  std::optional<std::pair<Clock::duration, size_t>> list() {
    const std::string body =
        R"({"window":"main","command":"core_request","args":{"method":"get_transcription_history","params":{}}})";
    const std::string request = fmt::format(
        "POST /__orvix/invoke?orvix_secret={} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        secret, host, origin, body.size(), body);
    const auto started = Clock::now();
    auto reply = exchange(request);
    if (!reply && connect()) reply = exchange(request);  // the program may close a kept-alive connection
    const auto took = Clock::now() - started;
    if (!reply || !reply->starts_with("HTTP/1.1 200") || reply->find("\"ok\":true") == std::string::npos) {
      return std::nullopt;
    }
    return std::pair{took, reply->size() - reply->find("\r\n\r\n") - 4};
  }
};

// "get_transcription_history" as the page asks for it: over the page host's bridge to the
// running program, the answer read whole; a program with 10 items beside one with 10 000, asked
// in turn.
void BM_ListOverTheBridge(benchmark::State& state) {
  if (!have_program(state)) return;
  Home full_home(kItems);
  Home small_home(10);
  auto full = BridgeClient::start(full_home);
  auto small = BridgeClient::start(small_home);
  if (!full || !small) {
    state.SkipWithError("the program did not start");
    return;
  }
  // The first list reads the file when the program has not yet done so after its start.
  if (!full->list() || !small->list()) {
    state.SkipWithError("the list request failed");
    return;
  }
  std::vector<double> full_ms, small_ms;
  size_t bytes = 0;
  const double full_cpu_before = full->cpu_ms();
  const double small_cpu_before = small->cpu_ms();
  for (auto _ : state) {
    auto big = full->list();
    auto little = small->list();
    if (!big || !little) {
      state.SkipWithError("the list request failed");
      return;
    }
    full_ms.push_back(millis(big->first));
    small_ms.push_back(millis(little->first));
    bytes = big->second;
    state.SetIterationTime(std::chrono::duration<double>(big->first).count());
  }
  const double full_median = median_of(full_ms);
  const double calls = static_cast<double>(full_ms.size());
  // The program's own processor time per call: less swayed by a busy machine than the wall time.
  state.counters["cpu_10000_ms"] = (full->cpu_ms() - full_cpu_before) / calls;
  state.counters["cpu_10_ms"] = (small->cpu_ms() - small_cpu_before) / calls;
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["items_10000_ms"] = full_median;
  state.counters["items_10_ms"] = median_of(small_ms);
  state.counters["ratio"] = full_median / median_of(small_ms);
  state.SetLabel(fmt::format("medians, the reply read as a browser reads; goal: 10000 items under 20 ms (was 57 ms, "
                             "38x the 10-item list): {}",
                             full_median < 20 ? "met" : "MISSED"));
}
BENCHMARK(BM_ListOverTheBridge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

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
  auto history = (*core.state.controller->lock())->history;
  const auto logger = (*core.state.controller->lock())->logger;
  size_t bytes = 0;
  std::vector<double> values_ms;
  for (auto _ : state) {
    auto reply = orvix::core::core_request_command(core.state, orvix::core::RequestCaller::MainWindowUi,
                                                   "get_transcription_history", orvix::base::Json::object());
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    bytes = orvix::base::to_compact_json(*reply).size();
    // Beside it, the reply as it was made before: a JSON value per item, then the text of them all.
    state.PauseTiming();
    const auto started = Clock::now();
    {
      auto store = history->lock();
      benchmark::DoNotOptimize(
          orvix::base::to_compact_json(orvix::base::Json{{"items", (*store)->list_json(std::nullopt, logger)}}).size());
    }
    values_ms.push_back(millis(Clock::now() - started));
    state.ResumeTiming();
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["from_values_ms"] = median_of(values_ms);
  state.SetLabel("the program's own part of the list, with the reply as it was made before (from_values_ms)");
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
