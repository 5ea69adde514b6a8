// The HUD of the real program on a private X desktop, in both its hosts (the native panel and the
// web-view window): each show comes up with its own first frame, drawn, on no window list, whole,
// with nothing of an earlier error, and showing only its pill over the desktop, with and without
// a compositor; and what it covered is drawn again once it goes.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

// Before X11's headers, whose macros (None, Status) would break what they include.
#include "app/real_app.h"
#include "support/hud_frames.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hud_placement.h"
#include "app/native_hud_panel_layout.h"
#include "base/process.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/test_support.h"
#include "support/x11_fake_user.h"
#include "support/x11_screen.h"
#include "support/x11_tray_host.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::blank;
using orvix::testing::DesktopSession;
using orvix::testing::differences;
using orvix::testing::frames_from_the_press;
using orvix::testing::frames_until_hidden;
using orvix::testing::HudFrame;
using orvix::testing::kDesktopColour;
using orvix::testing::look_at;
using orvix::testing::occurrences;
using orvix::testing::PillLook;
using orvix::testing::press_for_first_frame;
using orvix::testing::save_png;
using orvix::testing::shown_pill_width;
using orvix::testing::still_hud;
using orvix::testing::StillHud;
using orvix::testing::warm_pixels;
constexpr auto eventually = &DesktopSession::eventually;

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
class HudDesktopStartTest : public testing::RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    if (IsSkipped()) return;
    require({"xwininfo", "import", "convert"});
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

  std::optional<orvix::testing::X11Screen> screen_;
  Window hud_ = 0;
};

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
  orvix::testing::X11Screen& screen = *screen_;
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
  orvix::testing::X11Screen& screen = *screen_;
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

// What the frames of a HUD show that they must not: an area its page did not draw (black, where
// no compositor shows what is below; the pill is a dark grey, never quite black), or an error's
// text clipped to another pill's outline (an error frame narrower than the error's own pill, the
// widest of them). Saves the first such frame as `shot`-undrawn.png or `shot`-clipped.png.
void expect_whole_frames(const std::vector<HudFrame>& frames, const std::string& shot, DesktopSession& desktop,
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
                          [](const HudFrame& f) { return look_at(f.pixels, f.area[2], f.area[3]).red >= 15; }))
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

// Where the HUD shows and on what desktop: with a compositor that draws windows' shadows, or none;
// in the native panel or the web-view window.
struct OutlineCase {
  const char* name;
  bool compositor;
  bool native;
  // The compositor comes once the HUD is made (a session's compositor that starts after the
  // programs launched at login, or one restarted).
  bool compositor_later = false;
};

class HudOutlineDesktopTest : public HudDesktopStartTest, public ::testing::WithParamInterface<OutlineCase> {};

// The outline of a medium HUD's pill on the screen, in a frame whose window is `window`: at the
// native panel's bottom centre, or the web-view window's whole size.
orvix::testing::PillOutline medium_pill(const std::array<int, 4>& window, bool native) {
  const auto size = core::settings::HudSize::Medium;
  const auto metrics = windows::hud_metrics(size);
  const auto in_window = native ? native_hud_panel_layout::pill_in_panel(metrics)
                                : platform::DesktopRect{0, 0, metrics.width, metrics.height};
  return {window[0] + in_window.x, window[1] + in_window.y, in_window.width, in_window.height,
          native_hud_panel_layout::corner_radius(size)};
}

// Three dictations in a row from a fresh start, the first of the run among them: every frame of
// each, from the press of its chord until the HUD has gone, shows the pill alone over the desktop.
// The window's area and a wide band of the screen around it hold nothing outside the pill's
// outline but the desktop: no box or black around the pill, no shadow of the whole window, and
// never more than the pill's own edge. The pill itself shows too, in a frame of each dictation.
TEST_P(HudOutlineDesktopTest, EveryFrameOfThreeDictationsShowsOnlyThePillOverTheDesktop) {
  if (!base::find_executable("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing";
  const OutlineCase& c = GetParam();
  if (c.compositor) require({"xcompmgr"});
  if (IsSkipped()) return;
  std::optional<testing::Compositor> compositor;
  auto composite = [&] {
    compositor.emplace(*desktop_, home_.path());
    ASSERT_TRUE(compositor->ok()) << compositor->error();
    ASSERT_TRUE(eventually([&] { return screen_->composited(); }, 30s)) << "xcompmgr did not take the screen";
  };
  if (c.compositor && !c.compositor_later) composite();
  if (HasFatalFailure()) return;
  DictationDesk desk(desktop_->display(), home_.path() / "pulse");
  ASSERT_EQ(desk.trouble(), "");
  use_engine_standin(R"("clipboard_fallback_when_no_input_focused": true, )");
  testing::EnvChanges env{{"WHISPER_STANDIN_TRANSCRIPT", "hello there"},
                          {"ORVIX_DICTATION_SILENCE_PEAK_MAX", "0"},
                          {"ORVIX_DICTATION_MIN_CONSEC_FRAMES", "0"}};
  if (!c.native) env.emplace_back("ORVIX_NATIVE_HUD_PANEL", "off");
  start(env);
  if (HasFatalFailure()) return;
  // Both hosts make their HUD at start, hidden, and draw its page once out of sight.
  ASSERT_TRUE(eventually(
      [&] {
        return (hud_ = screen_->find("Orvix HUD")) != 0 &&
               (c.native ? started() : count("window hud: drew its page out of sight") > 0);
      },
      60s))
      << stderr_text() << log_text();
  if (c.compositor_later) composite();
  if (HasFatalFailure()) return;

  const std::string host = std::string("hud-outline-") + c.name + "-";
  // The screen around the window, as wide as any shadow a compositor draws.
  constexpr int kAround = 40;
  for (int dictation = 1; dictation <= 3; ++dictation) {
    SCOPED_TRACE("dictation " + std::to_string(dictation));
    const size_t typed = occurrences(log_text(), "insert text");
    const auto frames = frames_from_the_press(*screen_, hud_, desk.user, kAround);
    const auto drawn = std::find_if(frames.begin(), frames.end(), [&](const orvix::testing::TimedFrame& timed) {
      const auto outline = medium_pill(timed.window, c.native);
      // Something of the pill: the desktop's colour is gone in the middle of its outline.
      const auto& [area, pixels, unused] = timed.frame;
      const int x = static_cast<int>(outline.x + outline.width / 2) - area[0];
      const int y = static_cast<int>(outline.y + outline.height / 2) - area[1];
      return pixels[static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x)] != kDesktopColour;
    });
    ASSERT_NE(drawn, frames.end()) << "the pill never came up in " << frames.size() << " frames\n" << log_text();
    std::printf("dictation %d: the pill's first frame %lld ms after the press, of %zu frames\n", dictation,
                static_cast<long long>(drawn->after_press.count()), frames.size());
    const std::string name = host + std::to_string(dictation);
    for (const auto& [shot, timed] : {std::pair{name, drawn}, std::pair{name + "-later", drawn + (frames.end() - drawn) / 2}}) {
      save_png(timed->frame.pixels, timed->frame.area[2], timed->frame.area[3], shot_path(shot), *desktop_);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto beyond = orvix::testing::beyond_pill(frames[i].frame, medium_pill(frames[i].window, c.native), 1.0);
      if (beyond.pixels == 0) continue;
      const auto& [area, pixels, unused] = frames[i].frame;
      save_png(pixels, area[2], area[3], shot_path(name + "-beyond"), *desktop_);
      ADD_FAILURE() << "frame " << i << " of " << frames.size() << ", " << frames[i].after_press.count()
                    << " ms after the press, shows " << beyond.pixels << " pixels outside the pill's outline that the"
                    << " desktop does not, the first at (" << beyond.first_x << ", " << beyond.first_y
                    << ") of the window and the " << kAround << " px around it (see " << name << "-beyond.png)";
      break;
    }
    ASSERT_TRUE(eventually([&] { return occurrences(log_text(), "insert text") > typed; }, 30s))
        << "no text typed\n" << log_text();
  }
}

INSTANTIATE_TEST_SUITE_P(Looks, HudOutlineDesktopTest,
                         ::testing::Values(OutlineCase{"composited-panel", true, true},
                                           OutlineCase{"composited-window", true, false},
                                           OutlineCase{"composited-later-panel", true, true, true},
                                           OutlineCase{"composited-later-window", true, false, true},
                                           OutlineCase{"plain-panel", false, true},
                                           OutlineCase{"plain-window", false, false}),
                         [](const ::testing::TestParamInfo<OutlineCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
