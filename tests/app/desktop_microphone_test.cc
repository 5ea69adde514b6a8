// The real program on a private X desktop recording from a microphone that sounds all the time (a
// sine source of the test's PulseAudio daemon): every take is heard from its first meter frame,
// the first one after the start included, and a take the microphone did not deliver (it went away
// in the middle, or sent nothing at all) ends by saying so in the HUD instead of passing for a
// silent one.
#include "app/real_app_dictation.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/x11_screen.h"

namespace orvix::app::testing {
namespace {

// The counters of one "dictation stop:" line.
struct StopLine {
  int frames = -1;
  int active = -1;
  std::string decision;
};

std::vector<StopLine> stop_lines(const std::string& log) {
  static const RE2 kStop(R"(dictation stop: engine=\w+ frames=(\d+) active_total=(\d+) .* decision=(\w+) )");
  std::vector<StopLine> out;
  re2::StringPiece input(log);
  StopLine line;
  while (RE2::FindAndConsume(&input, kStop, &line.frames, &line.active, &line.decision)) out.push_back(line);
  return out;
}

class DesktopMicrophoneTest : public RealAppDictationTest {
 protected:
  // Holds the hotkey for `hold` (a dictation starts), lets go and waits until it is over.
  void take(std::chrono::milliseconds hold, const std::function<void()>& while_held = [] {}) {
    const size_t idle = count("state: idle");
    ASSERT_EQ(press_the_hotkey(), "listening") << log_text();
    while_held();
    std::this_thread::sleep_for(hold);
    release_the_hotkey();
    ASSERT_TRUE(DesktopSession::eventually([&] { return count("state: idle") > idle; }, 60s)) << log_text();
  }
};

TEST_F(DesktopMicrophoneTest, EveryTakeOfASoundingMicrophoneIsHeardFromItsFirstMeterFrame) {
  use_a_sine_microphone();
  write_settings();
  start();
  if (HasFatalFailure()) return;

  constexpr int kTakes = 16;
  for (int i = 0; i < kTakes; ++i) {
    const auto began = std::chrono::steady_clock::now();
    take(1400ms);
    if (HasFatalFailure()) return;
    // About five seconds from one press to the next, as a user dictating short notes.
    std::this_thread::sleep_until(began + 5s);
  }

  const std::string log = log_text();
  const std::vector<StopLine> stops = stop_lines(log);
  ASSERT_EQ(stops.size(), static_cast<size_t>(kTakes)) << log;
  for (size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE("take " + std::to_string(i + 1));
    EXPECT_EQ(stops[i].decision, "transcribe");
    EXPECT_GT(stops[i].frames, 0);
  }
  // The first take after the start: sound in every frame, from the first one on.
  EXPECT_EQ(stops[0].active, stops[0].frames) << log;
  EXPECT_EQ(count("dictation capture failed"), 0u) << log;
  EXPECT_EQ(count("insert text"), static_cast<size_t>(kTakes)) << log;
}

struct BrokenMicrophone {
  const char* name;
  // What breaks the sine source: a pactl command ("{module}" stands for its module index), run
  // before the hotkey is pressed or half a second into the hold.
  std::vector<std::string> command;
  bool during_the_hold;
  const char* message;
  // Whether what was recorded before it broke is transcribed and typed.
  bool transcribed;
};

void PrintTo(const BrokenMicrophone& broken, std::ostream* os) { *os << broken.name; }

class DesktopBrokenMicrophoneTest : public DesktopMicrophoneTest,
                                    public ::testing::WithParamInterface<BrokenMicrophone> {
 protected:
  void break_it(const std::string& module) {
    std::vector<std::string> command = GetParam().command;
    for (std::string& arg : command) {
      if (arg == "{module}") arg = module;
    }
    pactl(std::move(command));
  }
};

TEST_P(DesktopBrokenMicrophoneTest, TheDictationEndsSayingWhyInsteadOfPassingForSilence) {
  const BrokenMicrophone& broken = GetParam();
  const std::string module = use_a_sine_microphone();
  const fs::path calls = home_.path() / "calls.txt";
  write_settings();
  start({{"WHISPER_STANDIN_CALLS", calls.string()}});
  if (HasFatalFailure()) return;

  const std::string error = std::string("error: ") + broken.message;
  // What the user sees once the error is told: the HUD with the error's warning icon (its
  // destructive red), up for a moment only.
  std::atomic<bool> told{false};
  orvix::testing::RichestFrameWatch hud(desktop_->display(), "Orvix HUD", [&](const orvix::testing::ScreenFrame& frame) {
    if (!told && count(error) == 0) return false;
    told = true;
    return std::count_if(frame.pixels.begin(), frame.pixels.end(), [](uint32_t p) {
             return (p >> 16) > 150 && ((p >> 8) & 0xff) < 120 && (p & 0xff) < 120;
           }) >= 15;
  });
  ASSERT_TRUE(hud.ok());
  if (!broken.during_the_hold) break_it(module);
  take(1400ms, [&] {
    if (!broken.during_the_hold) return;
    std::this_thread::sleep_for(500ms);
    break_it(module);
  });
  if (HasFatalFailure()) return;

  ASSERT_TRUE(DesktopSession::eventually([&] { return count(error) == 1; }, 20s)) << log_text();
  const std::string log = log_text();
  EXPECT_EQ(count(std::string("dictation capture failed: ") + broken.message), 1u) << log;
  // Shown once the dictation is over: the HUD shows an error in the idle state.
  EXPECT_GT(log.find(error), log.rfind("state: idle")) << log;
  const std::vector<StopLine> stops = stop_lines(log);
  ASSERT_EQ(stops.size(), 1u) << log;
  EXPECT_EQ(stops[0].decision, broken.transcribed ? "transcribe" : "skip");
  EXPECT_EQ(count("insert text"), broken.transcribed ? 1u : 0u) << log;
  EXPECT_EQ(fs::exists(calls), broken.transcribed);
  // The HUD with the error drawn, for a person to look at.
  EXPECT_TRUE(DesktopSession::eventually([&] { return hud.richest().second >= 8; }, 60s))
      << "no frame of the HUD showed the error whole (" << hud.richest().second << " colours)\n" << log_text();
  const auto [frame, colours] = hud.richest();
  if (colours > 0) {
    orvix::testing::save_png(frame.pixels, frame.area[2], frame.area[3],
                             shot_path("hud-microphone-" + std::string(broken.name)), *desktop_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopBrokenMicrophoneTest,
    ::testing::Values(
        // Unplugged half a second into the hold: what it heard until then is kept.
        BrokenMicrophone{"Unplugged", {"unload-module", "{module}"}, true, "The microphone was disconnected.", true},
        // A source the server keeps suspended delivers nothing at all.
        BrokenMicrophone{"SendsNothing", {"suspend-source", "orvix_sine", "1"}, false,
                         "No sound came from the microphone, so nothing was recorded.", false}),
    [](const ::testing::TestParamInfo<BrokenMicrophone>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
