// A whole dictation on a real X desktop: Xvfb with a session and accessibility bus, the GTK test
// window, a private PulseAudio daemon whose null sink plays spoken words into the recording, the
// real whisper-cli with a scripted model, and the X11 backends as start-up installs them. The
// user holds the hold hotkey (pressed through XTest) while the words play; on its release the
// words arrive cleaned in the focused entry, or on the CLIPBOARD when the focused window has
// nothing to type into.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <thread>

#include "core/audio_capture.h"
#include "core/controller/controller_fixture.h"
#include "core/core_state.h"
#include "core/speech/speech_fixtures.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/test_window.h"

#if defined(ORVIX_HAVE_X11) && defined(ORVIX_HAVE_PULSEAUDIO) && defined(ORVIX_HAVE_ATSPI)
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/x11_desktop.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "support/x11_fake_user.h"
#define ORVIX_DESKTOP_DICTATION 1
#endif

namespace orvix::core::controller {
namespace {

#if defined(ORVIX_DESKTOP_DICTATION)

using testing::eventually;
using namespace std::chrono_literals;
using Json = base::Json;
using orvix::testing::DesktopSession;
using orvix::testing::FakeUser;
using orvix::testing::PulseDaemon;
using orvix::testing::TestWindow;

class DesktopDictationTest : public testing::ControllerFixture {
 protected:
  void SetUp() override {
    REQUIRE_REAL_WHISPER_CLI();
    if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not built";
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    pulse_.emplace(home_.path() / "pulse");
    // The daemon's environment moved HOME; the app keeps the test's own.
    home_again_.emplace("HOME", home_.path().string());
    auto input = pulse_->wait_until_answering([] { return platform::make_pulse_audio_input(1000ms); });
    ASSERT_TRUE(input.has_value()) << input.error();

    desktop_app_ = app();
    auto installed = platform::install_x11_desktop(desktop_app_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    desktop_app_.audio_input = *input;
    audio_capture::set_audio_input(*input);

    const auto model = home_.path() / "scripted.bin";
    speech_ = home_.path() / "speech.wav";
    ::orvix::testing::make_scripted_model(model, "push it to git hub", "1.0");
    ::orvix::testing::make_speech_wav(speech_, "Push it to GitHub.");
    orvix::testing::write_text(
        settings_path(),
        fmt::format(R"({{"stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_path": "{}",)"
                    R"( "whisper_binary_path": "{}", "whisper_language_code": "en", "dictionary_preset": "developer",)"
                    R"( "dictionary_enabled": true, "cleanup_enabled": true, "onboarding_completed": true,)"
                    R"( "clipboard_fallback_when_no_input_focused": true,)"
                    R"( "hotkeys": {{"hold_enabled": true, "hold_binding": {{"key": "KeyD", "modifiers": {{"shift": true}}}},)"
                    R"( "toggle_enabled": false, "toggle_binding": null}}}})",
                    model.string(), ::orvix::testing::real_whisper_cli().string()));

    CoreStateOptions options;
    options.settings_path = settings_path();
    options.logger = diagnostics::DiagnosticsLogger{log_path(), false};
    options.controller.timings = testing::short_timings();
    options.controller.timings.processing_watchdog = 120s;  // the real program takes its time
    capture_events();
    auto state = CoreState::spawn(desktop_app_, std::move(options));
    ASSERT_TRUE(state.has_value()) << state.error();
    state_ = std::move(*state);

    // The hotkey engine runs the tap and has it reserve the hold chord before anybody presses it.
    tap_ = std::dynamic_pointer_cast<platform::X11KeyTap>(desktop_app_.key_tap);
    ASSERT_TRUE(tap_);
    platform::KeyChord hold_chord;
    hold_chord.shift = true;
    hold_chord.key = "KeyD";
    ASSERT_TRUE(eventually([&] { return tap_->is_grabbing() && tap_->grabbed_chords() == std::vector{hold_chord}; }, 30s))
        << log_text();
    user_.emplace(desktop_.display());
    ASSERT_TRUE(user_->ok());
  }

  void TearDown() override { audio_capture::set_audio_input(nullptr); }

  size_t states_of(const std::string& state) const {
    size_t count = 0;
    for (const Json& event : captured_events_of("state")) count += event.value("state", "") == state ? 1 : 0;
    return count;
  }

  // A test window with the keyboard focus, as the user's click would leave it.
  std::unique_ptr<TestWindow> focused_window(TestWindow::Kind kind, const std::string& title) {
    auto window = std::make_unique<TestWindow>(home_.path(), kind, title);
    if (!window->ready()) return nullptr;
    if (!desktop_app_.workspace->activate(window->pid())) return nullptr;
    const bool front = eventually(
        [&] {
          auto app = desktop_app_.workspace->frontmost_app();
          return app && app->pid == window->pid();
        },
        30s);
    return front ? std::move(window) : nullptr;
  }

  // Holds Shift+D, the hold hotkey, while the words play into the sink (the microphone hears
  // them), lets go, and waits for the insertion to finish.
  void dictate_holding_the_hotkey() {
    const size_t partials = captured_events_of("partial").size();
    const size_t listening = states_of("listening");
    user_->press({XK_Shift_L}, XK_d);
    ASSERT_TRUE(eventually([&] { return states_of("listening") == listening + 1; }, 30s)) << log_text();
    // An idle null sink renders nothing: the recording runs before the words start.
    std::this_thread::sleep_for(700ms);
    auto played = pulse_->play(speech_);
    ASSERT_TRUE(played.has_value()) << played.error();
    std::this_thread::sleep_for(300ms);
    user_->release({XK_Shift_L}, XK_d);
    ASSERT_TRUE(eventually([&] { return captured_events_of("partial").size() == partials + 1; }, 120s))
        << log_text();
  }

  DesktopSession desktop_{home_.path(), DesktopSession::Options{true}};
  std::optional<PulseDaemon> pulse_;
  std::optional<orvix::testing::ScopedEnv> home_again_;
  platform::Platform desktop_app_;
  std::filesystem::path speech_;
  CoreState state_;
  std::shared_ptr<platform::X11KeyTap> tap_;
  std::optional<FakeUser> user_;
};

TEST_F(DesktopDictationTest, WordsSpokenWhileTheHoldHotkeyIsHeldArriveInTheFocusedEntryOrOnTheClipboard) {
  auto entry = focused_window(TestWindow::Kind::entry, "Editor");
  ASSERT_TRUE(entry) << "the entry window did not get the focus";
  dictate_holding_the_hotkey();
  // Nothing of the hotkey reached the entry: the chord was kept from it.
  EXPECT_EQ(entry->wait_for_text("Push it to GitHub."), "Push it to GitHub.") << log_text();

  // The focus on a window with only a button: the words wait on the clipboard instead.
  auto button = focused_window(TestWindow::Kind::button, "Buttons");
  ASSERT_TRUE(button) << "the button window did not get the focus";
  dictate_holding_the_hotkey();
  auto reader = platform::X11Pasteboard::open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  auto clipboard = (*reader)->read_text();
  ASSERT_TRUE(clipboard.has_value()) << clipboard.error().message;
  EXPECT_EQ(*clipboard, std::optional<std::string>("Push it to GitHub.")) << log_text();
  ASSERT_EQ(captured_events_of("clipboard_fallback").size(), 1u);
  EXPECT_EQ(entry->text(), "Push it to GitHub.") << "nothing more was typed";

  EXPECT_TRUE(pulse_->stop());
}

#endif  // ORVIX_DESKTOP_DICTATION

}  // namespace
}  // namespace orvix::core::controller
