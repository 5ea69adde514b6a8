// The real program on a private X desktop typing into a GTK entry while the user holds the hotkey
// chord again: pressed right after the release, while the dictation is still processed. The held
// chord keeps the keyboard grabbed, and the entry reports no focus until it is let go; the text
// still goes into the entry, every time, and never onto the clipboard. Held on past the typing's
// limit, the text goes to the clipboard instead, and the user is told so in plain words.
#include "app/real_app_dictation.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <string>

#include "base/json_text.h"
#include "core/controller/insertion.h"
#include "core/history.h"
#include "platform/linux/x11_pasteboard.h"

namespace orvix::app::testing {
namespace {

class DesktopHeldChordTest : public RealAppDictationTest {
 protected:
  // Starts a dictation, lets go, and holds the chord again while the recogniser waits for the
  // gate; then lets the recogniser answer. Ends with the chord held.
  void dictate_then_hold_the_chord_while_it_is_processed(const fs::path& gate) {
    const fs::path started = gate.string() + ".started";
    ASSERT_EQ(press_the_hotkey(), "listening") << log_text();
    std::this_thread::sleep_for(1s);
    release_the_hotkey();
    // The recogniser has the recording and waits; the chord goes down again meanwhile.
    ASSERT_TRUE(DesktopSession::eventually([&] { return fs::exists(started); }, 30s)) << log_text();
    ASSERT_EQ(press_the_hotkey(), "processing") << log_text();
    orvix::testing::write_text(gate.string() + ".release", "");
  }

  // The history's items, newest first.
  base::Json history_items() const {
    const std::string text = orvix::testing::read_text(data_dir() / core::history::kHistoryFileName);
    return text.empty() ? base::Json::array() : base::Json::parse(text).at("items");
  }
};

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
    dictate_then_hold_the_chord_while_it_is_processed(gate);
    if (HasFatalFailure()) return;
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

TEST_F(DesktopHeldChordTest, AChordHeldPastTheTypingsLimitLeavesTheTextOnTheClipboardAndSaysSo) {
  use_a_sine_microphone();
  const fs::path gate = home_.path() / "gate";
  write_settings();
  start({{"WHISPER_STANDIN_GATE", gate.string()}});
  if (HasFatalFailure()) return;
  focus_an_entry();
  if (HasFatalFailure()) return;

  dictate_then_hold_the_chord_while_it_is_processed(gate);
  if (HasFatalFailure()) return;
  // Held on past the ten seconds the typing waits for it.
  const std::string told = std::string("error: ") + core::controller::kKeysHeldTextOnClipboard;
  ASSERT_TRUE(DesktopSession::eventually([&] { return count(told) == 1; }, 60s)) << log_text();
  ASSERT_TRUE(DesktopSession::eventually([&] { return history_items().size() == 1; }, 30s)) << log_text();
  const base::Json item = history_items().at(0);
  EXPECT_EQ(item.value("insertedText", ""), "Push it to GitHub.");
  EXPECT_EQ(item.value("insertOk", true), false);
  EXPECT_EQ(item.value("error", ""), core::controller::kKeysHeldTextOnClipboard);

  auto reader = platform::X11Pasteboard::open(desktop_->display());
  ASSERT_TRUE(reader.has_value()) << reader.error();
  auto clipboard = (*reader)->read_text();
  ASSERT_TRUE(clipboard.has_value()) << clipboard.error().message;
  EXPECT_EQ(*clipboard, std::optional<std::string>("Push it to GitHub.")) << log_text();

  release_the_hotkey();
  // The worker is done by the time it said so: nothing comes into the entry later.
  EXPECT_EQ(window_->text(), "") << log_text();
  const std::string log = log_text();
  EXPECT_EQ(count("Injection failed"), 0u) << log;
  EXPECT_EQ(count("injection fallback: pid_failed"), 0u) << log;
  EXPECT_EQ(count("injection fallback: keys held down; copying transcript to clipboard"), 1u) << log;
}

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
