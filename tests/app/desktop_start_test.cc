// The real program's start on a private X desktop as a new user meets it: with and without a
// tray host, without a session bus, on a Wayland session; what it starts and leaves behind, and
// the desktop's own file chooser, opener and notification service behind the settings screen.
// The HUD's tests are in desktop_hud_test.cc.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

// Before X11's headers, whose macros (Success, None) would break it.
#include "support/loopback_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/real_app.h"
#include "base/process.h"
#include "base/uuid.h"
#include "platform/desktop_choice.h"
#include "support/atspi_tree.h"
#include "support/desktop_session.h"
#include "support/notification_service.h"
#include "support/test_support.h"
#include "support/x11_embedding_tray.h"
#include "support/x11_screen.h"
#include "support/x11_tray_host.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::occurrences;
constexpr auto eventually = &DesktopSession::eventually;

constexpr const char* kNoTrayHostLine = "no tray host on this desktop";

// "Name:" and "SigBlk:" of /proc/PID/status, as "name SigBlk-mask".
std::string name_and_blocked(pid_t pid) {
  const std::string status = orvix::testing::read_text(fs::path("/proc") / std::to_string(pid) / "status");
  std::smatch name;
  std::smatch blocked;
  std::regex_search(status, name, std::regex("Name:\\s+(\\S+)"));
  std::regex_search(status, blocked, std::regex("SigBlk:\\s+([0-9a-f]+)"));
  return (name.size() > 1 ? name[1].str() : "?") + " " + (blocked.size() > 1 ? blocked[1].str() : "?");
}

class DesktopStartTest : public testing::RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    require({"xwininfo", "import", "convert"});
  }

  // The pids of what the test's starts run.
  std::vector<pid_t> tagged_pids() const {
    std::vector<pid_t> out;
    for (const auto& process : tagged_processes()) out.push_back(process.pid);
    return out;
  }
};

// A tray host of either kind keeps a set-up app in the tray; with neither, the main window opens
// at every start and closing it ends the app.
TEST_F(DesktopStartTest, WithoutATrayHostTheMainWindowIsTheWayInAndOut) {
  desktop(true);
  if (HasFatalFailure()) return;
  complete_setup();

  for (const std::string host : {"StatusNotifierItem watcher", "XEmbed tray manager"}) {
    SCOPED_TRACE(host);
    // The host, held by this test for the app's whole start.
    GDBusConnection* bus = nullptr;
    std::optional<orvix::testing::TrayHost> tray;
    if (host.starts_with("Status")) {
      bus = g_dbus_connection_new_for_address_sync(desktop_->bus_address().c_str(),
                                                   static_cast<GDBusConnectionFlags>(
                                                       G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
      ASSERT_NE(bus, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ASSERT_NE(owned, nullptr);
      g_variant_unref(owned);
    } else {
      tray.emplace(desktop_->display());
      ASSERT_TRUE(tray->ok());
    }
    // Each start tells its own start from the log.
    std::error_code ignored;
    fs::remove(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log", ignored);
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
    EXPECT_EQ(desktop_->visible_window("Orvix"), "") << "a set-up app with a tray host starts in the tray";
    EXPECT_EQ(stderr_text().find(kNoTrayHostLine), std::string::npos) << stderr_text();
    ::kill(app_->pid(), SIGTERM);
    auto status = app_->wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 0) << status->status_text();
    if (bus != nullptr) g_object_unref(bus);
  }

  start();
  if (HasFatalFailure()) return;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  EXPECT_EQ(occurrences(stderr_text(), kNoTrayHostLine), 1u) << stderr_text();
  EXPECT_EQ(occurrences(log_text(), kNoTrayHostLine), 1u);
  // The set-up app's settings, no wizard over them: dark whatever the GTK theme, whose light window
  // background must not show behind the page.
  EXPECT_TRUE(eventually([&] { return shot(main, "main-no-tray") >= 1000 && desktop_->mean_brightness(shot_path("main-no-tray")) < 0.35; },
                         60s))
      << "mean brightness " << desktop_->mean_brightness(shot_path("main-no-tray"));
  ASSERT_TRUE(close_window(main));
  auto status = app_->wait_for(20s);
  ASSERT_TRUE(status.has_value()) << "closing the main window did not end the app";
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
}

// No session bus on the display: the GUI libraries get one that ends with the app, and nothing
// the app starts, its own or a library's, comes up with the termination signals blocked.
TEST_F(DesktopStartTest, WithoutASessionBusNothingIsLeftBehindAndNoSignalIsBlocked) {
  desktop(false);
  if (HasFatalFailure()) return;
  start({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return !desktop_->visible_window("Orvix").empty(); }, 60s)) << stderr_text();
  // The accessibility bus comes up on the session bus (its launcher, its daemon).
  const auto names = [&] {
    std::vector<std::string> out;
    for (pid_t pid : tagged_pids()) {
      if (pid != app_->pid()) out.push_back(name_and_blocked(pid));
    }
    return out;
  };
  std::vector<std::string> started;
  EXPECT_TRUE(eventually(
      [&] {
        started = names();
        return std::any_of(started.begin(), started.end(), [](const std::string& p) { return p.starts_with("at-spi"); });
      },
      30s))
      << ::testing::PrintToString(started);
  for (const std::string& process : names()) EXPECT_TRUE(process.ends_with(" 0000000000000000")) << process;

  ::kill(app_->pid(), SIGTERM);
  auto status = app_->wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  std::vector<std::string> left;
  EXPECT_TRUE(eventually([&] { return (left = names()).empty(); }, 30s)) << ::testing::PrintToString(left);
}

// Killed outright, as soon as its private bus is up or once the accessibility bus runs on it, the
// app still leaves nothing of its session running.
TEST_F(DesktopStartTest, WithoutASessionBusAKilledAppLeavesNothingBehind) {
  desktop(false);
  if (HasFatalFailure()) return;
  struct Case {
    const char* when;
    const char* process;  // the kill waits for it
  };
  for (const Case& kill_when :
       {Case{"as its bus starts", "dbus-daemon"}, Case{"with the accessibility bus up", "at-spi"}}) {
    SCOPED_TRACE(kill_when.when);
    tag_ = base::uuid_v4();
    start({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}});
    if (HasFatalFailure()) return;
    const auto others = [&] {
      std::vector<std::string> out;
      for (pid_t pid : tagged_pids()) {
        if (pid != app_->pid()) out.push_back(std::to_string(pid) + " " + name_and_blocked(pid));
      }
      return out;
    };
    std::vector<std::string> running;
    const bool reached = eventually(
        [&] {
          running = others();
          const std::string name = std::string(" ") + kill_when.process;
          return std::any_of(running.begin(), running.end(),
                             [&](const std::string& p) { return p.find(name) != std::string::npos; });
        },
        60s);
    ::kill(app_->pid(), SIGKILL);
    ASSERT_TRUE(app_->wait_for(20s).has_value());
    EXPECT_TRUE(reached) << ::testing::PrintToString(running) << stderr_text();
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = others()).empty(); }, 30s)) << ::testing::PrintToString(left);
    // Whatever stayed would outlive the test.
    for (pid_t pid : tagged_pids()) ::kill(pid, SIGKILL);
  }
}

// On a Wayland session the user hears once that the hotkeys and the typing reach X11 windows
// only: in the log and in the main window.
TEST_F(DesktopStartTest, AWaylandSessionIsToldOnceThatOnlyX11WindowsAreReached) {
  desktop(true);
  if (HasFatalFailure()) return;
  start({{"XDG_SESSION_TYPE", "wayland"}});
  if (HasFatalFailure()) return;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  EXPECT_EQ(occurrences(stderr_text(), platform::kWaylandNotice), 1u) << stderr_text();
  EXPECT_EQ(occurrences(log_text(), platform::kWaylandNotice), 1u);
  // The notice above the page, once the page has painted too.
  EXPECT_TRUE(eventually([&] { return shot(main, "main-wayland-notice") >= 1000; }, 90s));
}

using ScreenReader = orvix::testing::X11Screen;

// Whether assistive technology may press the element now.
bool enabled(AtspiAccessible* object) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (states == nullptr) return false;
  const bool on = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) != FALSE;
  g_object_unref(states);
  return on;
}

// What a window tells the window manager about whom it belongs to.
struct WindowFacts {
  unsigned long transient_for = 0;
  bool modal = false;
};

WindowFacts window_facts(const std::string& display_name, unsigned long window) {
  WindowFacts facts;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return facts;
  Window owner = 0;
  if (XGetTransientForHint(display, window, &owner) != 0) facts.transient_for = owner;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    facts.modal = std::find(atoms, atoms + count, modal) != atoms + count;
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return facts;
}

// The keyboard focus taken from every window.
bool unfocus(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}


// Behind the settings screen are the desktop's own services, driven here as a screen reader
// would: "Select…" opens GTK's file chooser and the chosen model becomes the custom model; the
// sign-in address goes to the desktop's opener, and one it could not open can be tried again at
// once; the notification permission follows the notification service on the session bus.
TEST_F(DesktopStartTest, TheSettingsScreenReachesTheDesktopsFileChooserOpenerAndNotifications) {
  desktop(true, true);
  if (HasFatalFailure()) return;
  const fs::path settings = home_.path() / "Library" / "Application Support" / "Orvix" / "settings.json";
  fs::create_directories(settings.parent_path());
  orvix::testing::write_text(settings,
                             R"({"onboarding_completed": true, "stt_provider": "whisper", "active_stt_model_id": "base"})");
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(orvix::testing::fixtures_dir() / "bin" / "xdg-open-standin", bin / "xdg-open");
  const fs::path opened = home_.path() / "xdg-open.log";
  // xdg-open's status when it finds no program for the address: the first sign-in meets it.
  const fs::path opener_status = home_.path() / "xdg-open-status";
  orvix::testing::write_text(opener_status, "3\n");
  const fs::path scenario = home_.path() / "codex.json";
  orvix::testing::write_text(scenario, R"({"account": null})");
  const fs::path model = home_.path() / "models" / "ggml-custom.bin";
  fs::create_directories(model.parent_path());
  orvix::testing::write_text(model, "model");
  const char* path = std::getenv("PATH");
  // No tray host: the main window opens at the start, at the settings screen.
  start({{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
         {"XDG_OPEN_STANDIN_RECORD", opened.string()},
         {"XDG_OPEN_STANDIN_EXIT_FILE", opener_status.string()},
         {"ORVIX_CODEX_BINARY", (orvix::testing::fixtures_dir() / "bin" / "codex-standin").string()},
         {"CODEX_STANDIN_SCRIPT", scenario.string()},
         {"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  orvix::testing::AccessibleRef app;
  orvix::testing::AccessibleRef select;
  ASSERT_TRUE(eventually(
      [&] {
        if (!app) app = orvix::testing::find_application(app_->pid());
        return app && (select = orvix::testing::find_button(app.get(), "Select…")) != nullptr;
      },
      90s))
      << "the settings screen never showed on the accessibility bus\n"
      << orvix::testing::describe(app.get()) << stderr_text();

  // No notification service on the bus yet: asked, the desktop still says no.
  EXPECT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), "Needs Access"); }, 30s));
  EXPECT_FALSE(orvix::testing::shows_text(app.get(), "Allowed"));
  orvix::testing::AccessibleRef enable;
  ASSERT_TRUE(eventually(
      [&] { return (enable = orvix::testing::find_button(app.get(), "Enable Notifications")) != nullptr; }, 30s));
  ASSERT_TRUE(orvix::testing::press(enable.get()));

  // Signing in hands the assistant's address to the desktop's opener. The press waits for the
  // account's answer (signed out): before it the row is still checking, and a check that fails
  // turns the button into Retry.
  orvix::testing::AccessibleRef connect;
  ASSERT_TRUE(eventually(
      [&] {
        return orvix::testing::shows_text(app.get(), "Not connected. Sign in with ChatGPT to use Codex.") &&
               (connect = orvix::testing::find_button(app.get(), "Connect…")) != nullptr && enabled(connect.get());
      },
      90s))
      << orvix::testing::describe(app.get(), 2000) << log_text();
  ASSERT_TRUE(orvix::testing::press(connect.get()));
  const std::string login = "https://auth.example.test/login\n";
  EXPECT_TRUE(eventually([&] { return orvix::testing::read_text(opened) == login; }, 60s))
      << orvix::testing::read_text(opened) << orvix::testing::describe(app.get(), 2000) << log_text();
  // The opener failed: the row shows the address, and the sign-in can be tried again at once.
  orvix::testing::AccessibleRef retry;
  ASSERT_TRUE(eventually(
      [&] {
        return orvix::testing::shows_text(app.get(), "Open this URL to sign in: https://auth.example.test/login") &&
               (retry = orvix::testing::find_button(app.get(), "Retry")) != nullptr && enabled(retry.get());
      },
      60s))
      << orvix::testing::describe(app.get(), 2000) << log_text();
  orvix::testing::write_text(opener_status, "0\n");
  ASSERT_TRUE(orvix::testing::press(retry.get()));
  EXPECT_TRUE(eventually([&] { return orvix::testing::read_text(opened) == login + login; }, 60s))
      << orvix::testing::read_text(opened) << orvix::testing::describe(app.get(), 2000) << log_text();

  // The first "Select…" is the custom model's: GTK's own chooser (no portal runs here), which
  // belongs to the main window, and keeps what is typed at once into its location field.
  const std::string before_chooser = stderr_text();
  ASSERT_TRUE(orvix::testing::press(select.get()));
  std::string chooser;
  const bool chose = eventually([&] { return !(chooser = desktop_->visible_window("Open File")).empty(); }, 30s);
  EXPECT_TRUE(chose) << "no file chooser opened\n" << stderr_text();
  if (chose) {
    EXPECT_GE(shot(chooser, "settings-file-chooser"), 8);
    const WindowFacts facts = window_facts(desktop_->display(), std::stoul(chooser));
    EXPECT_EQ(facts.transient_for, std::stoul(main)) << "the chooser is not the main window's";
    EXPECT_TRUE(facts.modal) << "the chooser is not modal";
    // Return opens the path (pressed again while the field's completion takes it first).
    for (std::vector<std::string> keys :
         {std::vector<std::string>{"windowfocus", "--sync", chooser},
          {"key", "--clearmodifiers", "--delay", "0", "ctrl+l", "type", "--delay", "0", model.string()}}) {
      keys.insert(keys.begin(), "xdotool");
      ASSERT_TRUE(desktop_->run(keys).has_value());
    }
    for (int press = 0; press < 5 && !desktop_->visible_window("Open File").empty(); ++press) {
      if (press > 0) shot(chooser, "settings-file-chooser-typed");
      ASSERT_TRUE(desktop_->run({"xdotool", "key", "Return"}).has_value());
      eventually([&] { return desktop_->visible_window("Open File").empty(); }, 15s);
    }
  }
  EXPECT_TRUE(eventually(
      [&] { return orvix::testing::read_text(settings).find("\"whisper_model_path\": \"" + model.string() + "\"") != std::string::npos; },
      30s))
      << orvix::testing::read_text(settings);
  EXPECT_TRUE(eventually([&] { return desktop_->visible_window("Open File").empty(); }, 30s));
  EXPECT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), model.string()); }, 30s));
  const std::string chooser_lines = stderr_text().substr(before_chooser.size());
  EXPECT_EQ(chooser_lines.find("CRITICAL"), std::string::npos) << chooser_lines;

  EXPECT_TRUE(orvix::testing::shows_text(app.get(), "Needs Access"));

  // A notification service comes on the bus: asked again, the permission is granted (the press
  // is made again while the button still waits for the first answer).
  {
    orvix::testing::NotificationService service(desktop_->bus_address());
    ASSERT_TRUE(service.owns());
    const bool allowed = eventually(
        [&] {
          if (orvix::testing::shows_text(app.get(), "Allowed")) return true;
          if ((enable = orvix::testing::find_button(app.get(), "Enable Notifications")) && enabled(enable.get())) {
            orvix::testing::press(enable.get());
          }
          return eventually([&] { return orvix::testing::shows_text(app.get(), "Allowed"); }, 3s);
        },
        60s);
    EXPECT_TRUE(allowed) << "the permission stays refused with a notification service on the bus";
    EXPECT_GE(shot(main, "settings-desktop-services"), 1000);
  }
  // The service goes: the window's next focus reads the permission again.
  ASSERT_TRUE(unfocus(desktop_->display()));
  ASSERT_TRUE(desktop_->run({"xdotool", "windowfocus", "--sync", main}).has_value());
  EXPECT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), "Needs Access"); }, 30s));
}

// The web processes the app started that still run.
std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = orvix::testing::read_text(entry.path() / "stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z') continue;
    if (stat.compare(open + 1, 15, "WebKitWebProces") == 0) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Bytes the process has read through read() and its kin, files and pipes alike.
long bytes_read(pid_t pid) {
  std::smatch m;
  const std::string io = orvix::testing::read_text(fs::path("/proc") / std::to_string(pid) / "io");
  return std::regex_search(io, m, std::regex("rchar:\\s+(\\d+)")) ? std::stol(m[1]) : -1;
}

// A web process measures its memory by reading all of /proc/self/smaps, by default every 30 s:
// most of what an app idle in the tray did. Its pages never come near the limit that guards.
TEST_F(DesktopStartTest, AnAppIdleInTheTrayHasNoWebProcessMeasuringItsMemoryEveryHalfMinute) {
  desktop(true);
  if (HasFatalFailure()) return;
  complete_setup();
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
  const std::vector<pid_t> web = web_processes_of(app_->pid());
  ASSERT_FALSE(web.empty());
  std::vector<long> before;
  for (pid_t pid : web) before.push_back(bytes_read(pid));
  // Longer than the default period, so that one measurement at least would fall in it.
  std::this_thread::sleep_for(35s);
  for (size_t i = 0; i < web.size(); ++i) {
    // One reading of smaps is hundreds of kilobytes of text.
    EXPECT_LT(bytes_read(web[i]) - before[i], 64 * 1024) << "web process " << web[i];
  }
}

// Closed to the tray, the main window lets its page go a few seconds later, and the web process
// that held it ends; shown again, it comes back at the same place and size, at the screen it
// showed, and the page works (it asks the core and shows the answer).
TEST_F(DesktopStartTest, TheMainWindowClosedToTheTrayLetsItsPageGoAndComesBackWhereItWas) {
  desktop(true, true);
  if (HasFatalFailure()) return;
  complete_setup();
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  start({{"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
  // The HUD's page, made at start, has a web process of its own.
  const size_t hidden = web_processes_of(app_->pid()).size();
  EXPECT_GE(hidden, 1u);

  // A second start shows the running app's main window.
  const auto show = [&] {
    auto second = base::Child::spawn(command({}, "second.txt"));
    ASSERT_TRUE(second.has_value()) << second.error().text();
    ASSERT_TRUE((*second)->wait_for(30s).has_value());
  };
  const auto geometry = [&](const std::string& id) {
    const std::string info = tool({"xwininfo", "-id", id});
    std::smatch m;
    std::string out;
    for (const char* field : {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"}) {
      if (std::regex_search(info, m, std::regex(std::string(field) + ":\\s+(-?\\d+)"))) out += m[1].str() + " ";
    }
    return out;
  };
  show();
  if (HasFatalFailure()) return;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  orvix::testing::AccessibleRef app;
  orvix::testing::AccessibleRef history;
  ASSERT_TRUE(eventually(
      [&] {
        if (!app) app = orvix::testing::find_application(app_->pid());
        history = orvix::testing::find_element(app.get(), [](AtspiAccessible* node) {
          return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LINK && orvix::testing::name_of(node) == "History";
        });
        return history != nullptr;
      },
      90s))
      << orvix::testing::describe(app.get());
  ASSERT_TRUE(orvix::testing::press(history.get()));
  ASSERT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), "No transcriptions yet"); }, 60s))
      << orvix::testing::describe(app.get());
  EXPECT_GT(web_processes_of(app_->pid()).size(), hidden);
  const std::string placed = geometry(main);

  ASSERT_TRUE(close_window(main));
  ASSERT_TRUE(eventually([&] { return desktop_->visible_window("Orvix").empty(); }, 30s));
  EXPECT_TRUE(eventually([&] { return log_text().find("window main: let its page go while hidden") != std::string::npos; }, 60s))
      << log_text();
  EXPECT_TRUE(eventually([&] { return web_processes_of(app_->pid()).size() == hidden; }, 60s))
      << web_processes_of(app_->pid()).size() << " web processes";
  EXPECT_FALSE(orvix::testing::shows_text(app.get(), "No transcriptions yet"));

  show();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  EXPECT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), "No transcriptions yet"); }, 60s))
      << orvix::testing::describe(app.get());
  EXPECT_EQ(geometry(main), placed);
  // For a person to look at, once what it draws has stayed the same for a second.
  std::string drawn;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string before = drawn;
        std::this_thread::sleep_for(1s);
        drawn = shot(main, "main-shown-again") >= 8 ? orvix::testing::read_text(shot_path("main-shown-again")) : std::string();
        return !drawn.empty() && drawn == before;
      },
      60s));
  EXPECT_EQ(occurrences(log_text(), "window main: let its page go while hidden"), 1u);
}

// A model hub whose download is slow: the catalogue's size of Large V3 Turbo announced, 64 KiB
// of it sent every fifth of a second, until the test drops it: the download breaks off and the
// hub is gone, so later attempts find no server.
class SlowHub {
 public:
  SlowHub()
      : server_([this](httplib::Server& routes) {
          routes.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                kTurboSize, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& sink) {
                  if (dropped_) return false;
                  std::this_thread::sleep_for(200ms);
                  const std::string piece(64 << 10, '*');
                  sent_ += piece.size();
                  return !dropped_ && sink.write(piece.data(), piece.size());
                });
          });
        }) {}
  ~SlowHub() { drop(); }

  std::string origin() const { return server_.origin(); }
  size_t sent() const { return sent_; }
  void drop() {
    dropped_ = true;
    server_.stop();
  }

 private:
  static constexpr size_t kTurboSize = 1624555275;
  std::atomic<bool> dropped_{false};
  std::atomic<size_t> sent_{0};
  orvix::testing::LoopbackServer server_;
};

// The main window closed and shown again while its screens hold something: what the user typed
// and did not save, an install the core runs. The window lets its page go only where nothing
// would be lost, and a page loaded again shows what the core knows.
class PageKeptDesktopTest : public DesktopStartTest {
 protected:
  // The main window's X id while it is on the screen; empty while it is not. Told by its role: a
  // docked tray icon bears the app's name too.
  std::string visible_main() {
    auto found = desktop_->run({"xdotool", "search", "--onlyvisible", "--name", "^Orvix$"});
    if (!found || !found->success()) return {};
    std::istringstream ids(found->stdout_text);
    for (std::string id; std::getline(ids, id);) {
      if (tool({"xprop", "-id", id, "WM_WINDOW_ROLE"}).find("\"main\"") != std::string::npos) return id;
    }
    return {};
  }

  // A second start shows the running app's main window; its X id.
  std::string show_by_second_start() {
    auto second = base::Child::spawn(command({}, "second.txt"));
    if (!second || !(*second)->wait_for(60s)) return {};
    std::string main;
    eventually([&] { return !(main = visible_main()).empty(); }, 60s);
    return main;
  }

  // The app on the accessibility bus, once its page shows `text`.
  bool shows(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return eventually(
        [&] {
          if (!app_tree_) app_tree_ = orvix::testing::find_application(app_->pid());
          return app_tree_ && orvix::testing::shows_text(app_tree_.get(), text);
        },
        limit);
  }
  orvix::testing::AccessibleRef element(const std::function<bool(AtspiAccessible*)>& match) {
    orvix::testing::AccessibleRef found;
    eventually(
        [&] {
          if (!app_tree_) app_tree_ = orvix::testing::find_application(app_->pid());
          return app_tree_ && (found = orvix::testing::find_element(app_tree_.get(), match)) != nullptr;
        },
        60s);
    return found;
  }
  orvix::testing::AccessibleRef named(AtspiRole role, const std::string& name) {
    return element([&](AtspiAccessible* node) {
      return atspi_accessible_get_role(node, nullptr) == role && orvix::testing::name_of(node) == name;
    });
  }
  // Types into the field, given the keyboard focus first, as the user would; under a window
  // manager the window is activated through it. The keys reach the page a while after xdotool
  // sent them: this returns once the field holds them all (an empty field exactly them), so that
  // the focus never moves on while some are still on their way to this one.
  bool type_into(AtspiAccessible* field, const std::string& main, const std::string& text, bool managed = false) {
    const std::string before = orvix::testing::text_of(field);
    AtspiComponent* component = atspi_accessible_get_component_iface(field);
    const bool focused = component != nullptr && atspi_component_grab_focus(component, nullptr);
    if (component != nullptr) g_object_unref(component);
    auto typed = desktop_->run({"xdotool", managed ? "windowactivate" : "windowfocus", "--sync", main, "type", "--delay", "30", text});
    if (!focused || !typed || !typed->success()) return false;
    return eventually(
        [&] {
          const std::string now = orvix::testing::text_of(field);
          return before.empty() ? now == text : now.find(text) != std::string::npos;
        },
        60s);
  }

  // On the Dictionary screen: one row typed and not saved, which the core has on disk.
  void type_draft(const std::string& main) {
    auto link = named(ATSPI_ROLE_LINK, "Dictionary");
    ASSERT_TRUE(link && orvix::testing::press(link.get())) << orvix::testing::describe(app_tree_.get());
    auto add = named(ATSPI_ROLE_PUSH_BUTTON, "Add replacement");
    ASSERT_TRUE(add && orvix::testing::press(add.get()));
    auto heard = element([](AtspiAccessible* node) { return orvix::testing::name_of(node) == "Heard phrase"; });
    ASSERT_TRUE(heard) << orvix::testing::describe(app_tree_.get(), 2000);
    ASSERT_TRUE(type_into(heard.get(), main, kHeard)) << orvix::testing::text_of(heard.get());
    auto insert = element([](AtspiAccessible* node) { return orvix::testing::name_of(node) == "Insert replacement"; });
    ASSERT_TRUE(insert && type_into(insert.get(), main, kInsert)) << orvix::testing::text_of(insert.get());
    ASSERT_TRUE(shows("Unsaved changes")) << orvix::testing::describe(app_tree_.get(), 2000);
    ASSERT_TRUE(eventually([&] { return orvix::testing::read_text(draft_file()).find(kInsert) != std::string::npos; }, 30s))
        << orvix::testing::read_text(draft_file());
  }
  // The Dictionary screen shows that row, still unsaved.
  void expect_draft_shown() {
    EXPECT_TRUE(shows(kHeard)) << orvix::testing::describe(app_tree_.get(), 2000);
    EXPECT_TRUE(shows(kInsert));
    EXPECT_TRUE(shows("Unsaved changes"));
  }
  fs::path draft_file() const { return data_dir() / "dictionary-draft.json"; }
  static constexpr const char* kHeard = "kubernetes cluster";
  static constexpr const char* kInsert = "K8s cluster";
  size_t released() const { return occurrences(log_text(), "window main: let its page go while hidden"); }

  // A set-up app started into the tray of a host the fixture keeps until the app has ended.
  void start_in_tray() {
    desktop(true, true);
    if (HasFatalFailure()) return;
    complete_setup();
    tray_.emplace(desktop_->display());
    ASSERT_TRUE(tray_->ok());
    start({{"NO_AT_BRIDGE", std::nullopt}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
  }

  orvix::testing::AccessibleRef app_tree_;
  std::optional<orvix::testing::TrayHost> tray_;
};

// Closed by the window manager ten times in a row, each time after text was typed on the
// Dictionary screen (into its preview, which holds nothing to save), the main window lets its
// page go after every close.
TEST_F(PageKeptDesktopTest, TheMainWindowLetsItsPageGoAfterEveryCloseByTheWindowManager) {
  if (!base::find_executable("openbox")) GTEST_SKIP() << "openbox is missing";
  desktop(true, true);
  if (HasFatalFailure()) return;
  complete_setup();
  ScreenReader screen(desktop_->display());
  ASSERT_TRUE(screen.ok());
  const testing::WindowManager manager(*desktop_, home_.path());
  ASSERT_TRUE(manager.ok()) << manager.error();
  ASSERT_TRUE(eventually([&] { return screen.window_manager_running(); }, 30s)) << "openbox did not start";
  const orvix::testing::EmbeddingTray tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  start({{"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();

  for (size_t round = 0; round < 10; ++round) {
    SCOPED_TRACE("close " + std::to_string(round + 1));
    const std::string main = show_by_second_start();
    ASSERT_FALSE(main.empty()) << stderr_text();
    if (round == 0) {
      auto link = named(ATSPI_ROLE_LINK, "Dictionary");
      ASSERT_TRUE(link && orvix::testing::press(link.get())) << orvix::testing::describe(app_tree_.get());
    }
    auto preview = element([](AtspiAccessible* node) { return orvix::testing::name_of(node) == "Preview input"; });
    ASSERT_TRUE(preview) << orvix::testing::describe(app_tree_.get(), 2000);
    const std::string typed = "round" + std::to_string(round + 1) + " ";
    ASSERT_TRUE(type_into(preview.get(), main, typed, true));
    ASSERT_TRUE(eventually([&] { return orvix::testing::text_of(preview.get()).find(typed) != std::string::npos; }, 30s))
        << orvix::testing::text_of(preview.get());
    // The window manager's close: _NET_CLOSE_WINDOW, which openbox answers with WM_DELETE_WINDOW.
    ASSERT_TRUE(screen.close_through_window_manager(std::stoul(main)));
    ASSERT_TRUE(eventually([&] { return visible_main().empty(); }, 30s));
    ASSERT_TRUE(eventually([&] { return released() == round + 1; }, 60s)) << log_text();
    app_tree_ = {};
  }
}

// An entry typed on the Dictionary screen and not saved is there when the window is shown again
// 10 s after its close: the page was kept for it. Saved, the next close lets the page go, and the
// entry comes back saved.
TEST_F(PageKeptDesktopTest, AnEntryTypedAndNotSavedIsThereWhenTheWindowIsShownAgain) {
  start_in_tray();
  if (HasFatalFailure()) return;
  std::string main = show_by_second_start();
  ASSERT_FALSE(main.empty()) << stderr_text();
  type_draft(main);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(close_window(main));
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return visible_main().empty(); }, 30s));
  EXPECT_TRUE(eventually(
      [&] { return log_text().find("window main: kept its page while hidden: it holds unsaved work") != std::string::npos; }, 60s))
      << log_text();
  std::this_thread::sleep_until(closed + 10s);
  main = show_by_second_start();
  ASSERT_FALSE(main.empty()) << stderr_text();
  expect_draft_shown();
  EXPECT_EQ(released(), 0u) << log_text();
  EXPECT_GE(shot(main, "dictionary-kept-unsaved"), 8);

  auto save = named(ATSPI_ROLE_PUSH_BUTTON, "Save");
  ASSERT_TRUE(save && orvix::testing::press(save.get()));
  ASSERT_TRUE(shows("Saved")) << orvix::testing::describe(app_tree_.get(), 2000);
  ASSERT_TRUE(eventually([&] { return orvix::testing::read_text(home_.path() / "Library" / "Application Support" / "Orvix" / "settings.json").find("K8s cluster") != std::string::npos; }, 30s));
  EXPECT_FALSE(fs::exists(draft_file()));
  ASSERT_TRUE(close_window(main));
  ASSERT_TRUE(eventually([&] { return released() == 1; }, 60s)) << log_text();
  app_tree_ = {};
  main = show_by_second_start();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(shows("kubernetes cluster"));
  EXPECT_TRUE(shows("Saved"));
}

// The ways out of the Dictionary screen, and of the app, that an unsaved entry outlives.
enum class WayOut { kTraySettings, kSidebarLinks, kSecondStart, kTrayQuit, kTerminationSignal };

struct WayOutCase {
  const char* name;
  WayOut way;
};

class DraftWayOutTest : public PageKeptDesktopTest, public ::testing::WithParamInterface<WayOutCase> {
 protected:
  // The app ended as asked (status 0), then started again into the tray.
  void start_again() {
    auto ended = app_->wait_for(30s);
    ASSERT_TRUE(ended.has_value()) << "still running";
    EXPECT_EQ(ended->exit_code, 0) << ended->status_text() << "\n" << stderr_text();
    const size_t starts = count("native-hud: bridge ready");
    app_tree_ = {};
    start({{"NO_AT_BRIDGE", std::nullopt}});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return count("native-hud: bridge ready") > starts; }, 60s)) << stderr_text();
  }
  void close_and_wait(const std::string& main) {
    ASSERT_TRUE(close_window(main));
    ASSERT_TRUE(eventually([&] { return visible_main().empty(); }, 30s));
  }
  bool press_link(const std::string& name) {
    auto link = named(ATSPI_ROLE_LINK, name);
    return link && orvix::testing::press(link.get());
  }
};

// An entry typed on the Dictionary screen and not saved is there again, still unsaved, after the
// screen or the app was left: for the tray's Settings (with the window closed first), the
// window's own links, a second start, the tray's Quit and a termination signal (both followed by
// the next start, which says in its log that it found a draft, and not what it holds).
TEST_P(DraftWayOutTest, AnUnsavedEntryIsThereAgainAfterTheWayOut) {
  const WayOut way = GetParam().way;
  start_in_tray();
  if (HasFatalFailure()) return;
  std::string bus;
  ASSERT_TRUE(eventually([&] { return !(bus = bus_name()).empty(); }, 30s)) << stderr_text();
  std::string main = show_by_second_start();
  ASSERT_FALSE(main.empty()) << stderr_text();
  type_draft(main);
  if (HasFatalFailure()) return;

  switch (way) {
    case WayOut::kTraySettings:
      close_and_wait(main);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(choose_item(bus, "Settings"));
      ASSERT_TRUE(eventually([&] { return !(main = visible_main()).empty(); }, 30s));
      ASSERT_TRUE(shows("Configure app, Whisper, and hotkeys")) << orvix::testing::describe(app_tree_.get(), 2000);
      break;
    case WayOut::kSidebarLinks:
      ASSERT_TRUE(press_link("History"));
      ASSERT_TRUE(shows("No transcriptions yet")) << orvix::testing::describe(app_tree_.get(), 2000);
      break;
    case WayOut::kSecondStart:
      close_and_wait(main);
      if (HasFatalFailure()) return;
      main = show_by_second_start();
      break;
    case WayOut::kTrayQuit:
    case WayOut::kTerminationSignal:
      // Quit may end the app before the menu's answer comes back.
      if (way == WayOut::kTrayQuit) ASSERT_TRUE(eventually([&] { return choose_item(bus, "Quit") || !app_->running(); }, 20s));
      else ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
      start_again();
      if (HasFatalFailure()) return;
      EXPECT_EQ(count("dictionary draft: kept from an earlier run (1 row)"), 1u) << log_text();
      EXPECT_EQ(log_text().find(kHeard), std::string::npos);
      EXPECT_EQ(log_text().find(kInsert), std::string::npos);
      main = show_by_second_start();
      break;
  }
  ASSERT_FALSE(main.empty()) << stderr_text();
  if (way != WayOut::kSecondStart) {
    ASSERT_TRUE(press_link("Dictionary")) << orvix::testing::describe(app_tree_.get());
  }
  expect_draft_shown();
  EXPECT_GE(shot(main, std::string("dictionary-draft-after-") + GetParam().name), 8);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, DraftWayOutTest,
                         ::testing::Values(WayOutCase{"tray_settings", WayOut::kTraySettings},
                                           WayOutCase{"sidebar_links", WayOut::kSidebarLinks},
                                           WayOutCase{"second_start", WayOut::kSecondStart},
                                           WayOutCase{"tray_quit", WayOut::kTrayQuit},
                                           WayOutCase{"termination_signal", WayOut::kTerminationSignal}),
                         [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

// A shortcut recorder left open when its window closes ends as cancelled: the chord pressed next
// is no new shortcut, and the page, holding nothing then, goes as after any close.
TEST_F(PageKeptDesktopTest, AShortcutRecorderLeftOpenEndsWhenItsWindowCloses) {
  start_in_tray();
  if (HasFatalFailure()) return;
  const std::string main = show_by_second_start();
  ASSERT_FALSE(main.empty()) << stderr_text();
  auto change = named(ATSPI_ROLE_PUSH_BUTTON, "Change Hold-to-talk shortcut");
  ASSERT_TRUE(change && orvix::testing::press(change.get())) << orvix::testing::describe(app_tree_.get(), 2000);
  ASSERT_TRUE(eventually([&] { return log_text().find("hotkey capture started action=hold") != std::string::npos; }, 30s))
      << log_text();

  ASSERT_TRUE(close_window(main));
  ASSERT_TRUE(eventually([&] { return visible_main().empty(); }, 30s));
  EXPECT_TRUE(eventually([&] { return log_text().find("hotkey capture cancelled action=hold") != std::string::npos; }, 30s))
      << log_text();
  auto chord = desktop_->run({"xdotool", "key", "ctrl+shift+k"});
  ASSERT_TRUE(chord && chord->success());
  EXPECT_TRUE(eventually([&] { return released() == 1; }, 60s)) << log_text();
  EXPECT_EQ(log_text().find("hotkey capture captured"), std::string::npos) << log_text();
}

// The setup wizard closed during a slow download lets its page go (an install holds nothing the
// user typed); shown again, it shows the install the core still runs, with Install disabled, and
// its failure once the hub drops it.
TEST_F(PageKeptDesktopTest, TheWizardClosedDuringASlowDownloadShowsItAgainAndThenItsFailure) {
  desktop(true, true);
  if (HasFatalFailure()) return;
  SlowHub hub;
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  // Setup is not complete: the main window opens at the start, the wizard at its model step.
  start({{"NO_AT_BRIDGE", std::nullopt}, {"ORVIX_MODEL_HUB_URL", hub.origin()}});
  if (HasFatalFailure()) return;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = visible_main()).empty(); }, 60s)) << stderr_text();
  auto install = named(ATSPI_ROLE_PUSH_BUTTON, "Install");
  ASSERT_TRUE(install && orvix::testing::press(install.get())) << orvix::testing::describe(app_tree_.get(), 2000);
  ASSERT_TRUE(eventually([&] { return hub.sent() > 0; }, 60s)) << log_text();
  ASSERT_TRUE(shows("Installing"));

  ASSERT_TRUE(close_window(main));
  ASSERT_TRUE(eventually([&] { return visible_main().empty(); }, 30s));
  ASSERT_TRUE(eventually([&] { return released() == 1; }, 60s)) << log_text();
  app_tree_ = {};
  main = show_by_second_start();
  ASSERT_FALSE(main.empty()) << stderr_text();
  auto installing = named(ATSPI_ROLE_PUSH_BUTTON, "Installing");
  ASSERT_TRUE(installing) << orvix::testing::describe(app_tree_.get(), 2000);
  EXPECT_FALSE(enabled(installing.get()));
  EXPECT_TRUE(shows("Downloading model")) << orvix::testing::describe(app_tree_.get(), 2000);
  EXPECT_GE(shot(main, "wizard-install-shown-again"), 8);

  hub.drop();
  EXPECT_TRUE(shows("Could not reach the server. Check your internet connection and try again.", 90s))
      << orvix::testing::describe(app_tree_.get(), 2000) << log_text();
  EXPECT_TRUE(shows("Install failed."));
  install = named(ATSPI_ROLE_PUSH_BUTTON, "Install");
  ASSERT_TRUE(install);
  EXPECT_TRUE(enabled(install.get()));
  EXPECT_GE(shot(main, "wizard-install-failed-shown-again"), 8);
}

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
