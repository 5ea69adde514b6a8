// The executor on a private folder: files, folders, renames and moves on the real file system,
// opening and trashing through the desktop tools' stand-ins (real child processes), typing and
// menu chords through the headless key tap, activation through the headless workspace.
#include "core/agent/execution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_key_tap.h"
#include "core/agent/agent_desktop_tools.h"
#include "support/test_support.h"

namespace orvix::core::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

ValidatedAgentAction allowed(std::string id, AgentAction action) {
  return ValidatedAgentAction{std::move(id), std::move(action), AgentRiskLevel::Risky, std::nullopt};
}

class ExecutionTest : public ::testing::Test {
 protected:
  ExecutionTest() {
    fs::create_directories(work());
    platform_.key_tap = key_tap_;
    platform_.workspace = workspace_;
    workspace_->set_running_apps({platform::RunningApp{4242, "firefox", "Firefox"}});
  }

  fs::path work() const { return dir_.path() / "work"; }
  std::string at(const std::string& name) const { return (work() / name).string(); }

  AgentExecutionReport run(std::vector<ValidatedAgentAction> actions) {
    DesktopActions desktop(platform_, DesktopActions::Options{xdg_desktop_commands(), 30s, 30s});
    return execute_plan("run-1", ValidatedAgentPlan{"s", std::move(actions), true, false}, logger_, desktop);
  }
  // One action's result.
  AgentActionExecutionResult run_one(AgentAction action) {
    auto report = run({allowed("a", std::move(action))});
    EXPECT_EQ(report.results.size(), 1u);
    return report.results.at(0);
  }
  std::string log_text() const {
    return fs::exists(dir_.path() / "orvix.log") ? orvix::testing::read_text(dir_.path() / "orvix.log") : "";
  }
  std::vector<std::string> launches() const { return tools_.launches(); }
  orvix::testing::DesktopTools& desktop_tools() { return tools_.desktop; }

  TempDir dir_;
  testing::AgentDesktopTools tools_;
  std::shared_ptr<platform::HeadlessKeyTap> key_tap_ = std::make_shared<platform::HeadlessKeyTap>();
  std::shared_ptr<platform::HeadlessWorkspace> workspace_ = std::make_shared<platform::HeadlessWorkspace>();
  platform::Platform platform_;
  diagnostics::DiagnosticsLogger logger_ = diagnostics::DiagnosticsLogger::at(dir_.path() / "orvix.log", false);
};

TEST_F(ExecutionTest, CreatesAFileWithItsContentAndNeverOverwritesOne) {
  EXPECT_TRUE(run_one(AgentAction{.type = "create_file", .path = at("notes.txt"), .content = "line one\n"}).ok);
  EXPECT_EQ(orvix::testing::read_text(work() / "notes.txt"), "line one\n");

  const auto again = run_one(AgentAction{.type = "create_file", .path = at("notes.txt"), .content = "other"});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, "Target file already exists");
  EXPECT_EQ(orvix::testing::read_text(work() / "notes.txt"), "line one\n");

  EXPECT_TRUE(run_one(AgentAction{.type = "create_file", .path = at("empty.txt")}).ok);
  EXPECT_EQ(fs::file_size(work() / "empty.txt"), 0u);

  // A dangling link counts as something there: the write never follows it elsewhere.
  fs::create_symlink(dir_.path() / "elsewhere.txt", work() / "dangling");
  EXPECT_EQ(run_one(AgentAction{.type = "create_file", .path = at("dangling"), .content = "x"}).message,
            "Target file already exists");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.txt"));

  EXPECT_EQ(run_one(AgentAction{.type = "create_file", .path = at("missing/notes.txt")}).message,
            "Failed to create file: No such file or directory (os error 2)");
}

TEST_F(ExecutionTest, CreatesOneFolderOnly) {
  EXPECT_TRUE(run_one(AgentAction{.type = "create_folder", .path = at("notes")}).ok);
  EXPECT_TRUE(fs::is_directory(work() / "notes"));
  EXPECT_EQ(run_one(AgentAction{.type = "create_folder", .path = at("notes")}).message,
            "Failed to create folder: File exists (os error 17)");
  EXPECT_EQ(run_one(AgentAction{.type = "create_folder", .path = at("a/b")}).message,
            "Failed to create folder: No such file or directory (os error 2)");
}

TEST_F(ExecutionTest, RenamesAndMovesNeverReplaceATarget) {
  orvix::testing::write_text(work() / "a.txt", "a");
  orvix::testing::write_text(work() / "b.txt", "b");
  fs::create_directories(work() / "folder");

  for (const char* type : {"rename_path", "move_path"}) {
    const auto refused = run_one(AgentAction{.type = type, .from = at("a.txt"), .to = at("b.txt")});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Failed to move path: File exists (os error 17)") << type;
  }
  EXPECT_EQ(orvix::testing::read_text(work() / "b.txt"), "b");
  EXPECT_EQ(orvix::testing::read_text(work() / "a.txt"), "a");

  EXPECT_TRUE(run_one(AgentAction{.type = "rename_path", .from = at("a.txt"), .to = at("c.txt")}).ok);
  EXPECT_TRUE(run_one(AgentAction{.type = "move_path", .from = at("c.txt"), .to = at("folder/c.txt")}).ok);
  EXPECT_EQ(orvix::testing::read_text(work() / "folder" / "c.txt"), "a");
  EXPECT_EQ(run_one(AgentAction{.type = "move_path", .from = at("gone.txt"), .to = at("x.txt")}).message,
            "Failed to move path: No such file or directory (os error 2)");
  EXPECT_EQ(run_one(AgentAction{.type = "move_path", .to = at("x.txt")}).message, "move_path requires from");
  EXPECT_EQ(run_one(AgentAction{.type = "rename_path", .from = at("x.txt")}).message, "rename_path requires to");
}

TEST_F(ExecutionTest, DeletingTrashesThePathGivenAsAnArgument) {
  const std::string odd = at("a \"quoted\" back\\slash; $(rm -rf x).txt");
  orvix::testing::write_text(odd, "x");
  EXPECT_TRUE(run_one(AgentAction{.type = "delete_path", .path = odd}).ok);
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(desktop_tools().trash() / fs::path(odd).filename()));
  EXPECT_EQ(desktop_tools().gio_runs(), std::vector<std::string>{"trash -- " + odd});

  const auto missing = run_one(AgentAction{.type = "delete_path", .path = at("gone")});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "gio: " + at("gone") + ": No such file or directory");
}

TEST_F(ExecutionTest, OpensAppsAndPathsWithTheDesktopTools) {
  EXPECT_TRUE(run_one(AgentAction{.type = "open_app", .app = "firefox"}).ok);
  EXPECT_TRUE(run_one(AgentAction{.type = "open_path", .path = at("notes.txt")}).ok);
  EXPECT_EQ(desktop_tools().wait_for_open_runs(1), std::vector<std::string>{at("notes.txt")});
  const auto unknown = run_one(AgentAction{.type = "open_app", .app = "NoSuchApp"});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.message, "gtk-launch: no such application NoSuchApp");
  EXPECT_EQ(run_one(AgentAction{.type = "open_app", .app = "  "}).message, "open_app requires app");
  EXPECT_EQ(run_one(AgentAction{.type = "open_path"}).message, "open_path requires path");
  EXPECT_EQ(launches(), (std::vector<std::string>{"-- firefox", "-- NoSuchApp"}));
}

TEST_F(ExecutionTest, SwitchingActivatesTheProcessOrFallsBackToTheApp) {
  EXPECT_TRUE(run_one(AgentAction{.type = "switch_app", .app = "ignored", .pid = 4242}).ok);
  EXPECT_EQ(workspace_->activation_requests(), std::vector<int32_t>{4242});
  EXPECT_TRUE(launches().empty());

  EXPECT_TRUE(run_one(AgentAction{.type = "switch_app", .app = "firefox", .pid = 0}).ok);
  EXPECT_TRUE(run_one(AgentAction{.type = "switch_app", .app = "org.gnome.Nautilus", .pid = 999}).ok);
  EXPECT_EQ(launches(), (std::vector<std::string>{"-- firefox", "-- org.gnome.Nautilus"}));
  EXPECT_EQ(run_one(AgentAction{.type = "switch_app"}).message, "switch_app requires app or pid");
  EXPECT_EQ(run_one(AgentAction{.type = "switch_app", .pid = 999}).message, "switch_app requires app or pid");
}

TEST_F(ExecutionTest, TypesSeventyCharactersInThreeRuns) {
  const std::string text(70, 'x');
  EXPECT_TRUE(run_one(AgentAction{.type = "type_text", .text = text, .pid = 4242}).ok);
  const auto posted = key_tap_->posted_text();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].units.size(), 32u);
  EXPECT_EQ(posted[1].units.size(), 32u);
  EXPECT_EQ(posted[2].units.size(), 6u);
  EXPECT_EQ(posted[0].pid, 4242);
  EXPECT_TRUE(key_tap_->pauses().empty());
  EXPECT_EQ(key_tap_->typed_text(), text);

  EXPECT_TRUE(run_one(AgentAction{.type = "type_text", .text = "   "}).ok);
  EXPECT_EQ(key_tap_->posted_text().size(), 3u);
  EXPECT_EQ(run_one(AgentAction{.type = "type_text"}).message, "type_text requires text");
  key_tap_->set_secure_input(true);
  EXPECT_EQ(run_one(AgentAction{.type = "type_text", .text = "hi"}).message,
            "Secure input is enabled (macOS blocks synthetic typing).");
}

TEST_F(ExecutionTest, MenuCommandsPressTheirChords) {
  EXPECT_TRUE(run_one(AgentAction{.type = "menu_command", .command = " ReDo "}).ok);
  EXPECT_TRUE(run_one(AgentAction{.type = "menu_command", .command = "copy"}).ok);
  // The headless desktop pastes with Command+V, so its command key is Command.
  EXPECT_EQ(key_tap_->input_lines(), (std::vector<std::string>{"chord shift+meta+KeyZ", "chord meta+KeyC"}));
  EXPECT_EQ(run_one(AgentAction{.type = "menu_command", .command = "print"}).message, "Unsupported menu command: print");
  EXPECT_EQ(run_one(AgentAction{.type = "menu_command"}).message, "menu_command requires command");
  EXPECT_EQ(menu_command_chord("undo", platform::KeyChord{.ctrl = true, .key = "KeyV"}),
            (platform::KeyChord{.ctrl = true, .key = "KeyZ"}));
}

TEST_F(ExecutionTest, BlockedActionsAreReportedAndTheWalkGoesOn) {
  auto report = run({allowed("one", AgentAction{.type = "create_folder", .path = at("one")}),
                     ValidatedAgentAction{"two", AgentAction{.type = "delete_path", .path = "/usr"}, AgentRiskLevel::Blocked,
                                          "Path is blocked by policy: /usr"},
                     allowed("three", AgentAction{.type = "create_folder", .path = at("one")}),
                     allowed("four", AgentAction{.type = "launch_app"})});
  EXPECT_EQ(report.run_id, "run-1");
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.results.size(), 4u);
  EXPECT_EQ(report.results[0], (AgentActionExecutionResult{"one", "create_folder", true, std::nullopt}));
  EXPECT_EQ(report.results[1],
            (AgentActionExecutionResult{"two", "delete_path", false, "Path is blocked by policy: /usr"}));
  EXPECT_EQ(report.results[2], (AgentActionExecutionResult{"three", "create_folder", false,
                                                           "Failed to create folder: File exists (os error 17)"}));
  EXPECT_EQ(report.results[3],
            (AgentActionExecutionResult{"four", "launch_app", false, "Unsupported action type: launch_app"}));
  const std::string log = log_text();
  EXPECT_EQ(log.find("id=two"), std::string::npos);
  EXPECT_NE(log.find("] agent action failed id=three type=create_folder error=Failed to create folder: File exists "
                     "(os error 17)\n"),
            std::string::npos);
  EXPECT_NE(log.find("] agent action failed id=four type=launch_app error=Unsupported action type: launch_app\n"),
            std::string::npos);
  EXPECT_TRUE(run({}).ok);
}

// A link swapped in after the plan was checked is caught right before the action runs.
TEST_F(ExecutionTest, PathsAreCheckedAgainRightBeforeTheyAreUsed) {
  fs::create_directory_symlink("/etc", work() / "later");
  const auto result = run_one(AgentAction{.type = "delete_path", .path = at("later")});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Path is blocked by policy: /etc");
  EXPECT_TRUE(desktop_tools().gio_runs().empty());
}

TEST_F(ExecutionTest, AToolPastItsTimeLimitIsStopped) {
  desktop_tools().hold_gio();
  orvix::testing::write_text(work() / "slow.txt", "x");
  DesktopActions desktop(platform_, DesktopActions::Options{xdg_desktop_commands(), 30s, 1s});
  auto report = execute_plan("r", ValidatedAgentPlan{"s", {allowed("a", AgentAction{.type = "delete_path", .path = at("slow.txt")})}, true, false},
                             logger_, desktop);
  EXPECT_EQ(report.results.at(0).message, "gio did not finish in time (1 s)");
  EXPECT_TRUE(fs::exists(work() / "slow.txt"));
}

TEST(DesktopCommands, TheArgumentVectorsOfEachDesktop) {
  const DesktopCommands xdg = xdg_desktop_commands();
  EXPECT_EQ(xdg.open_app("Firefox"), (std::vector<std::string>{"gtk-launch", "--", "Firefox"}));
  EXPECT_EQ(xdg.open_app("--help"), (std::vector<std::string>{"gtk-launch", "--", "--help"}));
  EXPECT_EQ(xdg.open_path("/tmp/a b"), (std::vector<std::string>{"xdg-open", "/tmp/a b"}));
  EXPECT_EQ(xdg.trash("-rf"), (std::vector<std::string>{"gio", "trash", "--", "-rf"}));
  const DesktopCommands mac = macos_desktop_commands();
  EXPECT_EQ(mac.open_app("Safari"), (std::vector<std::string>{"open", "-a", "Safari"}));
  EXPECT_EQ(mac.open_path("/Users/u/a.txt"), (std::vector<std::string>{"open", "/Users/u/a.txt"}));
  EXPECT_EQ(mac.trash("/Users/u/a \"b\"\\c"),
            (std::vector<std::string>{"osascript", "-e", "on run argv", "-e",
                                      "tell application \"Finder\" to delete POSIX file (item 1 of argv)", "-e",
                                      "end run", "/Users/u/a \"b\"\\c"}));
}

TEST(RunStatus, TellsHowAChildEnded) {
  base::ProcessSpec fails;
  fails.argv = {"sh", "-c", "echo '  it broke  ' >&2; exit 3"};
  EXPECT_EQ(run_status(fails).error(), "it broke");
  base::ProcessSpec silent;
  silent.argv = {"sh", "-c", "echo out; exit 1"};
  EXPECT_EQ(run_status(silent).error(), "Command failed");
  base::ProcessSpec missing;
  missing.argv = {"orvix-no-such-tool"};
  EXPECT_EQ(run_status(missing).error(), "Failed to execute command: No such file or directory (os error 2)");
  base::ProcessSpec fine;
  fine.argv = {"true"};
  EXPECT_TRUE(run_status(fine));
}

}  // namespace
}  // namespace orvix::core::agent
