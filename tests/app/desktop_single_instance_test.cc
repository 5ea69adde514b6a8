// Two starts of the real program on one home on a private X desktop: a start just after a quit
// starts, and a start that finds the app running hands over to it before it sets anything up.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/planted_socket.h"
#include "app/real_app.h"
#include "app/single_instance.h"
#include "base/process.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;

// Starts of their own beside the fixture's, tagged as its are, so that nothing they leave
// outlives the test.
class DesktopSingleInstanceTest : public testing::RealAppTest {
 protected:
  void TearDown() override {
    for (auto& app : apps_) {
      if (!app->running()) continue;
      ::kill(app->pid(), SIGTERM);
      if (!app->wait_for(20s)) app->kill_and_reap();
    }
    RealAppTest::TearDown();
  }

  // A start with its error output in stderr-N.txt (N counts the starts); a new user's home, so
  // the main window opens at once. `program` in place of the app's: another build of it.
  base::Child* start_another(testing::EnvChanges extra = {}, const std::string& program = {}) {
    base::ProcessSpec start = command(std::move(extra), stderr_name(apps_.size()));
    if (!program.empty()) start.argv[0] = program;
    auto child = base::Child::spawn(start);
    EXPECT_TRUE(child.has_value()) << child.error().text();
    if (!child) return nullptr;
    apps_.push_back(std::move(*child));
    return apps_.back().get();
  }
  static std::string stderr_name(size_t start) { return "stderr-" + std::to_string(start) + ".txt"; }
  std::string stderr_of(size_t start) const { return stderr_text(stderr_name(start)); }
  // As a start on a desktop without a session bus meets it.
  static testing::EnvChanges no_bus() {
    return {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}};
  }
  bool main_window_shown() const { return !desktop_->visible_window("Orvix").empty(); }

  std::vector<std::unique_ptr<base::Child>> apps_;
};

// Quit (as the desktop ends it), then started again at once: the new start waits for the old one
// to end instead of handing over to it, and runs with its main window. Without a session bus the
// quit takes longest (the private bus ends with it).
TEST_F(DesktopSingleInstanceTest, AStartJustAfterAQuitRunsWithItsMainWindow) {
  desktop(false);
  if (HasFatalFailure()) return;
  for (const auto after : {0ms, 300ms, 600ms, 1000ms}) {
    SCOPED_TRACE(std::to_string(after.count()) + " ms after the quit");
    const size_t first = apps_.size();
    base::Child* running = start_another(no_bus());
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(DesktopSession::eventually([&] { return main_window_shown(); }, 90s)) << stderr_of(first);
    ::kill(running->pid(), SIGTERM);
    std::this_thread::sleep_for(after);
    base::Child* next = start_another(no_bus());
    ASSERT_NE(next, nullptr);
    auto ended = running->wait_for(30s);
    ASSERT_TRUE(ended.has_value()) << stderr_of(first);
    EXPECT_EQ(ended->exit_code, 0) << ended->status_text();
    // Only the new one can show a window now.
    EXPECT_TRUE(DesktopSession::eventually([&] { return main_window_shown(); }, 90s)) << stderr_of(first + 1);
    EXPECT_TRUE(next->running()) << stderr_of(first + 1);
    EXPECT_EQ(stderr_of(first + 1).find("already running"), std::string::npos) << stderr_of(first + 1);
    ::kill(next->pid(), SIGTERM);
    auto next_ended = next->wait_for(30s);
    ASSERT_TRUE(next_ended.has_value());
    EXPECT_EQ(next_ended->exit_code, 0) << next_ended->status_text();
    ASSERT_TRUE(DesktopSession::eventually([&] { return !main_window_shown(); }, 30s));
  }
}

// Without a session bus a start runs a private one; a second start hands over to the first
// without running one of its own first.
TEST_F(DesktopSingleInstanceTest, ASecondStartWithoutASessionBusHandsOverBeforeRunningABus) {
  desktop(false);
  if (HasFatalFailure()) return;
  base::Child* first = start_another(no_bus());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(DesktopSession::eventually([&] { return main_window_shown(); }, 90s)) << stderr_of(0);
  constexpr const char* kOwnBus = "running a private one";
  ASSERT_NE(stderr_of(0).find(kOwnBus), std::string::npos) << stderr_of(0);

  base::Child* second = start_another(no_bus());
  ASSERT_NE(second, nullptr);
  auto handed_over = second->wait_for(60s);
  ASSERT_TRUE(handed_over.has_value());
  EXPECT_EQ(handed_over->exit_code, 0) << handed_over->status_text() << stderr_of(1);
  EXPECT_NE(stderr_of(1).find("already running; its main window is shown"), std::string::npos) << stderr_of(1);
  EXPECT_EQ(stderr_of(1).find(kOwnBus), std::string::npos) << stderr_of(1);
  EXPECT_TRUE(first->running());
}

// The running app is known by its record lock: a second start that finds no list of locks, or
// an empty one, hands over to it, and names a socket that something else put in the place of the
// app's, answering as a desktop app does.
TEST_F(DesktopSingleInstanceTest, ASecondStartWithoutTheSystemsListOfLocksHandsOverAndNamesAStranger) {
  desktop(false);
  if (HasFatalFailure()) return;
  base::Child* first = start_another(no_bus());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(DesktopSession::eventually([&] { return main_window_shown(); }, 90s)) << stderr_of(0);
  const fs::path empty = home_.path() / "locks-empty";
  orvix::testing::write_text(empty, "");
  const std::vector<std::pair<std::string, fs::path>> tables = {{"missing", home_.path() / "no-locks"},
                                                                {"empty", empty}};
  const fs::path socket = data_dir() / single_instance::kSocketFileName;
  // A second start on the same desktop, reading `table` for the system's list of locks.
  const auto second_start = [&](const fs::path& table) -> std::optional<base::ProcessResult> {
    const size_t start = apps_.size();
    base::Child* second = start_another({{"ORVIX_E2E_LOCKS_TABLE", table.string()}}, orvix::testing::app_host_program());
    if (second == nullptr) return std::nullopt;
    auto ended = second->wait_for(60s);
    if (!ended) return std::nullopt;
    ended->stderr_text = stderr_of(start);
    return ended;
  };
  for (const auto& [name, table] : tables) {
    SCOPED_TRACE("locks table " + name);
    auto result = second_start(table);
    ASSERT_TRUE(result.has_value()) << "it did not end";
    EXPECT_EQ(result->exit_code, 0) << result->status_text() << result->stderr_text;
    EXPECT_NE(result->stderr_text.find("already running; its main window is shown"), std::string::npos)
        << result->stderr_text;
  }

  fs::remove(socket);
  orvix::testing::PlantedListener planted(socket, "");
  ASSERT_TRUE(planted.ok());
  for (const auto& [name, table] : tables) {
    SCOPED_TRACE("a stranger, locks table " + name);
    auto result = second_start(table);
    ASSERT_TRUE(result.has_value()) << "it did not end";
    EXPECT_EQ(result->exit_code, 1) << result->status_text() << result->stderr_text;
    EXPECT_NE(result->stderr_text.find("already running, but something else answers at " + socket.string()),
              std::string::npos)
        << result->stderr_text;
  }
  EXPECT_TRUE(first->running());
}

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
