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
       std::unexpected(std::string("Could not open https://auth.example.test/login: no app is set up to open it."))},
      {"the action failed", "4",
       std::unexpected(
           std::string("Could not open https://auth.example.test/login: the desktop's opener failed (exit status: 4)."))},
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

// A failure names a file or folder as the user knows it, by its own name, and not the tool.
TEST(XdgOpener, AFailureNamesTheFileOrFolderByItsName) {
  DesktopTools tools;
  TempDir dir;
  const std::filesystem::path folder = dir.path() / "Application Support" / "WhisperModels";
  orvix::testing::write_text(folder / "orvix log.txt", "x");
  ScopedEnv refuse("XDG_OPEN_STANDIN_EXIT", "3");
  EXPECT_EQ(open_with_desktop(file_uri((folder / "orvix log.txt").string())).error(),
            "Could not open \"orvix log.txt\": no app is set up to open it.");
  EXPECT_EQ(XdgOpener().reveal_item_in_dir((folder / "orvix log.txt").string()).error(),
            "Could not open the folder \"WhisperModels\": no app is set up to open it.");
  ScopedEnv gone("XDG_OPEN_STANDIN_EXIT", "2");
  EXPECT_EQ(XdgOpener().reveal_item_in_dir(folder.string()).error(),
            "Could not open the folder \"WhisperModels\": it does not exist.");
  EXPECT_EQ(base::folder_named("/"), "the folder \"/\"");
  EXPECT_EQ(base::folder_named("/srv/Models/"), "the folder \"Models\"");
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

// Without xdg-open GLib's gio opens, its target after "--"; with neither the answer says so. A
// revealed file's folder is what opens, as a file address.
TEST(XdgOpener, FallsBackToGioAndSaysWhenTheDesktopHasNoOpener) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  std::filesystem::create_symlink(orvix::testing::fixtures_dir() / "bin" / "gio-standin", dir.path() / "bin" / "gio");
  const std::filesystem::path folder = dir.path() / "-Logs";
  orvix::testing::write_text(folder / "orvix.log", "x");
  ScopedEnv record("GIO_STANDIN_RECORD", (dir.path() / "gio.log").string());
  XdgOpener opener;
  {
    ScopedEnv path("PATH", (dir.path() / "bin").string());
    EXPECT_TRUE(opener.open_url("mailto:team@example.com"));
    EXPECT_TRUE(opener.reveal_item_in_dir((folder / "orvix.log").string()));
  }
  EXPECT_EQ(orvix::testing::read_text(dir.path() / "gio.log"),
            "open -- mailto:team@example.com\nopen -- " + file_uri(folder.string()) + "\n");
  ScopedEnv nothing("PATH", (dir.path() / "nothing").string());
  EXPECT_EQ(opener.open_url("https://example.com/").error(), "No desktop opener is installed (xdg-open or gio)");
  EXPECT_EQ(opener.reveal_item_in_dir(dir.path().string()).error(), "No desktop opener is installed (xdg-open or gio)");
}

// xdg-open takes no "--": what begins with "-" never reaches it, and gio gets it after "--".
TEST(XdgOpener, NoTargetReachesTheOpenerAsAnOption) {
  for (const bool with_xdg_open : {true, false}) {
    SCOPED_TRACE(with_xdg_open ? "xdg-open" : "gio");
    DesktopTools tools;
    std::optional<ScopedEnv> only_gio;
    if (!with_xdg_open) {
      std::filesystem::remove(tools.bin() / "xdg-open");
      only_gio.emplace("PATH", tools.bin().string());
    }
    for (const char* target : {"--help", "-", "--version"}) {
      EXPECT_EQ(open_with_desktop(target).error(),
                std::string("Cannot open \"") + target + "\": the desktop's opener would read it as an option.");
    }
    EXPECT_TRUE(open_with_desktop("https://example.com/-x"));
    EXPECT_EQ(with_xdg_open ? tools.open_runs() : tools.gio_runs(),
              std::vector<std::string>{with_xdg_open ? "https://example.com/-x" : "open -- https://example.com/-x"});
  }
}

// The address of a folder: nothing in it an opener could read as an option, another scheme, a
// query, a fragment, an escape or a second line.
TEST(XdgOpener, AFileAddressKeepsOnlyUnreservedBytesAndSlashes) {
  EXPECT_EQ(file_uri("/home/u/Library/Application Support/Orvix/WhisperModels"),
            "file:///home/u/Library/Application%20Support/Orvix/WhisperModels");
  EXPECT_EQ(file_uri("/tmp/-x/Mödelle 模型/a%b#c?d\\e\nhttps://f;g&h'$`"),
            "file:///tmp/-x/M%C3%B6delle%20%E6%A8%A1%E5%9E%8B/a%25b%23c%3Fd%5Ce%0Ahttps%3A//f%3Bg%26h%27%24%60");
}

}  // namespace
}  // namespace orvix::platform
