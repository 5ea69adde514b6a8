// The real program on a private X desktop: the one fixture of the tests that start it. A temp
// home of the test's own, a private Xvfb (with or without a session and accessibility bus), the
// program started there with a tag in its environment, its log and standard error, screenshots
// of its windows, and at the end the program and everything it started ended.
#pragma once

#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/uuid.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Every process a start runs carries this variable, set to the test's own tag.
inline constexpr const char* kTagEnv = "ORVIX_TEST_SESSION_TAG";

// Where the tests keep their screenshots for a person to look at.
inline fs::path screenshot_path(const std::string& name) {
  return fs::path(ORVIX_BINARY_DIR) / "test-screenshots" / (name + ".png");
}

// A program of the desktop (a window manager, a compositor) on a test's display while this lives,
// its home in `home`; ended by its pid with SIGTERM, then killed.
class DesktopProgram {
 public:
  DesktopProgram(const DesktopSession& desktop, const fs::path& home, std::vector<std::string> argv) {
    base::ProcessSpec program;
    program.argv = std::move(argv);
    program.env = desktop.env();
    program.env.emplace_back("HOME", home.string());
    program.stdout_mode = base::StreamMode::kDiscard;
    program.stderr_mode = base::StreamMode::kDiscard;
    auto spawned = base::Child::spawn(program);
    if (spawned) child_ = std::move(*spawned);
    else error_ = spawned.error().text();
  }
  ~DesktopProgram() {
    if (!child_) return;
    ::kill(child_->pid(), SIGTERM);
    if (!child_->wait_for(std::chrono::seconds(10))) child_->kill_and_reap();
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool ok() const { return child_ != nullptr; }
  bool running() const { return child_ != nullptr && child_->running(); }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<base::Child> child_;
  std::string error_;
};

// openbox.
class WindowManager : public DesktopProgram {
 public:
  WindowManager(const DesktopSession& desktop, const fs::path& home)
      : DesktopProgram(desktop, home, {"openbox", "--sm-disable"}) {}
};

// A compositing manager that draws windows' shadows, as many desktops run one: xcompmgr -c.
class Compositor : public DesktopProgram {
 public:
  Compositor(const DesktopSession& desktop, const fs::path& home) : DesktopProgram(desktop, home, {"xcompmgr", "-c"}) {}
};

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class RealAppTest : public ::testing::Test {
 protected:
  // Skips the test where the desktop or one of the tools it drives is missing; a fixture adds
  // its own tools in its SetUp with `require`.
  void SetUp() override {
    require({"xdotool"});
    if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb, dbus-daemon or xrandr is missing";
  }

  // The program, then whatever it started and left: nothing may outlive the test.
  void TearDown() override {
    if (desktop_ && desktop_->ready()) {
      const auto off = desktop_->key_repeat_off();
      if (off) {
        EXPECT_TRUE(*off) << "key autorepeat came on during the test";
      }
    }
    if (app_ && app_->running()) {
      ::kill(app_->pid(), SIGTERM);
      if (!app_->wait_for(20s)) app_->kill_and_reap();
    }
    for (const auto& process : tagged_processes()) ::kill(process.pid, SIGKILL);
  }

  void require(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
      if (!base::find_executable(tool)) GTEST_SKIP() << tool << " is missing";
    }
  }

  void desktop(DesktopSession::Options options) {
    desktop_ = std::make_unique<DesktopSession>(home_.path() / "desktop", std::move(options));
    ASSERT_TRUE(desktop_->ready()) << desktop_->error();
  }
  void desktop(bool session_bus, bool accessibility_bus = false) {
    // The tests find the app through this program's own AT-SPI library, which keeps one bus.
    desktop(DesktopSession::Options{.accessibility_bus = accessibility_bus,
                                    .session_bus = session_bus,
                                    .monitors = {},
                                    .process_accessibility_bus = accessibility_bus});
  }

  fs::path data_dir() const { return home_.path() / "Library" / "Application Support" / "Orvix"; }

  // settings.json with `fields` (the inside of its object).
  void write_settings_fields(const std::string& fields) {
    fs::create_directories(data_dir());
    orvix::testing::write_text(data_dir() / "settings.json", "{" + fields + "}");
  }
  void complete_setup() { write_settings_fields(R"("onboarding_completed": true)"); }

  // The program's command on the desktop, tagged, with `extra` added to its environment and its
  // standard error in `stderr_name` under the home.
  base::ProcessSpec command(EnvChanges extra = {}, const std::string& stderr_name = "stderr.txt") const {
    base::ProcessSpec start = desktop_->orvix_command(home_.path(), home_.path() / stderr_name);
    start.env.emplace_back(kTagEnv, tag_);
    for (auto& change : extra) start.env.push_back(std::move(change));
    return start;
  }

  void start(EnvChanges extra = {}) {
    auto child = base::Child::spawn(command(std::move(extra)));
    ASSERT_TRUE(child.has_value()) << child.error().text();
    app_ = std::move(*child);
  }

  // The start has run its set-up: the HUD's page, made at start, said it is ready.
  bool started() const { return log_text().find("native-hud: bridge ready") != std::string::npos; }
  void start_and_wait(EnvChanges extra = {}, std::chrono::milliseconds limit = 90s) {
    start(std::move(extra));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(DesktopSession::eventually([&] { return started(); }, limit)) << stderr_text();
  }

  std::string stderr_text(const std::string& name = "stderr.txt") const {
    return orvix::testing::read_text(home_.path() / name);
  }
  std::string log_text() const {
    return orvix::testing::read_text(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log");
  }
  size_t count(const std::string& text) const { return orvix::testing::occurrences(log_text(), text); }

  // What a desktop tool printed, without its trailing blanks; empty when it failed.
  std::string tool(std::vector<std::string> argv) const {
    auto result = desktop_->run(std::move(argv));
    if (!result || !result->success()) return {};
    std::string out = result->stdout_text;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // The tray menu as a tray host reaches it over the session bus (a desktop with one), through
  // the app's connection on that bus.
  std::string bus_name() const {
    const std::string names = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
    const std::regex unique("':1\\.\\d+'");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
      const std::string name = it->str().substr(1, it->str().size() - 2);
      const std::string pid = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method",
                                    "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
      if (pid != "(uint32 " + std::to_string(app_->pid()) + ",)") continue;
      // The app has more than one connection (the accessibility library keeps one of its own): the
      // tray's is the one that serves the item.
      const std::string id = tool({"gdbus", "call", "--session", "--timeout", "2", "--dest", name, "--object-path",
                                   "/org/ayatana/NotificationItem/orvix_tray", "--method",
                                   "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Id"});
      if (!id.empty()) return name;
    }
    return {};
  }

  static constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/orvix_tray/Menu";

  // The tray menu's items as the tray host reads them: id → label.
  std::vector<std::pair<int, std::string>> tray_items(const std::string& bus) const {
    const std::string layout = tool({"gdbus", "call", "--session", "--dest", bus, "--object-path", kMenuPath,
                                     "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::vector<std::pair<int, std::string>> items;
    const std::regex item("\\((\\d+), \\{[^}]*'label': <'([^']*)'>");
    for (std::sregex_iterator it(layout.begin(), layout.end(), item), end; it != end; ++it) {
      items.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    }
    return items;
  }

  bool choose(const std::string& bus, int id) const {
    return !tool({"gdbus", "call", "--session", "--dest", bus, "--object-path", kMenuPath, "--method",
                  "com.canonical.dbusmenu.Event", "--", std::to_string(id), "clicked", "<0>", "0"})
                .empty();
  }

  // Chooses the item with this label in the menu as it is now: every refresh replaces the menu,
  // and its items get new ids with it.
  bool choose_item(const std::string& bus, const std::string& wanted) const {
    for (const auto& [id, label] : tray_items(bus)) {
      if (label == wanted) return choose(bus, id);
    }
    return false;
  }

  WindowGeometry geometry(const std::string& id) const { return parse_geometry(tool({"xwininfo", "-id", id})); }
  WindowGeometry screen_geometry() const { return parse_geometry(tool({"xwininfo", "-root"})); }
  static WindowGeometry parse_geometry(const std::string& info) {
    auto number = [&](const char* label) {
      std::smatch m;
      return std::regex_search(info, m, std::regex(std::string(label) + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : 0;
    };
    return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
  }

  // A screenshot of what of the window is on the screen, saved for a person to look at; its
  // number of colours.
  int shot(const std::string& id, const std::string& name) const {
    const WindowGeometry window = geometry(id);
    const WindowGeometry screen = screen_geometry();
    const int left = std::max(window.x, 0);
    const int top = std::max(window.y, 0);
    const int right = screen.width > 0 ? std::min(window.x + window.width, screen.width) : window.x + window.width;
    const int bottom = screen.height > 0 ? std::min(window.y + window.height, screen.height) : window.y + window.height;
    return desktop_->screenshot(left, top, right - left, bottom - top, shot_path(name));
  }
  static fs::path shot_path(const std::string& name) { return screenshot_path(name); }

  // The window manager's close button: WM_DELETE_WINDOW to the window.
  bool close_window(const std::string& id) const {
    Display* display = XOpenDisplay(desktop_->display().c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
  }

  // The processes whose environment holds the test's tag: what its starts run.
  std::vector<orvix::testing::ProcessEntry> tagged_processes() const {
    return orvix::testing::processes_with_env(kTagEnv, tag_);
  }
  // Those of them but the program itself.
  std::vector<orvix::testing::ProcessEntry> others() const {
    std::vector<orvix::testing::ProcessEntry> out;
    for (const auto& process : tagged_processes()) {
      if (!app_ || process.pid != app_->pid()) out.push_back(process);
    }
    return out;
  }
  static std::string names(const std::vector<orvix::testing::ProcessEntry>& processes) {
    std::string out;
    for (const auto& process : processes) out += std::to_string(process.pid) + " " + process.name + "; ";
    return out;
  }

  orvix::testing::TempDir home_;
  std::string tag_ = base::uuid_v4();
  std::unique_ptr<DesktopSession> desktop_;
  std::unique_ptr<base::Child> app_;
};

}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
