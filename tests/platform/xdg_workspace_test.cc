#include "platform/xdg/xdg_workspace.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/headless/headless_desktop.h"
#include "support/desktop_tools.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

namespace fs = std::filesystem;
using orvix::testing::DesktopTools;
using orvix::testing::TempDir;
using orvix::testing::write_text;

TEST(XdgWorkspace, RevealOpensTheFolderOrTheFolderHoldingAFile) {
  DesktopTools tools;
  TempDir dir;
  write_text(dir.path() / "orvix.log", "x");
  auto inner = std::make_shared<HeadlessWorkspace>();
  XdgWorkspace workspace(inner);
  ASSERT_TRUE(workspace.reveal(dir.path().string()));
  ASSERT_EQ(tools.wait_for_open_runs(1).size(), 1u);
  ASSERT_TRUE(workspace.reveal((dir.path() / "orvix.log").string()));
  EXPECT_EQ(tools.wait_for_open_runs(2), (std::vector<std::string>{dir.path().string(), dir.path().string()}));
  EXPECT_TRUE(inner->revealed_paths().empty());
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
