// The real program on a private X desktop quits (as the desktop ends it, with SIGTERM) in the
// middle of a dictation: while it records, and while the recogniser runs. Neither the recording
// nor the recogniser outlives it. Killed or crashed instead, it takes the recogniser with it, and
// the next start removes what it left.
#include "app/real_app_dictation.h"
#include "support/test_support.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <cstring>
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
  // The recogniser's output folders in the program's temp folder.
  std::vector<std::string> outputs_left() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(tmp_, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("orvix-whisper-output-")) names.push_back(name);
    }
    return names;
  }
  // So that the next start's readiness is read from its own lines.
  void forget_the_log() const {
    std::error_code ignored;
    fs::remove(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log", ignored);
  }
  // Up to the moment the stand-in recogniser runs on the recording (and waits to be let go).
  void dictate_until_the_recogniser_runs(const fs::path& gate) {
    hold_the_hotkey_and_speak();
    if (HasFatalFailure()) return;
    release_the_hotkey();
    ASSERT_TRUE(DesktopSession::eventually([&] { return fs::exists(gate.string() + ".started"); }, 60s)) << log_text();
  }
};

// Killed outright, or crashed (a signal the program does not survive: the first one ends it),
// while the recogniser runs: the recogniser ends with it, and the next start removes the
// recording and the recogniser's output that it left.
TEST_F(DesktopRecordingsTest, KilledOrCrashedWhileTheRecogniserRunsItLeavesNothingPastTheNextStart) {
  for (const int signal_number : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    const fs::path gate = home_.path() / ("gate-" + std::to_string(signal_number));
    write_settings();
    forget_the_log();
    start({{"WHISPER_STANDIN_GATE", gate.string()}});
    if (HasFatalFailure()) return;
    dictate_until_the_recogniser_runs(gate);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(recognisers().empty());
    ::kill(app_->pid(), signal_number);
    auto status = app_->wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after one " << sigabbrev_np(signal_number);
    EXPECT_EQ(status->signal, signal_number) << status->status_text();
    EXPECT_TRUE(DesktopSession::eventually([&] { return recognisers().empty(); }, 30s))
        << ::testing::PrintToString(recognisers());
    // A crash takes its files with it; a kill leaves them to the next start.
    if (signal_number == SIGKILL) {
      EXPECT_FALSE(recordings_left().empty());
      EXPECT_FALSE(outputs_left().empty());
    } else {
      EXPECT_TRUE(recordings_left().empty()) << ::testing::PrintToString(recordings_left());
      EXPECT_TRUE(outputs_left().empty()) << ::testing::PrintToString(outputs_left());
    }
    forget_the_log();
    start();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(recordings_left().empty()) << ::testing::PrintToString(recordings_left());
    EXPECT_TRUE(outputs_left().empty()) << ::testing::PrintToString(outputs_left());
    quit();
  }
}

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
  // The stand-in has started on the recording and waits to be let go (a minute at most).
  dictate_until_the_recogniser_runs(gate);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(recordings_left().empty());
  quit();
  EXPECT_TRUE(recordings_left().empty()) << ::testing::PrintToString(recordings_left());
  EXPECT_TRUE(DesktopSession::eventually([&] { return recognisers().empty(); }, 30s));
}

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
