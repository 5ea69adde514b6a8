#include "platform/xdg/xdg_opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_tools.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using orvix::testing::DesktopTools;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

// What the desktop's opener does decides the answer: a failure is told, never a success.
TEST(XdgOpener, AnswersWhatTheDesktopsOpenerDid) {
  struct Case {
    const char* name;
    std::optional<std::string> exit_status;
    std::expected<void, std::string> answer;
  };
  const std::vector<Case> cases = {
      {"opened", std::nullopt, {}},
      {"nothing to open it with", "3",
       std::unexpected(std::string("xdg-open could not open https://auth.example.test/login (no program to open it "
                                   "with was found)"))},
      {"the action failed", "4",
       std::unexpected(std::string("xdg-open could not open https://auth.example.test/login (exit status: 4)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopTools tools;
    std::optional<ScopedEnv> status;
    if (c.exit_status) status.emplace("XDG_OPEN_STANDIN_EXIT", *c.exit_status);
    XdgOpener opener;
    EXPECT_EQ(opener.open_url("https://auth.example.test/login"), c.answer);
    EXPECT_EQ(tools.open_runs(), std::vector<std::string>{"https://auth.example.test/login"});
  }
}

// An opener that stays, as xdg-open does while the browser it started in the foreground runs,
// has handed the address on; it is left to finish, not waited for.
TEST(XdgOpener, AnOpenerStillRunningAtTheVerdictHasHandedTheAddressOn) {
  DesktopTools tools;
  TempDir dir;
  ScopedEnv hold("XDG_OPEN_STANDIN_WAIT_FOR", (dir.path() / "release").string());
  EXPECT_TRUE(open_with_desktop("https://auth.example.test/login", 300ms));
  // The verdict may come before the opener has even started.
  EXPECT_EQ(tools.wait_for_open_runs(1), std::vector<std::string>{"https://auth.example.test/login"});
  orvix::testing::write_text(dir.path() / "release", "");
}

// Without xdg-open GLib's gio opens; with neither the answer says so. A revealed file's folder
// is what opens.
TEST(XdgOpener, FallsBackToGioAndSaysWhenTheDesktopHasNoOpener) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink(orvix::testing::fixtures_dir() / "bin" / "gio-standin", dir.path() / "bin" / "gio");
  orvix::testing::write_text(dir.path() / "orvix.log", "x");
  ScopedEnv record("GIO_STANDIN_RECORD", (dir.path() / "gio.log").string());
  XdgOpener opener;
  {
    ScopedEnv path("PATH", (dir.path() / "bin").string());
    EXPECT_TRUE(opener.open_url("mailto:team@example.com"));
    EXPECT_TRUE(opener.reveal_item_in_dir((dir.path() / "orvix.log").string()));
  }
  EXPECT_EQ(orvix::testing::read_text(dir.path() / "gio.log"),
            "open mailto:team@example.com\nopen " + dir.path().string() + "\n");
  ScopedEnv nothing("PATH", (dir.path() / "nothing").string());
  EXPECT_EQ(opener.open_url("https://example.com/").error(), "No desktop opener is installed (xdg-open or gio)");
  EXPECT_EQ(opener.reveal_item_in_dir(dir.path().string()).error(), "No desktop opener is installed (xdg-open or gio)");
}

}  // namespace
}  // namespace orvix::platform
