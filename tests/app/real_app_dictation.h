// The real program dictating on a private X desktop: Xvfb with a session and accessibility bus,
// a private PulseAudio daemon whose null sink plays spoken words into the microphone (or a sine
// source that sounds all the time), the whisper-cli stand-in as the engine (its transcript given
// in the environment), a temp folder of the test's own (where the recordings go) and the hold
// hotkey Shift+D pressed through XTest.
#pragma once

#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <X11/keysym.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/real_app.h"
#include "base/process.h"
#include "core/speech/speech_fixtures.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/test_support.h"
#include "support/test_window.h"
#include "support/x11_fake_user.h"

namespace orvix::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;

class RealAppDictationTest : public RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    require({"pulseaudio", "paplay", "pactl", "espeak-ng", "sox"});
    if (IsSkipped()) return;
    if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not built";
    desktop(/*session_bus=*/true, /*accessibility_bus=*/true);
    if (HasFatalFailure()) return;
    pulse_.emplace(home_.path() / "pulse");
    auto answering = pulse_->wait_until_answering([]() -> std::expected<void, std::string> {
      base::ProcessSpec info;
      info.argv = {"pactl", "info"};
      info.timeout = 5s;
      auto ran = base::run_process(info);
      if (!ran) return std::unexpected(ran.error().text());
      if (!ran->success()) return std::unexpected(ran->stderr_text);
      return {};
    });
    ASSERT_TRUE(answering.has_value()) << answering.error();
    speech_ = home_.path() / "speech.wav";
    orvix::testing::make_speech_wav(speech_, "Push it to GitHub.");
    fs::create_directories(tmp_);
    user_.emplace(desktop_->display());
    ASSERT_TRUE(user_->ok());
  }

  void TearDown() override {
    RealAppTest::TearDown();
    window_.reset();
    if (pulse_) pulse_->stop();
  }

  // Whisper through the stand-in, the hold hotkey Shift+D alone, setup done; `extra` is added to
  // the settings object.
  void write_settings(const std::string& extra = "") {
    orvix::testing::write_text(home_.path() / "model.bin", "model bytes");
    write_settings_fields(fmt::format(
        R"("stt_provider": "whisper", "active_stt_model_id": "tiny", "whisper_model_id": "tiny",)"
        R"( "whisper_model_path": "{}", "whisper_binary_path": "{}", "whisper_language_code": "en",)"
        R"( "onboarding_completed": true, "clipboard_fallback_when_no_input_focused": true,)"
        R"( "hotkeys": {{"hold_enabled": true, "hold_binding": {{"key": "KeyD", "modifiers": {{"shift": true}}}},)"
        R"( "toggle_enabled": false, "toggle_binding": null}}{})",
        (home_.path() / "model.bin").string(), orvix::testing::whisper_standin().string(), extra));
  }

  // The program, with the stand-in's variables; waits until its HUD's page is up.
  void start(EnvChanges extra = {}) {
    extra.insert(extra.begin(), {{"TMPDIR", tmp_.string()}, {"WHISPER_STANDIN_TRANSCRIPT", "push it to git hub"}});
    start_and_wait(std::move(extra));
  }

  // A window with a button and no text field, holding the keyboard focus.
  void focus_a_window_without_a_text_field() { focus_a_test_window(orvix::testing::TestWindow::Kind::button, "Buttons"); }
  // A window with a GTK entry, which holds the keyboard focus.
  void focus_an_entry() { focus_a_test_window(orvix::testing::TestWindow::Kind::entry, "Entry"); }

  void focus_a_test_window(orvix::testing::TestWindow::Kind kind, const std::string& title) {
    window_ = std::make_unique<orvix::testing::TestWindow>(home_.path(), kind, title);
    ASSERT_TRUE(window_->ready());
    const std::string pid = std::to_string(window_->pid());
    ASSERT_TRUE(DesktopSession::eventually(
        [&] {
          auto found = desktop_->run({"xdotool", "search", "--onlyvisible", "--pid", pid});
          if (!found || !found->success() || found->stdout_text.empty()) return false;
          const std::string id = found->stdout_text.substr(0, found->stdout_text.find('\n'));
          auto focused = desktop_->run({"xdotool", "windowfocus", "--sync", id});
          return focused && focused->success();
        },
        20s));
  }

  // Presses the hold hotkey until the program hears it; the state it reported then ("listening"
  // when a dictation started).
  std::string press_the_hotkey() {
    const size_t downs = count("callback action=down completed");
    bool heard = false;
    for (int attempt = 0; attempt < 5 && !heard; ++attempt) {
      user_->press({XK_Shift_L}, XK_d);
      heard = DesktopSession::eventually([&] { return count("callback action=down completed") > downs; }, 10s);
      if (!heard) user_->release({XK_Shift_L}, XK_d);
    }
    EXPECT_TRUE(heard) << log_text();
    if (!heard) return "";
    const std::string log = log_text();
    const size_t down = log.rfind("callback action=down completed");
    const std::string line = log.substr(down, log.find('\n', down) - down);
    const size_t state = line.find("state=");
    return state == std::string::npos ? "" : line.substr(state + 6);
  }

  // Presses the hold hotkey until the program hears it, waits until it records, plays the words
  // into the microphone and lets go when `release` says so (at once by default).
  void hold_the_hotkey_and_speak() {
    ASSERT_EQ(press_the_hotkey(), "listening") << log_text();
    // An idle null sink renders nothing: the recording runs before the words start.
    std::this_thread::sleep_for(700ms);
    auto played = pulse_->play(speech_);
    ASSERT_TRUE(played.has_value()) << played.error();
    std::this_thread::sleep_for(300ms);
  }
  void release_the_hotkey() { user_->release({XK_Shift_L}, XK_d); }

  // pactl on the test's daemon; what it printed, trimmed.
  std::string pactl(std::vector<std::string> args) {
    auto out = pulse_->pactl(args);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or("");
  }

  // A microphone that hears a 440 Hz tone all the time; the module's index.
  std::string use_a_sine_microphone() {
    auto module = pulse_->use_a_sine_microphone();
    EXPECT_TRUE(module.has_value()) << module.error();
    return module.value_or("");
  }

  // The recordings still in the private folder of the program's temp folder.
  std::vector<std::string> recordings_left() const {
    std::vector<std::string> names;
    const fs::path dir = tmp_ / ("orvix-audio-" + std::to_string(::geteuid()));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("orvix-") && name.ends_with(".wav")) names.push_back(name);
    }
    return names;
  }

  fs::path tmp_ = home_.path() / "tmp";
  std::optional<orvix::testing::PulseDaemon> pulse_;
  fs::path speech_;
  std::optional<orvix::testing::FakeUser> user_;
  std::unique_ptr<orvix::testing::TestWindow> window_;
};

}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
