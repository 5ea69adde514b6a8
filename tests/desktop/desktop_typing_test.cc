// The real program types dictations into a window of a real X desktop while the user's hands are
// on the keyboard: Xvfb with a private session bus, a private PulseAudio daemon whose null sink
// plays spoken words into the recording, the real whisper-cli with a scripted model, the GTK test
// window with the focus. The user holds the default hold chord (Ctrl+Shift+Space) on the server's
// own keyboard device, as a person does; XTest's keyboard is the one the program types with.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11) && defined(ORVIX_HAVE_PULSEAUDIO)

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "base/process.h"
#include "core/controller/insertion.h"
#include "core/history.h"
#include "core/speech/speech_fixtures.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/x11_workspace.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/test_support.h"
#include "support/test_window.h"
#include "support/x11_fake_user.h"
#include "support/x11_tray_host.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::occurrences;
constexpr auto eventually = &DesktopSession::eventually;
using orvix::testing::FakeUser;
using orvix::testing::PulseDaemon;
using orvix::testing::read_text;
using orvix::testing::TempDir;
using orvix::testing::TestWindow;

// What the scripted model hears in every recording, as the cleanup and the dictionary leave it.
constexpr const char* kSpoken = "push it to git hub";
constexpr const char* kTyped = "Push it to GitHub.";

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class DesktopTypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_REAL_WHISPER_CLI();
    if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not built";
    if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb, dbus-daemon or xrandr is missing";
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    pulse_.emplace(home_.path() / "pulse");
    auto input = pulse_->wait_until_answering([] { return platform::make_pulse_audio_input(1000ms); });
    ASSERT_TRUE(input.has_value()) << input.error();

    const fs::path support = home_.path() / "Library" / "Application Support" / "Orvix";
    fs::create_directories(support);
    const fs::path model = home_.path() / "scripted.bin";
    speech_ = home_.path() / "speech.wav";
    ::orvix::testing::make_scripted_model(model, kSpoken, "1.0");
    ::orvix::testing::make_speech_wav(speech_, "Push it to GitHub.");
    // The default hotkeys: Fn alone to hold, which X11 never reports, so Ctrl+Shift+Space holds.
    // Without an accessibility bus the entry is not known to be editable: typed all the same.
    orvix::testing::write_text(
        support / "settings.json",
        fmt::format(R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_path": "{}",)"
                    R"( "whisper_binary_path": "{}", "whisper_language_code": "en", "dictionary_preset": "developer",)"
                    R"( "dictionary_enabled": true, "cleanup_enabled": true, "onboarding_completed": true,)"
                    R"( "clipboard_fallback_when_no_input_focused": false}})",
                    model.string(), ::orvix::testing::real_whisper_cli().string()));

    // A tray host keeps the main window hidden, so that the test window keeps the focus.
    tray_.emplace(desktop_.display());
    ASSERT_TRUE(tray_->ok());

    const base::ProcessSpec command = desktop_.orvix_command(home_.path(), home_.path() / "stderr.txt");
    auto child = base::Child::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    app_ = std::move(*child);
    ASSERT_TRUE(eventually([&] { return log_text().find("native-hud: bridge ready") != std::string::npos; }, 60s))
        << read_text(home_.path() / "stderr.txt");

    // Nor from the test window.
    const orvix::testing::ScopedEnv window_bridge("NO_AT_BRIDGE", "1");
    window_ = std::make_unique<TestWindow>(home_.path(), TestWindow::Kind::entry, "Editor");
    ASSERT_TRUE(window_->ready());
    auto workspace = platform::X11Workspace::open(desktop_.display());
    ASSERT_TRUE(workspace.has_value()) << workspace.error();
    ASSERT_TRUE((*workspace)->activate(window_->pid()));
    ASSERT_TRUE(eventually(
        [&] {
          auto front = (*workspace)->frontmost_app();
          return front && front->pid == window_->pid();
        },
        30s));
    user_.emplace(desktop_.display(), FakeUser::Keyboard::device);
    ASSERT_TRUE(user_->ok()) << "the display has no keyboard device of its own";
  }

  void TearDown() override {
    if (app_ && app_->running()) {
      ::kill(app_->pid(), SIGTERM);
      if (!app_->wait_for(10s)) app_->kill_and_reap();
    }
  }

  std::string log_text() const { return read_text(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log"); }
  size_t dictations_started() const { return occurrences(log_text(), "state: listening"); }

  // The history's items, newest first: whether each was inserted.
  std::vector<bool> inserted() const {
    std::vector<bool> out;
    const std::string text =
        read_text(home_.path() / "Library" / "Application Support" / "Orvix" / core::history::kHistoryFileName);
    if (text.empty()) return out;
    const base::Json document = base::Json::parse(text);
    for (const base::Json& item : document.at("items")) out.push_back(item.at("insertOk").get<bool>());
    return out;
  }

  void press_chord() { user_->press({XK_Control_L, XK_Shift_L}, XK_space); }
  void release_chord() { user_->release({XK_Control_L, XK_Shift_L}, XK_space); }

  // Presses the hold chord and holds it while the words play into the sink; the dictation must
  // start. Ends with the chord still held.
  void speak_holding_the_chord() {
    const size_t started = dictations_started();
    press_chord();
    ASSERT_TRUE(eventually([&] { return dictations_started() == started + 1; }, 30s))
        << "the chord did not start a dictation\n"
        << log_text();
    // An idle null sink renders nothing: the recording runs before the words start.
    std::this_thread::sleep_for(700ms);
    auto played = pulse_->play(speech_);
    ASSERT_TRUE(played.has_value()) << played.error();
    std::this_thread::sleep_for(300ms);
  }

  TempDir home_;
  DesktopSession desktop_{home_.path() / "desktop", DesktopSession::Options{.session_bus = true, .monitors = {}}};
  std::optional<PulseDaemon> pulse_;
  fs::path speech_;
  std::optional<orvix::testing::TrayHost> tray_;
  std::unique_ptr<base::Child> app_;
  std::unique_ptr<TestWindow> window_;
  std::optional<FakeUser> user_;
};

// The user lets go of the chord and, half a second after the text appears, holds it again for the
// next dictation: every one of those presses starts it.
TEST_F(DesktopTypingTest, TheChordPressedHalfASecondAfterTheTextAppearsStartsTheNextDictation) {
  speak_holding_the_chord();
  release_chord();
  ASSERT_EQ(window_->wait_for_text(kTyped, 120s), kTyped) << log_text();
  for (int round = 2; round <= 11; ++round) {
    std::this_thread::sleep_for(500ms);  // the user's pause, not a wait for the program
    speak_holding_the_chord();
    release_chord();
    const std::string expected = repeated(kTyped, round);
    ASSERT_EQ(window_->wait_for_text(expected, 120s), expected) << "round " << round << "\n" << log_text();
  }
  EXPECT_EQ(inserted(), std::vector<bool>(11, true));
}

// The chord pressed again while the finished dictation is being typed: the text still arrives
// whole, once the chord is let go, and the history says it was inserted.
TEST_F(DesktopTypingTest, TheChordHeldWhileTheTextIsTypedLosesNoCharacter) {
  speak_holding_the_chord();
  release_chord();
  press_chord();
  // The transcript is there: its typing waits for the chord.
  ASSERT_TRUE(eventually([&] { return log_text().find("final transcript:") != std::string::npos; }, 120s))
      << log_text();
  // Held on for a moment while the typing is due.
  std::this_thread::sleep_for(1000ms);
  release_chord();
  EXPECT_EQ(window_->wait_for_text(kTyped, 30s), kTyped) << log_text();
  ASSERT_TRUE(eventually([&] { return inserted().size() == 1; }, 30s)) << log_text();
  EXPECT_EQ(inserted(), std::vector<bool>{true});
}

// Held on past the typing's patience, with the clipboard fallback off: nothing is typed, the
// history keeps the text as not inserted, and the user is told where it is in plain words.
TEST_F(DesktopTypingTest, TheChordHeldPastTheLimitLeavesTheTextNotInsertedAndSaysSo) {
  speak_holding_the_chord();
  release_chord();
  press_chord();
  ASSERT_TRUE(eventually([&] { return inserted().size() == 1; }, 180s)) << log_text();
  EXPECT_EQ(inserted(), std::vector<bool>{false});
  EXPECT_EQ(window_->text(), "") << "nothing was typed while the chord was held";
  ASSERT_TRUE(eventually([&] { return log_text().find("error: ") != std::string::npos; }, 30s)) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find(std::string("error: ") + core::controller::kKeysHeldTextInHistory), std::string::npos) << log;
  EXPECT_EQ(log.find("Injection failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Keys held down on the keyboard"), std::string::npos) << log;
  release_chord();
}

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11 && ORVIX_HAVE_PULSEAUDIO
