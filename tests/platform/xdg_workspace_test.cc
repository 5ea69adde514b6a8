#include "platform/xdg/xdg_workspace.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/headless/headless_desktop.h"
#include "platform/xdg/xdg_opener.h"
#include "support/desktop_tools.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

namespace fs = std::filesystem;
using orvix::testing::DesktopTools;
using orvix::testing::TempDir;
using orvix::testing::write_text;

// The folder, or the one holding a file, opens as its file address; an opener that fails is the
// answer, and a path that is not there never reaches it.
TEST(XdgWorkspace, RevealOpensTheFolderOrTheFolderHoldingAFileOrSaysWhyNot) {
  DesktopTools tools;
  TempDir dir;
  write_text(dir.path() / "orvix.log", "x");
  auto inner = std::make_shared<HeadlessWorkspace>();
  XdgWorkspace workspace(inner);
  ASSERT_TRUE(workspace.reveal(dir.path().string()));
  ASSERT_TRUE(workspace.reveal((dir.path() / "orvix.log").string()));
  const std::string folder = fs::canonical(dir.path()).string();
  EXPECT_EQ(tools.open_runs(), (std::vector<std::string>{file_uri(folder), file_uri(folder)}));
  EXPECT_TRUE(inner->revealed_paths().empty());

  EXPECT_EQ(workspace.reveal((dir.path() / "gone").string()).error(),
            "Cannot show \"" + (dir.path() / "gone").string() + "\" in its folder: it does not exist.");
  orvix::testing::ScopedEnv refuse("XDG_OPEN_STANDIN_EXIT", "3");
  EXPECT_EQ(workspace.reveal(dir.path().string()).error(),
            "Could not open the folder \"" + fs::path(folder).filename().string() + "\": no app is set up to open it.");
  EXPECT_EQ(tools.open_runs().size(), 3u);
}

TEST(XdgWorkspace, TrashRunsGioAndTellsAMissingToolFromARefusal) {
  TempDir dir;
  write_text(dir.path() / "Qwen" / "venv" / "x", "x");
  XdgWorkspace workspace(std::make_shared<HeadlessWorkspace>());
  {
    DesktopTools tools;
    tools.move_to_trash_folder();
    ASSERT_TRUE(workspace.move_to_trash((dir.path() / "Qwen").string()));
    EXPECT_EQ(tools.gio_runs(), std::vector<std::string>{"trash -- " + (dir.path() / "Qwen").string()});
    EXPECT_FALSE(fs::exists(dir.path() / "Qwen"));
    EXPECT_TRUE(fs::exists(tools.trash() / "Qwen" / "venv" / "x"));

    tools.refuse_trash();
    write_text(dir.path() / "other", "x");
    auto refused = workspace.move_to_trash((dir.path() / "other").string());
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().not_started);
    EXPECT_EQ(refused.error().text, "gio trash: exit status: 1: gio: trash: Operation not supported");
  }
  orvix::testing::ScopedEnv path("PATH", (dir.path() / "no-tools").string());
  auto missing = workspace.move_to_trash((dir.path() / "other").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_started);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(XdgWorkspace, RunningApplicationsAndUrlsStayWithTheWrappedWorkspace) {
  auto inner = std::make_shared<HeadlessWorkspace>();
  inner->set_frontmost_app(RunningApp{42, std::string("org.example.editor"), std::string("Editor")});
  XdgWorkspace workspace(inner);
  EXPECT_EQ(workspace.frontmost_app()->pid, 42);
  EXPECT_EQ(workspace.running_apps().size(), 1u);
  EXPECT_TRUE(workspace.activate(42));
  ASSERT_TRUE(workspace.open_url("https://example.com"));
  EXPECT_EQ(inner->opened_urls(), std::vector<std::string>{"https://example.com"});
}

}  // namespace
}  // namespace orvix::platform
