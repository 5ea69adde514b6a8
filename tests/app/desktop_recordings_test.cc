// The real program on a private X desktop quits (as the desktop ends it, with SIGTERM) in the
// middle of a dictation: while it records, and while the recogniser runs. Neither the recording
// nor the recogniser outlives it.
#include "app/real_app_dictation.h"
#include "support/test_support.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <fstream>

namespace orvix::app::testing {
namespace {

class DesktopRecordingsTest : public RealAppDictationTest {
 protected:
  void quit() {
    ::kill(app_->pid(), SIGTERM);
    auto status = app_->wait_for(30s);
    ASSERT_TRUE(status.has_value()) << log_text();
    EXPECT_EQ(status->exit_code, 0) << status->status_text();
  }
  // The recognisers still running: processes whose command line names the program's temp folder.
  std::vector<pid_t> recognisers() const {
    std::vector<pid_t> out;
    for (const auto& process : orvix::testing::processes_with_command_line(tmp_.string())) out.push_back(process.pid);
    return out;
  }
};

TEST_F(DesktopRecordingsTest, QuittingWhileItRecordsRemovesTheRecording) {
  write_settings();
  start();
  if (HasFatalFailure()) return;
  hold_the_hotkey_and_speak();
  if (HasFatalFailure()) return;
  ASSERT_FALSE(recordings_left().empty()) << "no recording to speak of";
  quit();
  release_the_hotkey();
  EXPECT_TRUE(recordings_left().empty()) << ::testing::PrintToString(recordings_left());
}

TEST_F(DesktopRecordingsTest, QuittingWhileTheRecogniserRunsStopsItAndRemovesTheRecording) {
  const fs::path gate = home_.path() / "gate";
  write_settings();
  start({{"WHISPER_STANDIN_GATE", gate.string()}});
  if (HasFatalFailure()) return;
  hold_the_hotkey_and_speak();
  if (HasFatalFailure()) return;
  release_the_hotkey();
  // The stand-in has started on the recording and waits to be let go (a minute at most).
  ASSERT_TRUE(DesktopSession::eventually([&] { return fs::exists(gate.string() + ".started"); }, 60s)) << log_text();
  ASSERT_FALSE(recordings_left().empty());
  quit();
  EXPECT_TRUE(recordings_left().empty()) << ::testing::PrintToString(recordings_left());
  EXPECT_TRUE(DesktopSession::eventually([&] { return recognisers().empty(); }, 5s));
}

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
