// The desktop shell against a bare GTK/WebKitGTK window (bench/bare_webkit_window.cc) started the
// same way on the same private Xvfb, side by side in one run: the start to the main window
// (mapped, and painted), the idle CPU and memory with the windows hidden, never shown and after
// the main window was shown and closed (and the headless app beside them), the main window left
// open idle on the setup wizard's model step beside the Settings screen, the main window shown
// again after it let its page go, and the HUD's first show after a start. Each figure prints
// with its baseline and the ratio. Skipped where the desktop shell, Xvfb or the baseline is not
// built.
#include <benchmark/benchmark.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11) && defined(ORVIX_BARE_WINDOW_BIN)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/single_instance.h"
#include "base/files.h"
#include "base/process.h"
#include "support/desktop_session.h"
#include "support/test_support.h"
#if defined(ORVIX_HAVE_PULSEAUDIO)
#include "platform/linux/pulse_audio_input.h"
#include "support/pulse_daemon.h"
#endif
#include "support/x11_fake_user.h"
#include "support/x11_tray_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";
const std::string kBare = ORVIX_BARE_WINDOW_BIN;
constexpr int kStartRuns = 3;
constexpr auto kSettle = 10s;
// Long enough that a clock tick (10 ms) is a small share of a tenth of a per cent.
constexpr auto kIdleWindow = 30s;
constexpr const char* kReleasedLine = "window main: let its page go while hidden";

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TempHome {
  fs::path dir;
  explicit TempHome(bool setup_complete) {
    std::string pattern = (fs::temp_directory_path() / "orvix-desktop-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    const fs::path data = dir / "Library" / "Application Support" / "Orvix";
    (void)orvix::base::create_private_dirs(data);
    if (setup_complete) (void)orvix::base::write_file_atomic(data / "settings.json", R"({"onboarding_completed": true})", 0600);
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string log() const {
    const fs::path log = dir / "Library" / "Logs" / "Orvix" / "orvix.log";
    return orvix::base::read_regular_file(log, size_t{1} << 30).value_or("");
  }
  fs::path data() const { return dir / "Library" / "Application Support" / "Orvix"; }
  size_t count(const std::string& line) const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

// One X connection of the bench's own, for looking at windows.
class Screen {
 public:
  explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // A window that goes away while it is looked at is no reason to end the bench.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // A viewable top-level window with exactly this name.
  Window find(const std::string& name) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      char* title = nullptr;
      if (XFetchName(display_, children[i], &title) && title != nullptr) {
        XWindowAttributes attributes{};
        // On the screen: the HUD's panel is mapped off it for a moment after start.
        if (name == title && XGetWindowAttributes(display_, children[i], &attributes) &&
            attributes.map_state == IsViewable && attributes.x >= 0 && attributes.y >= 0) {
          found = children[i];
        }
        XFree(title);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Whether the window shows at least `wanted` colours (sampled): its page has painted.
  bool painted(Window window, size_t wanted) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width <= 0) return false;
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height && colours.size() < wanted; y += 3) {
      for (int x = 0; x < attributes.width && colours.size() < wanted; x += 3) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size() >= wanted;
  }

  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

std::unique_ptr<orvix::base::Child> launch(const std::string& program, const Env& env, std::vector<std::string> args = {}) {
  orvix::base::ProcessSpec command;
  command.argv = {program};
  for (auto& arg : args) command.argv.push_back(std::move(arg));
  command.env = env;
  command.stdout_mode = orvix::base::StreamMode::kDiscard;
  command.stderr_mode = orvix::base::StreamMode::kDiscard;
  auto child = orvix::base::Child::spawn(command);
  return child ? std::move(*child) : nullptr;
}

void stop(std::unique_ptr<orvix::base::Child>& child) {
  if (!child) return;
  ::kill(child->pid(), SIGTERM);
  if (!child->wait_for(10s)) (void)child->kill_and_reap();
  child.reset();
}

// The process and every process below it.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& process : orvix::testing::processes()) parents[process.pid] = process.parent;
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == out[i]) out.push_back(pid);
    }
  }
  return out;
}

// CPU seconds used so far by the tree.
double cpu_seconds(pid_t root) {
  double ticks = 0;
  for (pid_t pid : tree(root)) {
    const std::string stat = orvix::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() > 12) ticks += std::stod(f[11]) + std::stod(f[12]);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The tree's memory in MB, summed over the fields of smaps_rollup that begin with one of the
// prefixes.
double rollup_mb(pid_t root, std::initializer_list<std::string_view> prefixes) {
  double kb = 0;
  for (pid_t pid : tree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      for (std::string_view prefix : prefixes) {
        if (line.starts_with(prefix)) kb += std::stod(line.substr(prefix.size()));
      }
    }
  }
  return kb / 1024.0;
}

// The proportional set size: shared pages count by the share of each process that maps them, so
// it moves with what else runs on the machine (other WebKit processes share the libraries).
double pss_mb(pid_t root) { return rollup_mb(root, {"Pss:"}); }
// The pages only the tree's processes map: steady whatever else runs.
double private_mb(pid_t root) { return rollup_mb(root, {"Private_Clean:", "Private_Dirty:"}); }

// Every thread of the tree: the CPU time it has run (ns, from the scheduler, finer than the clock
// ticks of stat) and how often it was switched out (it slept, or was preempted).
struct ThreadUse {
  double run_ns = 0;
  long switches = 0;
};
std::map<pid_t, ThreadUse> thread_use(pid_t root) {
  std::map<pid_t, ThreadUse> out;
  for (pid_t pid : tree(root)) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      ThreadUse use;
      std::ifstream sched(task.path() / "schedstat");
      sched >> use.run_ns;
      std::ifstream in(task.path() / "status");
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
          use.switches += std::stol(line.substr(line.find(':') + 1));
        }
      }
      out[static_cast<pid_t>(std::stol(task.path().filename()))] = use;
    }
  }
  return out;
}

struct Idle {
  double cpu_percent = 0;  // threads that lived through the window, and those it began
  double tick_cpu_percent = 0;  // from stat's clock ticks, threads that ended included
  double mb = 0;
  double private_mb = 0;
  double wakeups_per_s = 0;
};

// Lets the program settle, then what it takes while nothing happens.
Idle measure_idle(pid_t pid, std::chrono::seconds settle = kSettle) {
  std::this_thread::sleep_for(settle);
  const double before = cpu_seconds(pid);
  const auto use_before = thread_use(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(kIdleWindow);
  const double used = cpu_seconds(pid) - before;
  const auto use_after = thread_use(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double run_ns = 0;
  long woke = 0;
  for (const auto& [tid, use] : use_after) {
    const auto it = use_before.find(tid);
    run_ns += use.run_ns - (it != use_before.end() ? it->second.run_ns : 0);
    woke += use.switches - (it != use_before.end() ? it->second.switches : 0);
  }
  return Idle{100.0 * run_ns / 1e9 / seconds, 100.0 * used / seconds, pss_mb(pid), private_mb(pid),
              static_cast<double>(woke) / seconds};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

Env desktop_env(const orvix::testing::DesktopSession& desktop, const TempHome& home) {
  Env env = desktop.env();
  env.emplace_back("HOME", home.dir.string());
  env.emplace_back("ORVIX_DESKTOP", std::nullopt);
  env.emplace_back("ORVIX_NATIVE_HUD_PANEL", std::nullopt);
  env.emplace_back("ORVIX_SHOW_WINDOW", std::nullopt);
  env.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
  env.emplace_back("NO_AT_BRIDGE", "1");
  return env;
}

struct StartTimes {
  double mapped_ms = 0;
  double painted_ms = 0;
};

std::optional<StartTimes> time_start(Screen& screen, const std::string& program, const std::string& window, const Env& env) {
  const auto start = Clock::now();
  auto child = launch(program, env);
  if (!child) return std::nullopt;
  StartTimes times;
  Window id = 0;
  const bool mapped = wait_until([&] { return (id = screen.find(window)) != 0; }, 60s, 2ms);
  times.mapped_ms = millis(Clock::now() - start);
  const bool painted = mapped && wait_until([&] { return screen.painted(id, 16); }, 60s, 5ms);
  times.painted_ms = millis(Clock::now() - start);
  stop(child);
  if (!painted) return std::nullopt;
  return times;
}

// A private X desktop with a session bus and a look at its screen, which most cases here start on.
struct BenchDesktop {
  TempHome servers{false};
  orvix::testing::DesktopSession desktop{servers.dir,
                                         orvix::testing::DesktopSession::Options{.session_bus = true, .monitors = {}}};
  Screen screen{desktop.display()};

  // False, with the case skipped and saying why, where it cannot run.
  static bool open(benchmark::State& state, std::optional<BenchDesktop>& into) {
    if (!orvix::testing::DesktopSession::available() || !fs::exists(kOrvix)) {
      state.SkipWithError("needs Xvfb and the built program");
      return false;
    }
    into.emplace();
    if (!into->desktop.ready() || !into->screen.ok()) {
      state.SkipWithError("the private desktop did not start");
      return false;
    }
    return true;
  }
};

void BM_DesktopShellStartToMainWindow(benchmark::State& state) {
  std::optional<BenchDesktop> bench;
  if (!BenchDesktop::open(state, bench)) return;
  auto& [servers, desktop, screen] = *bench;
  std::vector<double> app_mapped, app_painted, bare_mapped, bare_painted;
  for (auto _ : state) {
    for (int run = 0; run < kStartRuns; ++run) {
      // A first start opens the main window at the settings.
      TempHome home(false);
      const Env env = desktop_env(desktop, home);
      auto bare = time_start(screen, kBare, "Bare", env);
      auto app = time_start(screen, kOrvix, "Orvix", env);
      if (!bare || !app) {
        state.SkipWithError("a window did not show");
        return;
      }
      bare_mapped.push_back(bare->mapped_ms);
      bare_painted.push_back(bare->painted_ms);
      app_mapped.push_back(app->mapped_ms);
      app_painted.push_back(app->painted_ms);
    }
  }
  state.counters["mapped_ms"] = median(app_mapped);
  state.counters["bare_mapped_ms"] = median(bare_mapped);
  state.counters["mapped_ratio"] = median(app_mapped) / median(bare_mapped);
  state.counters["painted_ms"] = median(app_painted);
  state.counters["bare_painted_ms"] = median(bare_painted);
  state.counters["painted_ratio"] = median(app_painted) / median(bare_painted);
  state.counters["goal_ratio"] = 2.5;
}
BENCHMARK(BM_DesktopShellStartToMainWindow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main window shown through the running app's show request (as a second start asks for it),
// until it is on the screen with its page painted; 0 when it did not show.
Window show_main(Screen& screen, const TempHome& home) {
  if (!orvix::app::single_instance::ask_to_show(home.data(), 20s)) return 0;
  Window main = 0;
  if (!wait_until([&] { return (main = screen.find("Orvix")) != 0 && screen.painted(main, 16); }, 60s, 2ms)) return 0;
  return main;
}

// Closes the main window and waits until it has let its page go (the release after `before`).
bool close_and_release(Screen& screen, const TempHome& home, Window main, size_t before) {
  screen.close(main);
  if (!wait_until([&] { return screen.find("Orvix") == 0; }, 10s, 20ms)) return false;
  return wait_until([&] { return home.count(kReleasedLine) > before; }, 60s, 50ms);
}

void BM_DesktopShellIdle(benchmark::State& state) {
  std::optional<BenchDesktop> bench;
  if (!BenchDesktop::open(state, bench)) return;
  auto& [servers, desktop, screen] = *bench;
  // A set-up app then starts with its windows hidden.
  const orvix::testing::TrayHost tray(desktop.display());
  Idle app, shown, bare, headless;
  double closed_mb = 0;
  double closed_private_mb = 0;
  for (auto _ : state) {
    {
      TempHome home(true);
      auto child = launch(kBare, desktop_env(desktop, home), {"--hidden"});
      bare = measure_idle(child->pid());
      stop(child);
    }
    {
      TempHome home(true);
      const Env env = desktop_env(desktop, home);
      auto child = launch(kOrvix, env);
      (void)wait_until([&] { return home.log().find("native-hud: bridge ready") != std::string::npos; }, 60s, 50ms);
      app = measure_idle(child->pid());
      // Shown as a second start shows it; closing it hides it again, and a few seconds later it
      // lets its page go.
      const Window main = show_main(screen, home);
      if (main == 0 || !close_and_release(screen, home, main, 0)) {
        state.SkipWithError("the main window did not show, close and let its page go");
        return;
      }
      std::this_thread::sleep_for(3s);
      closed_mb = pss_mb(child->pid());
      closed_private_mb = private_mb(child->pid());
      shown = measure_idle(child->pid(), 7s);
      stop(child);
    }
    {
      TempHome home(true);
      Env env = desktop_env(desktop, home);
      env.emplace_back("DISPLAY", std::nullopt);
      auto child = launch(kOrvix, env);
      headless = measure_idle(child->pid());
      stop(child);
    }
  }
  state.counters["cpu_pct"] = app.cpu_percent;
  state.counters["cpu_pct_after_window"] = shown.cpu_percent;
  state.counters["bare_cpu_pct"] = bare.cpu_percent;
  state.counters["cpu_ratio"] = app.cpu_percent / bare.cpu_percent;
  state.counters["cpu_ratio_after_window"] = shown.cpu_percent / bare.cpu_percent;
  state.counters["goal_cpu_ratio"] = 1.5;
  state.counters["headless_cpu_pct"] = headless.cpu_percent;
  state.counters["tick_cpu_pct"] = app.tick_cpu_percent;
  state.counters["tick_cpu_pct_after_window"] = shown.tick_cpu_percent;
  state.counters["bare_tick_cpu_pct"] = bare.tick_cpu_percent;
  state.counters["wakeups_per_s"] = app.wakeups_per_s;
  state.counters["wakeups_per_s_after_window"] = shown.wakeups_per_s;
  state.counters["bare_wakeups_per_s"] = bare.wakeups_per_s;
  state.counters["pss_mb"] = app.mb;
  state.counters["pss_mb_after_close"] = closed_mb;
  state.counters["pss_mb_after_window"] = shown.mb;
  state.counters["pss_close_ratio"] = closed_mb / app.mb;
  state.counters["private_mb"] = app.private_mb;
  state.counters["private_mb_after_close"] = closed_private_mb;
  state.counters["private_close_ratio"] = closed_private_mb / app.private_mb;
  state.counters["private_mb_after_window"] = shown.private_mb;
  state.counters["goal_pss_close_ratio"] = 1.2;
  state.counters["bare_pss_mb"] = bare.mb;
  state.counters["headless_pss_mb"] = headless.mb;
  state.counters["pss_ratio_to_bare"] = app.mb / bare.mb;
  state.counters["over_headless_mb"] = app.mb - headless.mb;
}
BENCHMARK(BM_DesktopShellIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main window left open on a screen where nothing happens: the setup wizard at its model step
// (a fresh home: the window opens at the start, every permission granted on this desktop, no
// model), against the Settings screen of a set-up app shown as a second start shows it. CPU and
// wake-ups of the whole tree, as in the idle above; goal: the wizard within 1.5x the Settings
// screen.
void BM_DesktopShellScreenIdle(benchmark::State& state) {
  std::optional<BenchDesktop> bench;
  if (!BenchDesktop::open(state, bench)) return;
  auto& [servers, desktop, screen] = *bench;
  const orvix::testing::TrayHost tray(desktop.display());
  Idle wizard, settings;
  for (auto _ : state) {
    {
      TempHome home(true);
      auto child = launch(kOrvix, desktop_env(desktop, home));
      (void)wait_until([&] { return home.log().find("native-hud: bridge ready") != std::string::npos; }, 60s, 50ms);
      if (show_main(screen, home) == 0) {
        stop(child);
        state.SkipWithError("the main window did not show");
        return;
      }
      settings = measure_idle(child->pid());
      stop(child);
    }
    {
      TempHome home(false);
      auto child = launch(kOrvix, desktop_env(desktop, home));
      Window main = 0;
      // The model step reads the install table as it opens.
      if (!wait_until([&] { return (main = screen.find("Orvix")) != 0 && screen.painted(main, 16); }, 60s, 20ms) ||
          !wait_until([&] { return home.log().find("get_whisper_install_status") != std::string::npos; }, 60s, 50ms)) {
        stop(child);
        state.SkipWithError("the wizard's model step did not show");
        return;
      }
      wizard = measure_idle(child->pid());
      stop(child);
    }
  }
  state.counters["wizard_cpu_pct"] = wizard.cpu_percent;
  state.counters["settings_cpu_pct"] = settings.cpu_percent;
  state.counters["cpu_ratio"] = wizard.cpu_percent / settings.cpu_percent;
  state.counters["goal_cpu_ratio"] = 1.5;
  state.counters["wizard_wakeups_per_s"] = wizard.wakeups_per_s;
  state.counters["settings_wakeups_per_s"] = settings.wakeups_per_s;
  state.SetLabel(wizard.cpu_percent / settings.cpu_percent < 1.5 ? "goal met" : "goal MISSED");
}
BENCHMARK(BM_DesktopShellScreenIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whether the process has a handler for the signal (it is ready to be told).
bool catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigCgt:")) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
  }
  return false;
}

// Every core kept busy while it lives: a thread per core spinning, as a machine busy with other
// work would be.
class BusyCores {
 public:
  BusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      spinners_.emplace_back([this] {
        volatile unsigned long spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// The main window shown again once it let its page go (its view and web process made again, the
// page loaded back at its route), from the show request until its page has painted, against a
// bare window that makes its view, loads its page and shows at a signal (and lets the view go at
// another), and against the bare window's start until its page painted; and a show again before
// the page was let go. Medians of three; quiet (`/0`) and with every core busy (`/1`).
void BM_DesktopShellShowAgain(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  std::optional<BenchDesktop> bench;
  if (!BenchDesktop::open(state, bench)) return;
  auto& [servers, desktop, screen] = *bench;
  const orvix::testing::TrayHost tray(desktop.display());
  std::optional<BusyCores> load;
  if (busy) load.emplace();
  std::vector<double> again, kept, bare, bare_start;
  for (auto _ : state) {
    for (int run = 0; run < kStartRuns; ++run) {
      TempHome home(true);
      auto times = time_start(screen, kBare, "Bare", desktop_env(desktop, home));
      if (!times) {
        state.SkipWithError("the bare window did not show");
        return;
      }
      bare_start.push_back(times->painted_ms);
    }
    {
      TempHome home(true);
      auto child = launch(kBare, desktop_env(desktop, home), {"--show-on-signal"});
      if (!child || !wait_until([&] { return catches(child->pid(), SIGUSR2) && catches(child->pid(), SIGHUP); }, 30s, 10ms)) {
        state.SkipWithError("the bare window did not start");
        return;
      }
      std::this_thread::sleep_for(2s);
      for (int run = 0; run <= kStartRuns; ++run) {
        const auto start = Clock::now();
        ::kill(child->pid(), SIGUSR2);
        Window id = 0;
        if (!wait_until([&] { return (id = screen.find("Bare")) != 0 && screen.painted(id, 16); }, 60s, 2ms)) {
          state.SkipWithError("the bare window did not show");
          return;
        }
        // The first show also pays what the app's first show paid at its start.
        if (run > 0) bare.push_back(millis(Clock::now() - start));
        ::kill(child->pid(), SIGHUP);
        (void)wait_until([&] { return screen.find("Bare") == 0; }, 10s, 20ms);
        std::this_thread::sleep_for(2s);
      }
      stop(child);
    }
    {
      TempHome home(true);
      auto child = launch(kOrvix, desktop_env(desktop, home));
      (void)wait_until([&] { return home.log().find("native-hud: bridge ready") != std::string::npos; }, 60s, 50ms);
      std::this_thread::sleep_for(3s);
      Window main = show_main(screen, home);
      for (int run = 0; run < kStartRuns; ++run) {
        if (main == 0 || !close_and_release(screen, home, main, static_cast<size_t>(run))) {
          state.SkipWithError("the main window did not show, close and let its page go");
          return;
        }
        std::this_thread::sleep_for(2s);
        const auto start = Clock::now();
        main = show_main(screen, home);
        again.push_back(millis(Clock::now() - start));
      }
      // Shown again at once: the page is still there.
      for (int run = 0; run < kStartRuns && main != 0; ++run) {
        screen.close(main);
        (void)wait_until([&] { return screen.find("Orvix") == 0; }, 10s, 20ms);
        const auto start = Clock::now();
        main = show_main(screen, home);
        kept.push_back(millis(Clock::now() - start));
      }
      stop(child);
      if (main == 0) {
        state.SkipWithError("the main window did not show again");
        return;
      }
    }
  }
  state.counters["show_again_ms"] = median(again);
  state.counters["bare_show_ms"] = median(bare);
  state.counters["show_again_ratio"] = median(again) / median(bare);
  state.counters["bare_start_ms"] = median(bare_start);
  state.counters["show_again_to_bare_start"] = median(again) / median(bare_start);
  state.counters["goal_ratio"] = busy ? 1.5 : 1.3;
  state.counters["show_before_release_ms"] = median(kept);
}
BENCHMARK(BM_DesktopShellShowAgain)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(ORVIX_BARE_HUD_BIN)
// From the hold chord, pressed and held (its release ends the dictation and takes the HUD away),
// to the window on the screen with its page painted; none when it did not show.
std::optional<double> time_chord_to_shown(Screen& screen, orvix::testing::FakeUser& user, const std::string& window) {
  const auto start = Clock::now();
  user.press({XK_Control_L, XK_Shift_L}, XK_space);
  Window id = 0;
  const bool shown = wait_until([&] { return (id = screen.find(window)) != 0 && screen.painted(id, 8); }, 10s, 2ms);
  const double took = millis(Clock::now() - start);
  user.release({XK_Control_L, XK_Shift_L}, XK_space);
  if (!shown) return std::nullopt;
  (void)wait_until([&] { return screen.find(window) == 0; }, 30s, 20ms);
  std::this_thread::sleep_for(500ms);
  return took;
}

// From the hold chord to the HUD on the screen with its page painted: the first show after a
// start, a later one, and beside them, started the same way on the same desktop in the same run,
// a bare WebKitGTK popup of the HUD's size, drawn once out of sight, shown on the same chord
// (bench/bare_webkit_hud.cc). Arg 0: a dictation's listening pill (a private PulseAudio daemon
// records, whisper-cli with a scripted model is set up). Arg 1: no speech engine is set up, and
// the dictation ends at once with an error whose message makes the pill grow before it comes up
// (its width is printed, and its first show over the listening pill's, where both ran).
void BM_DesktopShellHudFirstShow(benchmark::State& state) {
  const bool listening = state.range(0) == 0;
  state.SetLabel(listening ? "listening pill" : "error pill that grows");
  if (!orvix::testing::DesktopSession::available() || !fs::exists(kOrvix)) {
    state.SkipWithError("needs Xvfb and the built program");
    return;
  }
  TempHome servers(false);
#if defined(ORVIX_HAVE_PULSEAUDIO)
  std::optional<orvix::testing::PulseDaemon> pulse;
#endif
  const fs::path model = servers.dir / "scripted.bin";
  if (listening) {
    if (!fs::exists(ORVIX_WHISPER_CLI_PATH)) {
      state.SkipWithError("needs the bundled whisper-cli");
      return;
    }
#if defined(ORVIX_HAVE_PULSEAUDIO)
    pulse.emplace(servers.dir / "pulse");
    if (!pulse->wait_until_answering([] { return orvix::platform::make_pulse_audio_input(1000ms); })) {
      state.SkipWithError("the private PulseAudio daemon did not answer");
      return;
    }
#else
    state.SkipWithError("needs PulseAudio");
    return;
#endif
    orvix::base::ProcessSpec make;
    make.argv = {"python3", std::string(ORVIX_FIXTURES_DIR) + "/make_scripted_ggml.py", model.string(), "hello there",
                 "1.0"};
    make.timeout = 120s;
    auto made = orvix::base::run_process(make);
    if (!made || !made->success()) {
      state.SkipWithError("the scripted model could not be made");
      return;
    }
  }
  orvix::testing::DesktopSession desktop(servers.dir,
                                         orvix::testing::DesktopSession::Options{.session_bus = true, .monitors = {}});
  Screen screen(desktop.display());
  orvix::testing::FakeUser user(desktop.display());
  if (!desktop.ready() || !screen.ok() || !user.ok()) {
    state.SkipWithError("the private desktop did not start");
    return;
  }
  // A set-up app then starts with its windows hidden.
  const orvix::testing::TrayHost tray(desktop.display());
  std::vector<double> first, later, bare_first, bare_later;
  std::optional<double> grown_width;
  for (auto _ : state) {
    for (int run = 0; run < kStartRuns; ++run) {
      TempHome home(true);
      {
        auto bare = launch(ORVIX_BARE_HUD_BIN, desktop_env(desktop, home));
        std::this_thread::sleep_for(5s);
        for (int show = 0; show < 2; ++show) {
          const auto took = time_chord_to_shown(screen, user, "Bare HUD");
          if (!took) {
            state.SkipWithError("the bare popup did not show");
            return;
          }
          (show == 0 ? bare_first : bare_later).push_back(*took);
        }
        stop(bare);
      }
      if (listening) {
        (void)orvix::base::write_file_atomic(
            home.dir / "Library" / "Application Support" / "Orvix" / "settings.json",
            fmt::format(R"({{"onboarding_completed": true, "stt_provider": "whisper", "active_stt_model_id": "tiny",)"
                        R"( "whisper_model_path": "{}", "whisper_binary_path": "{}", "whisper_language_code": "en"}})",
                        model.string(), ORVIX_WHISPER_CLI_PATH),
            0600);
      }
      auto child = launch(kOrvix, desktop_env(desktop, home));
      (void)wait_until([&] { return home.log().find("native-hud: bridge ready") != std::string::npos; }, 60s, 50ms);
      std::this_thread::sleep_for(5s);
      for (int show = 0; show < 2; ++show) {
        const auto took = time_chord_to_shown(screen, user, "Orvix HUD");
        if (!took) {
          state.SkipWithError("the HUD did not show");
          return;
        }
        (show == 0 ? first : later).push_back(*took);
      }
      if (!listening && !grown_width) {
        const std::string log = home.log();
        const size_t at = log.find("native-hud: fit_panel width=");
        if (at != std::string::npos) grown_width = std::stod(log.substr(at + std::strlen("native-hud: fit_panel width=")));
      }
      stop(child);
    }
  }
  state.counters["first_show_ms"] = median(first);
  state.counters["later_show_ms"] = median(later);
  state.counters["bare_first_show_ms"] = median(bare_first);
  state.counters["bare_later_show_ms"] = median(bare_later);
  state.counters["first_to_bare_ratio"] = median(first) / median(bare_first);
  state.counters["first_to_later_ratio"] = median(first) / median(later);
  state.counters["goal_ms"] = 100;
  // Shown one after the other in one run, the error pill beside the listening pill.
  static std::optional<double> listening_first;
  if (listening) listening_first = median(first);
  if (!listening) {
    state.counters["error_pill_width"] = grown_width.value_or(0);
    if (listening_first && *listening_first > 0) {
      state.counters["first_to_listening_first_ratio"] = median(first) / *listening_first;
    }
  }
}
BENCHMARK(BM_DesktopShellHudFirstShow)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

#endif
