// The real program on a private X desktop with named pipes and a device at the files it reads
// back: its window shows all the same, the log says what it left alone, and a termination signal
// ends it.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/real_app.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;

class DesktopReadBackTest : public testing::RealAppTest {};

TEST_F(DesktopReadBackTest, NamedPipesAndADeviceAtTheFilesReadBackHoldNoStartUp) {
  desktop(false);
  if (HasFatalFailure()) return;
  fs::create_directories(data_dir());
  const fs::path settings = data_dir() / "settings.json";
  const fs::path draft = data_dir() / "dictionary-draft.json";
  const fs::path history = data_dir() / "transcription_history.json";
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(draft.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", history);

  start_and_wait({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;
  // A new user's home: the main window opens at once.
  EXPECT_TRUE(DesktopSession::eventually([&] { return !desktop_->visible_window("Orvix").empty(); }, 90s))
      << stderr_text();
  const std::string lines[] = {
      "] settings: left " + settings.string() + " unread (a named pipe, not a regular file) and started from the "
          "defaults; the first save keeps it aside as settings.json.bad\n",
      "] dictionary draft: could not read the kept draft, left as it is: a named pipe, not a regular file\n",
      "] history: left " + history.string() + " unread (a character device, not a regular file); starting empty\n",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(DesktopSession::eventually([&] { return count(line) == 1; }, 60s)) << line << "\n" << log_text();
  }

  ::kill(app_->pid(), SIGTERM);
  auto status = app_->wait_for(60s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  // The draft and the history were left where they were; the settings' pipe was kept aside.
  EXPECT_TRUE(fs::is_fifo(draft));
  EXPECT_TRUE(fs::is_symlink(history));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(data_dir() / "settings.json.bad")) || fs::is_fifo(settings));
}

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
