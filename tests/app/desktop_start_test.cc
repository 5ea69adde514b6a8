// The real program's start on a private X desktop as a new user meets it: with and without a
// tray host, without a session bus, on a Wayland session; what it starts and leaves behind, the
// HUD of the first dictation, and the desktop's own file chooser, opener and notification service
// behind the settings screen.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

// Before X11's headers, whose macros (Success, None) would break it.
#include "support/loopback_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <array>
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
#include "support/pulse_daemon.h"
#include "support/test_support.h"
#include "support/x11_embedding_tray.h"
#include "support/x11_fake_user.h"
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

// The screen as the X server holds it, read straight from it: fast enough to catch the first
// frame a window shows.
class ScreenReader : public orvix::testing::X11Screen {
 public:
  using X11Screen::X11Screen;

  // The desktop's own colour, which the test can then tell from a window's black.
  void paint_desktop(unsigned long rgb) {
    XSetWindowBackground(display(), root(), rgb);
    XClearWindow(display(), root());
    XSync(display(), False);
  }

  // The names of the windows the window manager manages (its _NET_CLIENT_LIST).
  std::vector<std::string> managed_names() {
    std::vector<std::string> names;
    for (Window window : root_windows("_NET_CLIENT_LIST")) names.push_back(name_of(window));
    return names;
  }

  // The window manager's close of the window, asked for as a taskbar asks for it; the window
  // manager then sends the window WM_DELETE_WINDOW.
  bool close_through_window_manager(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display(), "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or taskbar
    const Status sent = XSendEvent(display(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display(), False);
    return sent != 0;
  }

  // Whether a window manager says it runs (_NET_SUPPORTING_WM_CHECK on the root).
  bool window_manager_running() { return root_windows("_NET_SUPPORTING_WM_CHECK").size() == 1; }

 private:
  // The windows a property of the root lists; none when it is not there.
  std::vector<Window> root_windows(const char* property) {
    std::vector<Window> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display(), property, False);
    if (XGetWindowProperty(display(), root(), atom, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      const auto* windows = reinterpret_cast<const Window*>(data);
      out.assign(windows, windows + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }
};

constexpr uint32_t kDesktopColour = 0x3060a0;

// What the pixels of the HUD's error pill show: its warning icon (the destructive red) and its
// light text.
struct PillLook {
  size_t red = 0;
  size_t light = 0;
  bool corners_show_desktop = false;
};

PillLook look_at(const std::vector<uint32_t>& pixels, int width, int height) {
  PillLook look;
  for (uint32_t p : pixels) {
    const int r = static_cast<int>(p >> 16);
    const int g = static_cast<int>((p >> 8) & 0xff);
    const int b = static_cast<int>(p & 0xff);
    if (r > 150 && g < 120 && b < 120) ++look.red;
    if (r > 140 && g > 140 && b > 140) ++look.light;
  }
  if (width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height)) {
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; };
    look.corners_show_desktop = at(0, 0) == kDesktopColour && at(width - 1, 0) == kDesktopColour &&
                                at(0, height - 1) == kDesktopColour && at(width - 1, height - 1) == kDesktopColour;
  }
  return look;
}

using orvix::testing::save_png;

// Pixels of the processing pill's sweep: warm, amber-like.
size_t warm_pixels(const std::vector<uint32_t>& pixels) {
  return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) {
    const int r = static_cast<int>(p >> 16);
    const int g = static_cast<int>((p >> 8) & 0xff);
    const int b = static_cast<int>(p & 0xff);
    return r > b + 40 && g > b + 20;
  }));
}

// The whisper-cli stand-in that the app runs now; 0 when none runs.
pid_t running_engine(const std::string& tag) {
  for (const auto& process : orvix::testing::processes_with_env(testing::kTagEnv, tag)) {
    if (orvix::testing::read_text(fs::path("/proc") / std::to_string(process.pid) / "cmdline")
            .find("whisper-cli-standin") != std::string::npos) {
      return process.pid;
    }
  }
  return 0;
}

// The HUD's tests: the app set up on a private desktop in kDesktopColour, the screen read
// straight from the X server.
class HudDesktopStartTest : public DesktopStartTest {
 protected:
  void SetUp() override {
    DesktopStartTest::SetUp();
    if (IsSkipped()) return;
    desktop(true);
    if (HasFatalFailure()) return;
    complete_setup();
    screen_.emplace(desktop_->display());
    ASSERT_TRUE(screen_->ok());
    screen_->paint_desktop(kDesktopColour);
  }

  // Settings with whisper-cli's stand-in as the engine, its model a file it never reads; `more`
  // adds settings ("key": value, …).
  void use_engine_standin(const std::string& more = "") {
    const fs::path model = home_.path() / "model.bin";
    orvix::testing::write_text(model, "the stand-in never reads it");
    orvix::testing::write_text(
        home_.path() / "Library" / "Application Support" / "Orvix" / "settings.json",
        R"({"onboarding_completed": true, "stt_provider": "whisper", "active_stt_model_id": "tiny",)"
        R"( "whisper_language_code": "en", )" + more + R"("whisper_model_path": ")" + model.string() +
            R"(", "whisper_binary_path": ")" + (fs::path(ORVIX_FIXTURES_DIR) / "bin" / "whisper-cli-standin").string() +
            R"("})");
  }

  // Kills the engine's stand-in, held at `gate`, once the HUD shows the processing pill.
  void kill_engine_while_processing(const fs::path& gate) {
    ASSERT_TRUE(eventually([&] { return fs::exists(gate.string() + ".started"); }, 30s)) << log_text();
    ASSERT_TRUE(eventually(
        [&] {
          const auto area = screen_->on_screen(hud_);
          return area && warm_pixels(screen_->pixels(*area)) >= 5;
        },
        30s))
        << "no processing pill\n" << log_text();
    const pid_t engine = running_engine(tag_);
    ASSERT_NE(engine, 0);
    ::kill(engine, SIGKILL);
  }

  // Starts the app and waits until its HUD page is ready and the HUD's hidden panel is there.
  void start_until_hud_ready() {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
    ASSERT_TRUE(eventually([&] { return (hud_ = screen_->find("Orvix HUD")) != 0; }, 10s));
  }

  std::optional<ScreenReader> screen_;
  Window hud_ = 0;
};

// The hold hotkey's chord on an X11 keyboard, pressed and held (its release would take the HUD
// away), and the HUD's first frame on the screen, taken as soon as the panel is there, with the
// app's log as it was then; none when the HUD never came up.
struct FirstFrame {
  std::array<int, 4> area;
  std::vector<uint32_t> pixels;
  std::string log;
};

std::optional<FirstFrame> press_for_first_frame(ScreenReader& screen, Window hud, orvix::testing::FakeUser& user,
                                                const std::function<std::string()>& log) {
  user.press({XK_Control_L, XK_Shift_L}, XK_space);
  std::optional<std::array<int, 4>> area;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(area = screen.on_screen(hud)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  std::optional<FirstFrame> frame;
  if (area) frame = FirstFrame{*area, screen.pixels(*area), log()};
  user.release({XK_Control_L, XK_Shift_L}, XK_space);
  return frame;
}

// The HUD's panel and page are made at start, hidden: the first dictation's HUD comes up with
// its page drawn. Here no speech engine is set up, and the very first frame of the HUD on the
// screen shows that error (its icon and its text); without a compositor its corners show the
// desktop, not a black square. A machine so busy that the page could not draw the show within
// the panel's bounded wait gives no verdict on the first frame: that start is tried again, and
// a page that never says it drew the show fails after three.
TEST_F(HudDesktopStartTest, TheFirstDictationShowsAHudThatIsAlreadyMade) {
  // A tray host keeps the main window hidden: only the HUD can show on the screen.
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  orvix::testing::FakeUser user(desktop_->display());
  ASSERT_TRUE(user.ok());

  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("start " + std::to_string(attempt));
    std::error_code ignored;
    fs::remove(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log", ignored);
    start_until_hud_ready();
    if (HasFatalFailure()) return;
    const std::string before = log_text();
    EXPECT_NE(before.find("native-hud: load_webview_content bundled_http"), std::string::npos) << before;
    EXPECT_EQ(before.find("native-hud: show begin"), std::string::npos) << "made before any dictation";

    const auto frame = press_for_first_frame(*screen_, hud_, user, [&] { return log_text(); });
    ASSERT_TRUE(frame.has_value()) << "the HUD never came up\n" << log_text();
    const auto& first = frame->pixels;
    const auto [x, y, width, height] = frame->area;
    save_png(first, width, height, shot_path("hud-first-error"), *desktop_);
    ASSERT_TRUE(eventually(
        [&] { return log_text().find("native-hud: reveal_panel end gen=1") != std::string::npos; }, 10s));
    const std::string log = log_text();
    EXPECT_NE(log.find("show sync reason=RevealHiddenPanel"), std::string::npos);
    ::kill(app_->pid(), SIGTERM);
    if (!app_->wait_for(20s)) app_->kill_and_reap();
    if (log.find("native-hud: reveal_panel paint_timeout gen=1") != std::string::npos) {
      if (attempt < 3) continue;
      FAIL() << "the page never said it drew the first show\n" << log;
    }
    const PillLook look = look_at(first, width, height);
    EXPECT_GE(look.red, 15u) << "the first frame shows no warning icon (see hud-first-error.png)\n" << log;
    EXPECT_GE(look.light, 15u) << "the first frame shows no text (see hud-first-error.png)";
    EXPECT_TRUE(look.corners_show_desktop) << "square corners (see hud-first-error.png)";
    break;
  }
}

// A later dictation's HUD comes up as the first one's does, once its page has drawn that show,
// and never before with the frame it showed the last time.
TEST_F(HudDesktopStartTest, ALaterDictationShowsTheHudOnlyOnceItsPageDrewIt) {
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  orvix::testing::FakeUser user(desktop_->display());
  ASSERT_TRUE(user.ok());
  start_until_hud_ready();
  if (HasFatalFailure()) return;

  for (int show = 1; show <= 3; ++show) {
    SCOPED_TRACE("show " + std::to_string(show));
    const std::string gen = "gen=" + std::to_string(show) + " ";
    const auto frame = press_for_first_frame(*screen_, hud_, user, [&] { return log_text(); });
    ASSERT_TRUE(frame.has_value()) << "the HUD never came up\n" << log_text();
    const std::string shot = shot_path("hud-show-" + std::to_string(show)).string();
    save_png(frame->pixels, frame->area[2], frame->area[3], shot, *desktop_);
    // The panel comes up once the page said it drew the show (or after the panel's wait), both
    // logged before it is ordered in.
    const bool revealed = frame->log.find("native-hud: reveal_panel painted " + gen) != std::string::npos ||
                          frame->log.find("native-hud: reveal_panel paint_timeout " + gen) != std::string::npos;
    EXPECT_TRUE(revealed) << "on the screen before its page drew the show (see " << shot << ")\n" << frame->log;
    // And it comes up drawn, not as what was on the screen before it.
    EXPECT_GE(look_at(frame->pixels, frame->area[2], frame->area[3]).light, 15u)
        << "the first frame shows no pill (see " << shot << ")\n" << frame->log;
    ASSERT_TRUE(eventually([&] { return !screen_->on_screen(hud_).has_value(); }, 30s)) << log_text();
  }
}

// Under a window manager the HUD's panel is on no window list, neither while it is drawn out of
// sight after the start nor while it shows; and it still comes up on the screen.
TEST_F(HudDesktopStartTest, TheHudIsOnNoWindowListOfTheWindowManager) {
  if (!base::find_executable("openbox")) GTEST_SKIP() << "openbox is missing";
  ScreenReader& screen = *screen_;
  const testing::WindowManager manager(*desktop_, home_.path());
  ASSERT_TRUE(manager.ok()) << manager.error();
  ASSERT_TRUE(eventually([&] { return screen.window_manager_running(); }, 30s)) << "openbox did not start";
  const orvix::testing::TrayHost tray(desktop_->display());
  ASSERT_TRUE(tray.ok());
  start();
  if (HasFatalFailure()) return;

  std::vector<std::string> listed;
  const auto hud_listed = [&] {
    const auto names = screen.managed_names();
    if (std::find(names.begin(), names.end(), "Orvix HUD") == names.end()) return false;
    listed = names;
    return true;
  };
  // From the start until well after the page's drawing out of sight has ended.
  bool seen = false;
  std::optional<std::chrono::steady_clock::time_point> ready_at;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline && !seen) {
    seen = hud_listed();
    if (!ready_at && started()) ready_at = std::chrono::steady_clock::now();
    if (ready_at && std::chrono::steady_clock::now() - *ready_at > 5s) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ready_at.has_value()) << stderr_text();
  EXPECT_FALSE(seen) << "listed while hidden: " << ::testing::PrintToString(listed);

  const Window hud = screen.find("Orvix HUD");
  ASSERT_NE(hud, 0u);
  orvix::testing::FakeUser user(desktop_->display());
  ASSERT_TRUE(user.ok());
  user.press({XK_Control_L, XK_Shift_L}, XK_space);
  EXPECT_TRUE(eventually([&] { return screen.on_screen(hud).has_value(); }, 30s)) << log_text();
  EXPECT_FALSE(hud_listed()) << "listed while shown: " << ::testing::PrintToString(listed);
  user.release({XK_Control_L, XK_Shift_L}, XK_space);
  ::kill(app_->pid(), SIGTERM);
  (void)app_->wait_for(20s);
}

// Without a compositor the windows below the HUD must draw again what it covered once it has gone.
// The app's own main window is a web view that draws only when its page changes: no ghost of the
// pill may stay on it.
TEST_F(HudDesktopStartTest, TheHudLeavesNoGhostOnTheMainWindowBelowIt) {
  // No tray host: the main window opens, and the HUD comes up over its lower edge.
  start_until_hud_ready();
  if (HasFatalFailure()) return;
  ScreenReader& screen = *screen_;
  const Window hud = hud_;
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty() && shot(main, "main-under-hud") >= 1000; },
                         60s));
  // Where the HUD comes up (the lower middle of the screen), on the main window.
  const std::array<int, 4> area{440, 640, 400, 120};
  // Past the HUD's drawing out of sight after the start, which a show would take over as it is.
  std::this_thread::sleep_for(4s);
  // Once the settings drawn there (their text) have stayed the same for a second.
  std::vector<uint32_t> before;
  ASSERT_TRUE(eventually(
      [&] {
        const auto previous = before;
        std::this_thread::sleep_for(1s);
        before = screen.pixels(area);
        return before == previous && look_at(before, area[2], area[3]).light >= 100;
      },
      60s));

  orvix::testing::FakeUser user(desktop_->display());
  ASSERT_TRUE(user.ok());
  user.press({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(eventually([&] { return screen.on_screen(hud).has_value(); }, 30s)) << log_text();
  ASSERT_TRUE(eventually([&] { return log_text().find("native-hud: reveal_panel end") != std::string::npos; }, 30s));
  std::this_thread::sleep_for(1s);  // the user reads the HUD's message
  user.release({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(eventually([&] { return !screen.on_screen(hud).has_value(); }, 30s)) << log_text();
  std::vector<uint32_t> after;
  const bool clean = eventually([&] { return (after = screen.pixels(area)) == before; }, 10s);
  if (!clean) {
    save_png(before, area[2], area[3], shot_path("main-before-hud"), *desktop_);
    save_png(after, area[2], area[3], shot_path("main-after-hud"), *desktop_);
  }
  EXPECT_TRUE(clean) << "what the HUD covered still shows it (see main-after-hud.png)";
}

// How wide the pill shows on the screen: the panel's pixels that are not the desktop, in a row
// through the lower middle of every pill (each sits at the panel's bottom centre).
int shown_pill_width(const std::vector<uint32_t>& pixels, int width, int height) {
  const int row = height - 20;
  if (row < 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return 0;
  const auto begin = pixels.begin() + static_cast<ptrdiff_t>(row) * width;
  return static_cast<int>(std::count_if(begin, begin + width, [](uint32_t p) { return p != kDesktopColour; }));
}

// Every frame of the HUD on the screen from now until the panel has been hidden `hides` times in
// all (the log's count), at most for 20 s.
std::vector<FirstFrame> frames_until_hidden(ScreenReader& screen, Window hud, size_t hides,
                                            const std::function<std::string()>& log) {
  std::vector<FirstFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && occurrences(log(), "native-hud: hide_panel end") < hides) {
    if (auto area = screen.on_screen(hud)) frames.push_back(FirstFrame{*area, screen.pixels(*area), {}});
    std::this_thread::sleep_for(2ms);
  }
  return frames;
}

// What the frames of a HUD show that they must not: an area its page did not draw (black, where
// no compositor shows what is below; the pill is a dark grey, never quite black), or an error's
// text clipped to another pill's outline (an error frame narrower than the error's own pill, the
// widest of them). Saves the first such frame as `shot`-undrawn.png or `shot`-clipped.png.
void expect_whole_frames(const std::vector<FirstFrame>& frames, const std::string& shot, DesktopSession& desktop,
                         const std::string& log) {
  int error_width = 0;
  for (const auto& [area, pixels, unused] : frames) {
    if (look_at(pixels, area[2], area[3]).red >= 15) {
      error_width = std::max(error_width, shown_pill_width(pixels, area[2], area[3]));
    }
  }
  bool undrawn = false;
  bool clipped = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& [area, pixels, unused] = frames[i];
    if (!undrawn && std::count(pixels.begin(), pixels.end(), 0u) > 0) {
      undrawn = true;
      save_png(pixels, area[2], area[3], testing::screenshot_path(shot + "-undrawn"), desktop);
      ADD_FAILURE() << "frame " << i << " of " << frames.size() << " shows an area its page did not draw (see "
                    << shot << "-undrawn.png)\n" << log;
    }
    const int width = shown_pill_width(pixels, area[2], area[3]);
    if (!clipped && look_at(pixels, area[2], area[3]).red >= 15 && width < error_width) {
      clipped = true;
      save_png(pixels, area[2], area[3], testing::screenshot_path(shot + "-clipped"), desktop);
      ADD_FAILURE() << "frame " << i << " of " << frames.size() << " shows the error " << width
                    << " wide, cut to another pill than its own, " << error_width << " wide (see " << shot
                    << "-clipped.png)\n" << log;
    }
  }
}

// A desktop to dictate on: a tray (a set-up app starts with its windows hidden), a user at the
// keyboard, and a private sound server whose silent sink records; silence counts as speech here.
struct DictationDesk {
  // The microphone hears a tone: a take that records nothing is an error of its own.
  DictationDesk(const std::string& display, const fs::path& pulse_folder)
      : tray(display), user(display), pulse(pulse_folder) {
    microphone = pulse.wait_until_answering([&] { return pulse.use_a_sine_microphone(); });
  }
  // What keeps the desk from serving; empty when nothing does.
  std::string trouble() const {
    if (!tray.ok() || !user.ok()) return "no tray host or no keyboard on the display";
    if (!pulse.running()) return pulse.error();
    return microphone ? std::string() : microphone.error();
  }
  const orvix::testing::TrayHost tray;
  orvix::testing::FakeUser user;
  orvix::testing::PulseDaemon pulse;
  std::expected<std::string, std::string> microphone;
};

// A dictation that ends in a long error while the HUD is up with a listening or processing pill:
// the error comes up with its text, and no frame on the screen, from the dictation's end until
// the HUD goes, shows an area its page did not draw (black without a compositor: a band around
// the earlier pill in a grown panel). The engine is a stand-in for whisper-cli, killed by a
// signal once the processing pill shows, or failing at once with a long line of its own.
struct LongErrorCase {
  std::string name;
  std::vector<std::pair<std::string, std::optional<std::string>>> engine;
  bool kill_while_processing;
  std::string message;
};

TEST_F(HudDesktopStartTest, ALongErrorComesUpWholeInAPanelItsPageDrew) {
  if (!base::find_executable("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing";
  DictationDesk desk(desktop_->display(), home_.path() / "pulse");
  ASSERT_EQ(desk.trouble(), "");
  auto& user = desk.user;
  const fs::path gate = home_.path() / "gate";
  const std::vector<LongErrorCase> cases{
      {"killed while processing",
       {{"WHISPER_STANDIN_GATE", gate.string()}},
       true,
       "Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed)."},
      {"a long error right after listening",
       {{"WHISPER_STANDIN_STDERR",
         "error: failed to decode the audio of the recording because the input device delivered samples at a "
         "rate that the model does not accept"},
        {"WHISPER_STANDIN_EXIT", "1"}},
       false,
       "Whisper could not transcribe the recording: failed to decode the audio of the recording because the input "
       "device delivered samples at a rate that the model does not accept."},
  };
  use_engine_standin();

  for (const LongErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log", ignored);
    auto env = c.engine;
    env.emplace_back("ORVIX_DICTATION_SILENCE_PEAK_MAX", "0");
    env.emplace_back("ORVIX_DICTATION_MIN_CONSEC_FRAMES", "0");
    start(env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
    ASSERT_TRUE(eventually([&] { return (hud_ = screen_->find("Orvix HUD")) != 0; }, 10s));

    user.press({XK_Control_L, XK_Shift_L}, XK_space);
    ASSERT_TRUE(eventually([&] { return log_text().find("native-hud: reveal_panel end gen=1") != std::string::npos; },
                           30s))
        << log_text();
    std::this_thread::sleep_for(1s);  // the user speaks
    user.release({XK_Control_L, XK_Shift_L}, XK_space);
    if (c.kill_while_processing) {
      kill_engine_while_processing(gate);
      if (HasFatalFailure()) return;
    }
    const auto frames = frames_until_hidden(*screen_, hud_, 1, [&] { return log_text(); });
    const std::string log = log_text();
    ::kill(app_->pid(), SIGTERM);
    if (!app_->wait_for(20s)) app_->kill_and_reap();
    ASSERT_NE(log.find("error: " + c.message), std::string::npos) << log;

    const std::string shot = "hud-long-error-" + std::string(c.kill_while_processing ? "killed" : "after-listening");
    expect_whole_frames(frames, shot, *desktop_, log);
    std::optional<size_t> error_frame;
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& [area, pixels, unused] = frames[i];
      if (look_at(pixels, area[2], area[3]).red >= 15) error_frame = i;
    }
    ASSERT_TRUE(error_frame.has_value()) << "the error never came up\n" << log;
    const auto& [area, pixels, unused] = frames[*error_frame];
    save_png(pixels, area[2], area[3], shot_path(shot), *desktop_);
    // Its words: about seven light pixels a character where the message is whole.
    EXPECT_GE(look_at(pixels, area[2], area[3]).light, 4 * c.message.size()) << "(see " << shot << ".png)\n" << log;
  }
}

// An engine killed once shows its error; the dictations that work after it end with no frame of
// that error (the core still keeps it as its last error), with their text typed. Each of their
// frames is whole, and so is each of the error's, which grows out of the processing pill.
TEST_F(HudDesktopStartTest, AnEarlierErrorNeverShowsAtTheEndOfDictationsThatWork) {
  if (!base::find_executable("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing";
  DictationDesk desk(desktop_->display(), home_.path() / "pulse");
  ASSERT_EQ(desk.trouble(), "");
  auto& user = desk.user;
  const fs::path calls = home_.path() / "engine-calls";
  const fs::path gate = home_.path() / "gate";
  use_engine_standin(R"("clipboard_fallback_when_no_input_focused": true, )");
  start({{"WHISPER_STANDIN_GATE", gate.string()},
         {"WHISPER_STANDIN_TRANSCRIPT", "hello there"},
         {"WHISPER_STANDIN_CALLS", calls.string()},
         {"ORVIX_DICTATION_SILENCE_PEAK_MAX", "0"},
         {"ORVIX_DICTATION_MIN_CONSEC_FRAMES", "0"}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
  ASSERT_TRUE(eventually([&] { return (hud_ = screen_->find("Orvix HUD")) != 0; }, 10s));
  const auto log = [&] { return log_text(); };
  const auto dictate = [&](size_t show) {
    user.press({XK_Control_L, XK_Shift_L}, XK_space);
    const std::string revealed = "native-hud: reveal_panel end gen=" + std::to_string(show) + " ";
    const bool up = eventually([&] { return log_text().find(revealed) != std::string::npos; }, 30s);
    std::this_thread::sleep_for(1s);  // the user speaks
    user.release({XK_Control_L, XK_Shift_L}, XK_space);
    return up;
  };

  // The engine is killed while it transcribes.
  ASSERT_TRUE(dictate(1)) << log_text();
  kill_engine_while_processing(gate);
  if (HasFatalFailure()) return;
  const std::string killed =
      "error: Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).";
  const auto error_frames = frames_until_hidden(*screen_, hud_, 1, log);
  ASSERT_NE(log_text().find(killed), std::string::npos) << log_text();
  ASSERT_TRUE(std::any_of(error_frames.begin(), error_frames.end(),
                          [](const FirstFrame& f) { return look_at(f.pixels, f.area[2], f.area[3]).red >= 15; }))
      << "the error never came up\n" << log_text();
  expect_whole_frames(error_frames, "hud-killed-error", *desktop_, log_text());

  const size_t errors = occurrences(log_text(), "] error: ");

  // From now on the engine transcribes at once.
  orvix::testing::write_text(gate.string() + ".release", "");
  for (size_t show = 2; show <= 4; ++show) {
    SCOPED_TRACE("dictation " + std::to_string(show - 1) + " after the error");
    const size_t inserted = occurrences(log_text(), "insert text");
    ASSERT_TRUE(dictate(show)) << log_text();
    const auto frames = frames_until_hidden(*screen_, hud_, show, log);
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(occurrences(log_text(), "insert text"), inserted) << "no text typed\n" << log_text();
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& [area, pixels, unused] = frames[i];
      if (look_at(pixels, area[2], area[3]).red < 15) continue;
      const std::string shot = "hud-stale-error-" + std::to_string(show);
      save_png(pixels, area[2], area[3], shot_path(shot), *desktop_);
      ADD_FAILURE() << "frame " << i << " of " << frames.size() << " shows the earlier error (see " << shot
                    << ".png)\n" << log_text();
      break;
    }
    expect_whole_frames(frames, "hud-after-error-" + std::to_string(show), *desktop_, log_text());
  }
  EXPECT_EQ(occurrences(log_text(), "] error: "), errors) << log_text();
  EXPECT_EQ(occurrences(orvix::testing::read_text(calls), "\n"), 4u);
}

// A dictation held until its HUD has been up for a second (the user speaks), with every frame of
// the HUD on the screen from the press of its chord until the HUD has gone again, at most for
// 30 s; each frame with its time after the press.
struct TimedFrame {
  FirstFrame frame;
  std::chrono::milliseconds after_press;
};

std::vector<TimedFrame> frames_from_the_press(ScreenReader& screen, Window hud, orvix::testing::FakeUser& user) {
  std::vector<TimedFrame> frames;
  const auto pressed = std::chrono::steady_clock::now();
  user.press({XK_Control_L, XK_Shift_L}, XK_space);
  std::optional<std::chrono::steady_clock::time_point> up;
  bool held = true;
  while (std::chrono::steady_clock::now() < pressed + 30s) {
    const auto now = std::chrono::steady_clock::now();
    const auto area = screen.on_screen(hud);
    if (!area && !held) break;
    // Taken while the HUD was on the screen: it still is once they are read.
    if (area) {
      auto pixels = screen.pixels(*area);
      if (screen.on_screen(hud) == area) {
        frames.push_back({FirstFrame{*area, std::move(pixels), {}},
                          std::chrono::duration_cast<std::chrono::milliseconds>(now - pressed)});
        if (!up) up = now;
      }
    }
    if (held && up && now - *up >= 1s) {
      user.release({XK_Control_L, XK_Shift_L}, XK_space);
      held = false;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (held) user.release({XK_Control_L, XK_Shift_L}, XK_space);
  return frames;
}

// The HUD of a dictation as every frame of it shows it on the screen, outside the box where its
// level meter moves: what is there in one frame is there in all of them.
struct StillHud {
  FirstFrame look;
  // The box where the meter moves, [left, right) x [top, bottom) in the HUD's window.
  std::array<int, 4> moving{0, 0, 0, 0};
};

// A frame with nothing drawn in it: every pixel the same (a window whose view has not drawn
// yet shows black where nothing is composited).
bool blank(const FirstFrame& frame) {
  return std::all_of(frame.pixels.begin(), frame.pixels.end(), [&](uint32_t p) { return p == frame.pixels.front(); });
}

// The meter is the pill's width but for its border and padding, and 28 px tall in a medium HUD
// (the listening bars a little less, the processing sweep all of it); where a dictation's frames
// differ tells its centre line.
StillHud still_hud(std::vector<TimedFrame> frames) {
  std::erase_if(frames, [](const TimedFrame& timed) { return blank(timed.frame); });
  if (frames.empty()) return {};
  StillHud still{frames.front().frame, {}};
  const auto& [area, pixels, unused] = still.look;
  const auto at = [&](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x); };
  // The pill: what is not the corner's (the desktop, or a window's black around its pill).
  int pill_left = area[2];
  int pill_right = 0;
  for (int y = 0; y < area[3]; ++y) {
    for (int x = 0; x < area[2]; ++x) {
      if (pixels[at(x, y)] == pixels.front()) continue;
      pill_left = std::min(pill_left, x);
      pill_right = std::max(pill_right, x + 1);
    }
  }
  int top = area[3];
  int bottom = 0;
  for (const auto& timed : frames) {
    if (timed.frame.area != area) continue;
    for (int y = 0; y < area[3]; ++y) {
      for (int x = 0; x < area[2]; ++x) {
        if (timed.frame.pixels[at(x, y)] == pixels[at(x, y)]) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
    }
  }
  if (top >= bottom) return still;
  const int centre = (top + bottom) / 2;
  still.moving = {pill_left + 6, pill_right - 6, centre - 16, centre + 16};
  return still;
}

// The pixels of a frame that differ from the still HUD's outside its moving box; all of them when
// the frame is not the HUD's whole window where the still one is.
size_t differences(const StillHud& still, const FirstFrame& frame) {
  const auto& [area, pixels, unused] = still.look;
  if (frame.area != area || frame.pixels.size() != pixels.size()) return pixels.size();
  const auto [left, right, top, bottom] = still.moving;
  size_t count = 0;
  for (int y = 0; y < area[3]; ++y) {
    for (int x = 0; x < area[2]; ++x) {
      if (x >= left && x < right && y >= top && y < bottom) continue;
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x);
      if (frame.pixels[at] != pixels[at]) ++count;
    }
  }
  return count;
}

// The HUD in either of its hosts: the native panel (true) or the web-view window.
class HudHostDesktopTest : public HudDesktopStartTest, public ::testing::WithParamInterface<bool> {};

// After an engine killed during a dictation has shown its error and the HUD has gone, the next
// dictation's HUD holds nothing of that error, faded or not, from its very first frame: every
// frame from the press of its chord is the HUD of a dictation with no error before it, but for
// the level meter's moving part. Pressed from half a second to six seconds after the error went,
// each after an error of its own; once while the error still shows; and a dictation with no error
// before it, which shows nothing of the dictation before it either.
TEST_P(HudHostDesktopTest, NoFrameOfTheDictationAfterAnErrorHoldsAnythingOfThatError) {
  if (!base::find_executable("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing";
  const bool native = GetParam();
  DictationDesk desk(desktop_->display(), home_.path() / "pulse");
  ASSERT_EQ(desk.trouble(), "");
  auto& user = desk.user;
  const fs::path gate = home_.path() / "gate";
  const fs::path released = gate.string() + ".release";
  use_engine_standin(R"("clipboard_fallback_when_no_input_focused": true, )");
  testing::EnvChanges env{{"WHISPER_STANDIN_GATE", gate.string()},
                          {"WHISPER_STANDIN_TRANSCRIPT", "hello there"},
                          {"ORVIX_DICTATION_SILENCE_PEAK_MAX", "0"},
                          {"ORVIX_DICTATION_MIN_CONSEC_FRAMES", "0"}};
  if (!native) {
    // The web-view window brings its pill in with a summon; with reduced motion (GTK's animations
    // off) the pill comes up as it is, and every frame of it can be compared.
    env.emplace_back("ORVIX_NATIVE_HUD_PANEL", "off");
    env.emplace_back("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    orvix::testing::write_text(home_.path() / ".config" / "gtk-3.0" / "settings.ini",
                               "[Settings]\ngtk-enable-animations=false\n");
  }
  start(env);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return !native || started(); }, 60s)) << stderr_text();

  // The engine transcribes at once. The web-view window is made at the first show, which only
  // makes it; its chord is pressed again until the app, still starting, answers it.
  orvix::testing::write_text(released, "");
  if (!native) {
    ASSERT_TRUE(eventually(
        [&] {
          user.press({XK_Control_L, XK_Shift_L}, XK_space);
          const bool up = eventually(
              [&] { return (hud_ = screen_->find("Orvix HUD")) != 0 && screen_->on_screen(hud_).has_value(); }, 5s);
          if (up) std::this_thread::sleep_for(1s);  // the user speaks
          user.release({XK_Control_L, XK_Shift_L}, XK_space);
          return up;
        },
        60s))
        << log_text();
    ASSERT_TRUE(eventually([&] { return !screen_->on_screen(hud_).has_value(); }, 30s)) << log_text();
  } else {
    ASSERT_TRUE(eventually([&] { return (hud_ = screen_->find("Orvix HUD")) != 0; }, 10s));
  }
  const auto first = frames_from_the_press(*screen_, hud_, user);
  const StillHud still = still_hud(first);
  ASSERT_FALSE(still.look.pixels.empty()) << "the dictation's HUD never came up\n" << log_text();
  const std::string host = native ? "hud-panel-" : "hud-window-";
  save_png(still.look.pixels, still.look.area[2], still.look.area[3], shot_path(host + "dictation"), *desktop_);
  // The rest of the pill, its border and what is around it are still.
  ASSERT_NE(still.moving[1], 0) << "nothing moved in " << first.size() << " frames";

  struct Case {
    std::string name;
    bool error_before;
    // After the error's HUD went; none: one second after the error came up.
    std::optional<std::chrono::milliseconds> after_hide;
  };
  std::vector<Case> cases{{"no-error-before", false, 1000ms}};
  for (const int ms : {500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000}) {
    cases.push_back({std::to_string(ms) + "ms-after-the-error", true, std::chrono::milliseconds(ms)});
  }
  cases.push_back({"while-the-error-shows", true, std::nullopt});
  const std::string killed =
      "error: Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error_before) {
      // The engine is held and killed while it transcribes.
      std::error_code ignored;
      fs::remove(released, ignored);
      fs::remove(gate.string() + ".started", ignored);
      const size_t errors = occurrences(log_text(), killed);
      user.press({XK_Control_L, XK_Shift_L}, XK_space);
      ASSERT_TRUE(eventually([&] { return screen_->on_screen(hud_).has_value(); }, 30s)) << log_text();
      std::this_thread::sleep_for(1s);  // the user speaks
      user.release({XK_Control_L, XK_Shift_L}, XK_space);
      kill_engine_while_processing(gate);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(eventually([&] { return occurrences(log_text(), killed) > errors; }, 30s)) << log_text();
      orvix::testing::write_text(released, "");
    }
    if (c.after_hide) {
      // Measured from the HUD gone, as the user sees it go.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (screen_->on_screen(hud_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
      ASSERT_FALSE(screen_->on_screen(hud_).has_value()) << log_text();
      std::this_thread::sleep_for(*c.after_hide);
    } else {
      ASSERT_TRUE(eventually(
          [&] {
            const auto area = screen_->on_screen(hud_);
            return area && look_at(screen_->pixels(*area), (*area)[2], (*area)[3]).red >= 15;
          },
          30s))
          << "the error never came up\n" << log_text();
      std::this_thread::sleep_for(1s);  // the user reads it
    }

    const auto frames = frames_from_the_press(*screen_, hud_, user);
    // Pressed while the error shows, the error stays until the press has reached the app: the
    // frames that still show it whole (its icon in full colour) are its own.
    size_t from = 0;
    while (!c.after_hide && from < frames.size() &&
           look_at(frames[from].frame.pixels, frames[from].frame.area[2], frames[from].frame.area[3]).red >= 15) {
      ++from;
    }
    ASSERT_LT(from, frames.size()) << "the dictation's HUD never came up\n" << log_text();
    EXPECT_TRUE(c.after_hide || from > 0) << "pressed only once the error had gone";
    const std::string shot = host + c.name;
    // Its first frame with anything in it, and one while it listens.
    size_t drawn = from;
    while (drawn + 1 < frames.size() && blank(frames[drawn].frame)) ++drawn;
    for (const auto& [name, at] : {std::pair{shot, drawn}, std::pair{shot + "-later", (drawn + frames.size()) / 2}}) {
      const auto& [area, pixels, unused] = frames[at].frame;
      save_png(pixels, area[2], area[3], shot_path(name), *desktop_);
    }
    for (size_t i = from; i < frames.size(); ++i) {
      const size_t changed = differences(still, frames[i].frame);
      if (changed == 0 || blank(frames[i].frame)) continue;
      const auto& [area, pixels, unused] = frames[i].frame;
      save_png(pixels, area[2], area[3], shot_path(shot + "-stale"), *desktop_);
      ADD_FAILURE() << "frame " << i << " of " << frames.size() << ", " << frames[i].after_press.count()
                    << " ms after the press, differs from the HUD of a dictation with no error before it in "
                    << changed << " pixels outside the meter (see " << shot << "-stale.png beside " << host
                    << "dictation.png)";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HudHostDesktopTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NativePanel" : "WebViewWindow";
                         });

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
  if (way != WayOut::kSecondStart) ASSERT_TRUE(press_link("Dictionary")) << orvix::testing::describe(app_tree_.get());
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
