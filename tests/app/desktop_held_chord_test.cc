// The real program on a private X desktop typing into a GTK entry while the user holds the hotkey
// chord again: pressed right after the release, while the dictation is still processed. The held
// chord keeps the keyboard grabbed, and the entry reports no focus until it is let go; the text
// still goes into the entry, every time, and never onto the clipboard.
#include "app/real_app_dictation.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <string>

namespace orvix::app::testing {
namespace {

class DesktopHeldChordTest : public RealAppDictationTest {};

TEST_F(DesktopHeldChordTest, TextOfADictationProcessedWhileTheChordIsHeldAgainGoesIntoTheFocusedEntry) {
  use_a_sine_microphone();
  const fs::path gate = home_.path() / "gate";
  const fs::path started = gate.string() + ".started";
  const fs::path release = gate.string() + ".release";
  write_settings();
  start({{"WHISPER_STANDIN_GATE", gate.string()}});
  if (HasFatalFailure()) return;
  focus_an_entry();
  if (HasFatalFailure()) return;

  const std::string one = "Push it to GitHub.";
  std::string expected;
  constexpr int kDictations = 10;
  for (int i = 0; i < kDictations; ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i + 1));
    const size_t finals = count("final transcript");
    ASSERT_EQ(press_the_hotkey(), "listening") << log_text();
    std::this_thread::sleep_for(1s);
    release_the_hotkey();
    // The recogniser has the recording and waits; the chord goes down again meanwhile.
    ASSERT_TRUE(DesktopSession::eventually([&] { return fs::exists(started); }, 30s)) << log_text();
    ASSERT_EQ(press_the_hotkey(), "processing") << log_text();
    orvix::testing::write_text(release, "");
    ASSERT_TRUE(DesktopSession::eventually([&] { return count("final transcript") > finals; }, 30s)) << log_text();
    // Held on past the transcript, as long as a user may: the text is not put anywhere meanwhile.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(window_->text(), expected) << "typed while the chord was still down";
    release_the_hotkey();
    expected += one;
    EXPECT_EQ(window_->wait_for_text(expected, 30s), expected) << log_text();
    fs::remove(started);
    fs::remove(release);
    if (HasFailure()) break;
  }
  const std::string log = log_text();
  EXPECT_EQ(count("injection fallback"), 0u) << log;
  EXPECT_EQ(count("focused text target: state=editable"), static_cast<size_t>(kDictations)) << log;
}

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
