// A private X desktop for tests: Xvfb on a display number it picks itself (-displayfd), optional
// RandR monitors on its screen, and on request a private session bus (for the tray) with the
// accessibility bus launcher (or an accessibility bus that all desktops of the process share), so
// that GTK programs show up on AT-SPI. DISPLAY and
// DBUS_SESSION_BUS_ADDRESS point at them while the object lives, NO_AT_BRIDGE is "1" without an
// accessibility bus, and env() gives the same to a child program; every process is stopped by its
// pid, the last started first.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::testing {

struct MonitorLayout {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

class DesktopSession {
 public:
  struct Options {
    // A session bus with the accessibility bus launcher on it.
    bool accessibility_bus = false;
    // A session bus alone (the tray's).
    bool session_bus = false;
    int width = 1280;
    int height = 800;
    std::vector<MonitorLayout> monitors;
    // With accessibility_bus: programs go on an accessibility bus that every desktop of this test
    // program shares (AT_SPI_BUS_ADDRESS names it), rather than the launcher's own. The test's
    // AT-SPI library keeps the bus it found first for the program's life (it cannot be started
    // again on another), so a test after the first finds its program only there.
    bool process_accessibility_bus = false;
  };

  // Whether the programs it needs are installed.
  static bool available() {
    return base::find_executable("Xvfb") && base::find_executable("dbus-daemon") && base::find_executable("xrandr");
  }

  explicit DesktopSession(const std::filesystem::path& root) : DesktopSession(root, Options{}) {}
  // The servers' error output goes to files in `root`.
  DesktopSession(const std::filesystem::path& root, Options options) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    base::ProcessSpec xvfb;
    const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    // Key autorepeat off (-r): a typing tool descheduled on a busy machine holds a key past the
    // repeat delay, and the key comes twice. It is the server's own default, so nothing resets it.
    xvfb.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-r", "+extension", "RANDR"};
    xvfb.stdout_mode = base::StreamMode::kPipe;
    xvfb.stderr_mode = base::StreamMode::kFile;
    xvfb.stderr_file = root / "xvfb.err";
    auto number = start_and_read_line(xvfb);
    if (!number) return;
    display_ = ":" + *number;
    display_env_.emplace("DISPLAY", display_);
    wayland_env_.emplace("WAYLAND_DISPLAY", std::nullopt);
    // A toolkit started on a desktop without an accessibility bus, in this program too, loads no
    // bridge: it would look for a bus of the session's, and this program's AT-SPI library, which
    // the bridge shares, would keep that bus, gone with the desktop, for the program's life.
    accessibility_ = options.accessibility_bus;
    no_bridge_env_.emplace("NO_AT_BRIDGE", bridge_setting());
    if (const auto off = key_repeat_off(); !off || !*off) {
      error_ = off ? "key autorepeat is not off on " + display_ + " (xset q)" : "xset q could not read " + display_;
      return;
    }
    if (!set_monitors(options.monitors)) return;
    if (!options.accessibility_bus && !options.session_bus) return;

    base::ProcessSpec bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    bus.stdout_mode = base::StreamMode::kPipe;
    bus.stderr_mode = base::StreamMode::kFile;
    bus.stderr_file = root / "dbus.err";
    auto address = start_and_read_line(bus);
    if (!address) return;
    bus_address_ = *address;
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    if (!options.accessibility_bus) return;
    if (options.process_accessibility_bus) {
      const std::string accessibility = process_accessibility_bus(root);
      if (accessibility.empty()) return;
      accessibility_env_.emplace("AT_SPI_BUS_ADDRESS", accessibility);
    }
    // GTK looks for the accessibility bus through this launcher on the session bus when it is not
    // told the bus's address.
    base::ProcessSpec launcher;
    launcher.argv = {"/usr/libexec/at-spi-bus-launcher"};
    launcher.stdout_mode = base::StreamMode::kDiscard;
    launcher.stderr_mode = base::StreamMode::kFile;
    launcher.stderr_file = root / "at-spi.err";
    auto started = base::Child::spawn(launcher);
    if (!started) {
      error_ = "cannot start at-spi-bus-launcher: " + started.error().text();
      return;
    }
    children_.push_back(std::move(*started));
  }

  ~DesktopSession() {
    using namespace std::chrono_literals;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      ::kill((*it)->pid(), SIGTERM);
      if (!(*it)->wait_for(3000ms)) (*it)->kill_and_reap();
    }
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Empty when something could not start (error() says what).
  const std::string& display() const { return display_; }
  bool ready() const { return error_.empty() && !display_.empty(); }
  const std::string& error() const { return error_; }
  // Empty without a session bus.
  const std::string& bus_address() const { return bus_address_; }

  // The environment changes a program on this desktop gets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> out{{"DISPLAY", display_},
                                                                         {"WAYLAND_DISPLAY", std::nullopt}};
    out.emplace_back("DBUS_SESSION_BUS_ADDRESS",
                     bus_address_.empty() ? std::optional<std::string>() : std::optional<std::string>(bus_address_));
    out.emplace_back("NO_AT_BRIDGE", bridge_setting());
    return out;
  }

  // Runs a tool on this desktop.
  std::expected<base::ProcessResult, base::SpawnError> run(std::vector<std::string> argv,
                                                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    base::ProcessSpec command;
    command.argv = std::move(argv);
    command.env = env();
    command.timeout = timeout;
    return base::run_process(command);
  }

  // Whether the server's key autorepeat is off, as xset reads it; none when xset could not read it
  // (a busy machine may keep it past its time limit), which says nothing either way.
  std::optional<bool> key_repeat_off() const {
    auto result = run({"xset", "q"});
    if (!result || !result->success()) return std::nullopt;
    const std::string& text = result->stdout_text;
    const size_t label = text.find("auto repeat:");
    if (label == std::string::npos) return std::nullopt;
    const size_t value = text.find_first_not_of(' ', label + std::string_view("auto repeat:").size());
    if (value == std::string::npos) return std::nullopt;
    return text.compare(value, 3, "off") == 0;
  }

  // Key autorepeat for these keys alone (X keycodes), for a test of keys held on purpose: each of
  // them repeats as a user's keyboard repeats it, and no other key can come twice.
  bool repeat_only(const std::vector<unsigned>& keycodes) const {
    std::vector<std::string> argv{"xset", "r", "on"};
    for (unsigned code = 8; code < 256; ++code) {
      const bool repeats = std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end();
      argv.insert(argv.end(), {repeats ? "r" : "-r", std::to_string(code)});
    }
    auto set = run(std::move(argv));
    return set && set->success();
  }

  // The first visible window with exactly this name, or "".
  std::string visible_window(const std::string& name) const {
    auto result = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
    if (!result || !result->success()) return {};
    return result->stdout_text.substr(0, result->stdout_text.find('\n'));
  }

  // Asks until the condition holds or the limit has passed; its last answer. A desktop's checks
  // run tools and read logs, so it asks ten times a second.
  static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return orvix::testing::eventually(condition, limit, std::chrono::milliseconds(100));
  }

  // The real program, started on this desktop as a new user would start it: its home in `home`,
  // none of the test machine's own desktop, window or session choices, and no accessibility bridge
  // (its bus would outlive the test's). Entries added to env later override these.
  base::ProcessSpec orvix_command(const std::filesystem::path& home, const std::filesystem::path& stderr_file) const {
    base::ProcessSpec command;
    command.argv = {(std::filesystem::path(ORVIX_BINARY_DIR) / "Orvix.app/Contents/MacOS/orvix").string()};
    command.env = env();
    command.env.emplace_back("HOME", home.string());
    for (const char* name : {"ORVIX_DESKTOP", "ORVIX_NATIVE_HUD_PANEL", "ORVIX_SHOW_WINDOW", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"}) {
      command.env.emplace_back(name, std::nullopt);
    }
    command.env.emplace_back("NO_AT_BRIDGE", "1");
    command.stdout_mode = base::StreamMode::kDiscard;
    command.stderr_mode = base::StreamMode::kFile;
    command.stderr_file = stderr_file;
    return command;
  }

  // A screenshot of a region of the screen, saved at `file` for a person to look at; its number
  // of distinct colours (0 when it could not be taken).
  int screenshot(int x, int y, int width, int height, const std::filesystem::path& file) const {
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return 0;
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const std::string crop =
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    auto taken = run({"import", "-window", "root", "-crop", crop, "+repage", file.string()});
    if (!taken || !taken->success()) return 0;
    const std::string colours = image_fact(file, {"-format", "%k"});
    return colours.empty() ? 0 : std::stoi(colours);
  }

  // The mean grey level of an image, 0 (black) to 1 (white); -1 when it cannot be read.
  double mean_brightness(const std::filesystem::path& file) const {
    const std::string mean = image_fact(file, {"-colorspace", "Gray", "-format", "%[fx:mean]"});
    return mean.empty() ? -1 : std::stod(mean);
  }

 private:
  // What ImageMagick's convert prints of an image with these options; empty on a failure.
  std::string image_fact(const std::filesystem::path& file, std::vector<std::string> options) const {
    std::vector<std::string> argv{"convert", file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("info:");
    auto result = run(std::move(argv));
    if (!result || !result->success()) return {};
    std::string text = result->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // The others first, without an output; then the primary one, which takes over the screen's
  // only output (and with it the place of the monitor the server made for it).
  bool set_monitors(const std::vector<MonitorLayout>& monitors) {
    for (bool primary : {false, true}) {
      for (const MonitorLayout& m : monitors) {
        if (m.primary != primary) continue;
        // Width/mm x height/mm + x + y; about 96 dots per inch.
        const std::string geometry = std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) + "x" +
                                     std::to_string(m.height) + "/" + std::to_string(m.height * 254 / 960) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        auto set = run({"xrandr", "--setmonitor", (primary ? "*" : "") + m.name, geometry, primary ? "screen" : "none"});
        if (!set || !set->success()) {
          error_ = "xrandr could not set monitor " + m.name;
          return false;
        }
      }
    }
    return true;
  }

  // The accessibility bus every desktop of this process shares, started with the first one and
  // ended with the process (its parent-death signal); empty, and error() says why, when it cannot
  // start.
  std::string process_accessibility_bus(const std::filesystem::path& root) {
    static std::unique_ptr<base::Child> daemon;
    // Declared after the bus: ended before it.
    static std::unique_ptr<base::Child> registry;
    static std::string address;
    if (daemon && daemon->running()) return address;
    registry.reset();
    // An abstract socket: nothing in the desktop's directory, which goes with the first desktop. The
    // registry finds the bus through AT_SPI_BUS_ADDRESS; without a display or a session bus it
    // cannot look for another one.
    const std::string wanted = "unix:abstract=orvix-a11y-" + std::to_string(::getpid()) + "-" +
                               root.filename().string();
    base::ProcessSpec bus;
    bus.argv = {"dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
                "--address=" + wanted, "--print-address=1"};
    bus.env = {{"AT_SPI_BUS_ADDRESS", wanted}, {"DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    bus.stdout_mode = base::StreamMode::kPipe;
    bus.stderr_mode = base::StreamMode::kDiscard;
    std::unique_ptr<base::Child> started;
    auto line = start_and_read_line(bus, &started);
    if (!line) return {};
    daemon = std::move(started);
    // The registry is started here rather than by the bus on demand: one the bus starts outlives
    // the bus when the test program is killed, while this one ends with the program. The
    // programs on the bus find it only once it holds its name.
    base::ProcessSpec registryd;
    registryd.argv = {"/usr/libexec/at-spi2-registryd"};
    registryd.env = bus.env;
    registryd.stdout_mode = base::StreamMode::kDiscard;
    registryd.stderr_mode = base::StreamMode::kDiscard;
    auto spawned = base::Child::spawn(registryd);
    if (!spawned) {
      error_ = "cannot start at-spi2-registryd: " + spawned.error().text();
      daemon.reset();
      return {};
    }
    registry = std::move(*spawned);
    base::ProcessSpec ask;
    ask.argv = {"dbus-send", "--bus=" + wanted, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.atspi.Registry"};
    ask.timeout = std::chrono::seconds(10);
    const bool holds = eventually(
        [&] {
          auto reply = base::run_process(ask);
          return registry->running() && reply && reply->success() &&
                 reply->stdout_text.find("boolean true") != std::string::npos;
        },
        std::chrono::seconds(30));
    if (!holds) {
      error_ = "the accessibility registry did not take its name on " + wanted;
      registry.reset();
      daemon.reset();
      return {};
    }
    address = wanted;
    return address;
  }

  // Starts the program and reads the first line it prints (its display number or bus address).
  // The program is stopped with the session, unless `keep` takes it.
  std::optional<std::string> start_and_read_line(const base::ProcessSpec& command,
                                                 std::unique_ptr<base::Child>* keep = nullptr) {
    auto child = base::Child::spawn(command);
    if (!child) {
      error_ = "cannot start " + command.argv.front() + ": " + child.error().text();
      return std::nullopt;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{(*child)->stdout_fd(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read((*child)->stdout_fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    if (keep != nullptr) *keep = std::move(*child);
    else children_.push_back(std::move(*child));
    const size_t end = line.find('\n');
    if (end == std::string::npos || end == 0) {
      error_ = command.argv.front() + " did not start";
      return std::nullopt;
    }
    return line.substr(0, end);
  }

  // NO_AT_BRIDGE on this desktop: unset with an accessibility bus, else "1".
  std::optional<std::string> bridge_setting() const {
    return accessibility_ ? std::nullopt : std::optional<std::string>("1");
  }

  bool accessibility_ = false;
  std::string display_;
  std::string bus_address_;
  std::string error_;
  std::vector<std::unique_ptr<base::Child>> children_;
  std::optional<ScopedEnv> display_env_;
  std::optional<ScopedEnv> wayland_env_;
  std::optional<ScopedEnv> bus_env_;
  std::optional<ScopedEnv> no_bridge_env_;
  std::optional<ScopedEnv> accessibility_env_;
};

}  // namespace orvix::testing
