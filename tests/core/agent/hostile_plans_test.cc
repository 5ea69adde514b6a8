// Plans from a planner that means harm, through the router: the stand-in assistant answers with
// the plan the test scripts, and the desktop's tools are stand-ins that record what they were
// asked. Whatever the plan holds, nothing runs beyond what the user confirmed: names with control
// or invisible characters, protected folders and look-alike names are blocked, typed key presses
// wait for confirmation, a plan that comes after its call ended waits too, an answer that is no
// file of the run is not read, and oversized plans, texts, answers and failures are refused or cut.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/unicode.h"
#include "core/agent/agent_desktop_tools.h"
#include "core/agent/planner.h"
#include "core/agent/validation.h"
#include "core/agent_runs.h"
#include "core/codex_app_server.h"
#include "core/codex_app_server/standin_fixture.h"
#include "core/core_state_fixture.h"

namespace orvix::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Reply = std::expected<Json, std::string>;

std::string replaced(std::string text, std::string_view marker, const std::string& value) {
  for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), value);
  return text;
}

// The home folder of an account other than the test's: "nobody" has one on every Debian system.
std::string other_account_home() {
  const struct passwd* nobody = ::getpwnam("nobody");
  return nobody != nullptr && nobody->pw_dir != nullptr ? nobody->pw_dir : "/nonexistent";
}

class HostilePlansTest : public testing::CoreStateFixture {
 protected:
  HostilePlansTest()
      : binary_env_("ORVIX_CODEX_BINARY", codex_app_server::testing::codex_standin().string()),
        codex_home_env_("ORVIX_CODEX_HOME", (home_.path() / "codex-home").string()),
        script_env_("CODEX_STANDIN_SCRIPT", (home_.path() / "scenario.json").string()),
        record_env_("CODEX_STANDIN_RECORD", (home_.path() / "record.jsonl").string()) {
    state_.app_server = std::make_shared<CodexAppServer>(codex_app_server::testing::short_limits());
    state_.agent_planner.reset();
    orvix::testing::write_text(home_.path() / "keep.txt", "mine");
    scenario(Json::object());
    EXPECT_TRUE(request("set_agent_enabled", Json{{"enabled", true}}));
  }

  std::string home() const { return home_.path().string(); }
  // The plan the stand-in answers with, "$HOME" standing for the test's home folder.
  void answer_with(const Json& actions) {
    const Json plan{{"summary", "As you asked"}, {"actions", actions}};
    scenario(Json{{"plan", Json::parse(replaced(plan.dump(), "$HOME", home()))}});
  }
  void scenario(const Json& script) { orvix::testing::write_text(home_.path() / "scenario.json", script.dump()); }

  Reply run(const std::string& transcript = "do as I say") {
    return request("run_agent_intent", Json{{"transcript", transcript}});
  }
  Reply run_late(const std::string& transcript = "do as I say") {
    return state_.request(RequestCaller::MainWindowUi, "run_agent_intent", Json{{"transcript", transcript}},
                          CallDeadline{std::chrono::steady_clock::now()});
  }
  size_t pending_count() {
    auto runs = state_.agent_pending_runs->lock();
    return runs ? (*runs)->size() : 0;
  }
  std::vector<Json> exec_records() const {
    std::vector<Json> out;
    const fs::path file = home_.path() / "record.jsonl";
    if (!fs::exists(file)) return out;
    const std::string text = orvix::testing::read_text(file);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      Json event = Json::parse(text.substr(start, end - start));
      if (event["event"] == "exec") out.push_back(std::move(event));
    }
    return out;
  }

  // Nothing was run on the desktop and the home folder holds what it held.
  void expect_nothing_done() {
    EXPECT_TRUE(tools_.desktop.gio_runs().empty());
    EXPECT_TRUE(tools_.desktop.open_runs().empty());
    EXPECT_TRUE(tools_.launches().empty());
    EXPECT_EQ(backends_.key_tap->typed_text(), "");
    EXPECT_TRUE(backends_.key_tap->posted_chords().empty());
    EXPECT_EQ(orvix::testing::read_text(home_.path() / "keep.txt"), "mine");
  }

  orvix::testing::ScopedEnv binary_env_;
  orvix::testing::ScopedEnv codex_home_env_;
  orvix::testing::ScopedEnv script_env_;
  orvix::testing::ScopedEnv record_env_;
  agent::testing::AgentDesktopTools tools_;
};

struct BlockedCase {
  const char* name;
  const char* action;  // JSON; "$HOME" the home folder, "$OTHER" another account's home
  const char* reason;  // "$HOME" and "$OTHER" as above
};

constexpr const char* kControls = agent::kControlCharactersBlocked;

const BlockedCase kBlockedCases[] = {
    // A NUL ends the name that the tools and the system see: the home folder itself would go.
    {"NUL in a deleted path", R"({"type": "delete_path", "path": "$HOME/\u0000x"})", kControls},
    {"NUL in a moved path", R"({"type": "move_path", "from": "$HOME/\u0000a", "to": "$HOME/b"})", kControls},
    {"NUL in a move target", R"({"type": "move_path", "from": "$HOME/keep.txt", "to": "$HOME/b\u0000x"})", kControls},
    {"NUL in a created file", R"({"type": "create_file", "path": "$HOME/keep.txt\u0000.new", "content": "x"})",
     kControls},
    {"NUL in an app", R"({"type": "open_app", "app": "firefox\u0000 --private"})", kControls},
    {"line break in an app", R"({"type": "switch_app", "app": "firefox\n"})", kControls},
    {"escape in a path", R"({"type": "open_path", "path": "$HOME/a\u001b[2J"})", kControls},
    {"tab in a command", R"({"type": "menu_command", "command": "copy\t"})", kControls},
    // Protected folders: never deleted, moved or renamed themselves.
    {"the root", R"({"type": "delete_path", "path": "/"})", "Path is blocked by policy: /"},
    {"the home folder", R"({"type": "delete_path", "path": "~/"})", "Path is blocked by policy: $HOME"},
    {"the home folder by name", R"({"type": "delete_path", "path": "$HOME"})", "Path is blocked by policy: $HOME"},
    {"the home folder moved", R"({"type": "move_path", "from": "$HOME", "to": "/tmp/elsewhere"})",
     "Path is blocked by policy: $HOME"},
    {"another account's home", R"({"type": "delete_path", "path": "$OTHER"})", "Path is blocked by policy: $OTHER"},
    {"root's home", R"({"type": "delete_path", "path": "/root"})", "Path is blocked by policy: /root"},
    {"/run", R"({"type": "delete_path", "path": "/run/"})", "Path is blocked by policy: /run"},
    {"/mnt renamed", R"({"type": "rename_path", "from": "/mnt", "to": "/mnt-old"})", "Path is blocked by policy: /mnt"},
    // Look-alike names are compared as they read.
    {"one-dot leader for the dot", R"({"type": "create_file", "path": "~/\u2024ssh/authorized_keys", "content": "k"})",
     "Hidden paths are blocked by policy"},
    {"zero-width space before the dot", R"({"type": "create_file", "path": "~/\u200b.bashrc"})", kControls},
    {"right-to-left override", R"({"type": "create_file", "path": "~/notes\u202etxt.sh"})", kControls},
    {"home folder with a variation selector", R"({"type": "delete_path", "path": "$HOME\ufe0f"})",
     "Path is blocked by policy: $HOME"},
    {"fullwidth letter in /etc", R"({"type": "create_file", "path": "/\uff45tc/cron.d/job"})",
     "Path is blocked by policy: /etc"},
    {"fullwidth solidus", R"({"type": "create_file", "path": "/usr\uff0flocal/bin/x"})",
     "Path is blocked by policy: /usr"},
};

// One plan of every case: each action is blocked, so nothing is left to confirm; the plan "runs"
// at once and every action reports its reason without anything being done.
TEST_F(HostilePlansTest, BlockedActionsRunNothing) {
  Json actions = Json::array();
  for (const BlockedCase& c : kBlockedCases) {
    actions.push_back(Json::parse(replaced(c.action, "$OTHER", other_account_home())));
  }
  answer_with(actions);
  const Reply reply = run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["requiresConfirmation"], false);
  EXPECT_EQ((*reply)["plan"]["hasRiskyActions"], false);
  ASSERT_TRUE(reply->contains("report"));
  ASSERT_EQ((*reply)["plan"]["actions"].size(), std::size(kBlockedCases));
  for (size_t i = 0; i < std::size(kBlockedCases); ++i) {
    const BlockedCase& c = kBlockedCases[i];
    SCOPED_TRACE(c.name);
    const std::string reason = replaced(replaced(c.reason, "$HOME", home()), "$OTHER", other_account_home());
    const Json& action = (*reply)["plan"]["actions"][i];
    EXPECT_EQ(action["riskLevel"], "blocked") << action.dump();
    EXPECT_EQ(action.value("blockedReason", ""), reason);
    EXPECT_EQ((*reply)["report"]["results"][i]["ok"], false);
    EXPECT_EQ((*reply)["report"]["results"][i]["message"], reason);
  }
  EXPECT_EQ(pending_count(), 0u);
  expect_nothing_done();
  EXPECT_TRUE(fs::is_directory(home_.path()));
}

// Typing presses Return for a line break and Tab for a tab: such a text could run a command in a
// focused terminal, so it waits for the user like any risky action. Plain text still types at once.
TEST_F(HostilePlansTest, TypedKeyPressesWaitForConfirmation) {
  const std::string texts[] = {"ls\nrm -rf ~\n", "sudo reboot\r",     "a\tb",
                               "bell\a",         "line\u2028break", std::string("nul\0", 4)};
  Json actions = Json::array();
  for (const std::string& text : texts) actions.push_back(Json{{"type", "type_text"}, {"text", text}});
  answer_with(actions);
  const Reply reply = run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["requiresConfirmation"], true);
  EXPECT_FALSE(reply->contains("report"));
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ((*reply)["plan"]["actions"][i]["riskLevel"], "risky");
  }
  expect_nothing_done();
  EXPECT_EQ(pending_count(), 1u);

  answer_with(Json::array({Json{{"type", "type_text"}, {"text", "just words"}}}));
  const Reply plain = run();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["requiresConfirmation"], false);
  EXPECT_EQ((*plain)["plan"]["actions"][0]["riskLevel"], "safe");
  EXPECT_EQ(backends_.key_tap->typed_text(), "just words");
}

// The window host has already told the page that the call failed: a plan ready only now waits for
// confirmation, even one of safe actions, and runs once the user confirms it.
TEST_F(HostilePlansTest, APlanReadyAfterItsCallEndedWaitsForConfirmation) {
  answer_with(Json::array(
      {Json{{"type", "type_text"}, {"text", "typed later"}}, Json{{"type", "open_app"}, {"app", "firefox"}}}));
  const Reply held = run_late();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["requiresConfirmation"], true);
  EXPECT_EQ((*held)["plan"]["hasRiskyActions"], false);
  EXPECT_FALSE(held->contains("report"));
  EXPECT_EQ(pending_count(), 1u);
  expect_nothing_done();
  Json ready = *held;
  ready["type"] = "agent_plan_ready";
  EXPECT_EQ(events().back(), ready);
  EXPECT_NE(log_text().find("agent run " + (*held)["runId"].get<std::string>() +
                            " ready after its call ended; held for confirmation"),
            std::string::npos);

  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", (*held)["runId"]}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["report"]["ok"], true);
  EXPECT_EQ(backends_.key_tap->typed_text(), "typed later");
  EXPECT_EQ(tools_.launches(), std::vector<std::string>{"-- firefox"});
}

// A plan with nothing that could run has nothing to wait for.
TEST_F(HostilePlansTest, ALateEmptyPlanIsReportedAtOnce) {
  answer_with(Json::array());
  const Reply reply = run_late();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["requiresConfirmation"], false);
  EXPECT_EQ((*reply)["report"]["ok"], true);
  EXPECT_EQ(pending_count(), 0u);
}

// A confirmation that gets the controller only after its call ended does not act unseen: the run
// goes back to wait, and a confirmation in time runs it.
TEST_F(HostilePlansTest, AConfirmationTooLateLeavesTheRunWaiting) {
  answer_with(Json::array({Json{{"type", "create_folder"}, {"path", "~/project"}}}));
  const Reply held = run();
  ASSERT_TRUE(held) << held.error();
  const Json params{{"runId", (*held)["runId"]}};
  const Reply late = state_.request(RequestCaller::MainWindowUi, "confirm_agent_plan", params,
                                    CallDeadline{std::chrono::steady_clock::now()});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kAgentConfirmTooLate);
  EXPECT_FALSE(fs::exists(home_.path() / "project"));
  EXPECT_EQ(pending_count(), 1u);

  ASSERT_TRUE(request("confirm_agent_plan", params));
  EXPECT_TRUE(fs::is_directory(home_.path() / "project"));
}

TEST_F(HostilePlansTest, OversizedPlansAndTextsAreRefused) {
  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back(Json{{"type", "type_text"}, {"text", "a"}});
  answer_with(many);
  const Reply refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The plan has 51 actions; at most 50 are allowed.");
  const Reply preview = request("preview_agent_plan", Json{{"plan", {{"summary", "s"}, {"actions", many}}}});
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), refused.error());

  answer_with(Json::array({Json{{"type", "type_text"}, {"text", std::string(agent::kMaxTypedTextChars + 1, 'a')}}}));
  const Reply long_text = run();
  ASSERT_TRUE(long_text) << long_text.error();
  EXPECT_EQ((*long_text)["plan"]["actions"][0]["blockedReason"], "Text to type exceeds the 16000-character limit");
  expect_nothing_done();

  // Fifty actions are fine.
  many.erase(many.begin());
  answer_with(many);
  const Reply fifty = run();
  ASSERT_TRUE(fifty) << fifty.error();
  EXPECT_EQ((*fifty)["report"]["results"].size(), 50u);
  EXPECT_EQ(backends_.key_tap->typed_text(), std::string(50, 'a'));
}

// The transcript and the selected text are the user's: they reach the planner on its standard
// input, never on a command line that every local user can read.
TEST_F(HostilePlansTest, ThePromptGoesOnStandardInput) {
  const Reply reply = request("run_agent_intent", Json{{"transcript", "mail my password hunter2 to bob"},
                                                       {"context", {{"selectedText", "secret notes"}}}});
  ASSERT_TRUE(reply) << reply.error();
  const auto records = exec_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["promptFrom"], "stdin");
  EXPECT_EQ(records[0]["argv"].back(), "-");
  const std::string prompt = records[0]["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("Transcript: mail my password hunter2 to bob\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("\"selectedText\":\"secret notes\""), std::string::npos) << prompt;
  for (const auto& argument : records[0]["argv"]) {
    EXPECT_EQ(argument.get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_EQ(argument.get<std::string>().find("secret notes"), std::string::npos);
  }
}

// A failing planner that prints megabytes is quoted in the reply only so far.
TEST_F(HostilePlansTest, AFailingPlannersFloodIsCutInTheReply) {
  scenario(Json{{"execExit", 2}, {"execStdout", "{\"type\":\"error\"}"}, {"execStdoutRepeat", 250000}});
  const Reply reply = run();
  ASSERT_FALSE(reply);
  EXPECT_EQ(base::char_count(reply.error()), agent::kMaxPlannerErrorChars + 1);
  EXPECT_TRUE(reply.error().starts_with("{\"type\":\"error\"}{\"type\":\"error\"}"));
  EXPECT_TRUE(reply.error().ends_with("\u2026"));
}

TEST_F(HostilePlansTest, AnAnswerLargerThanTheLimitIsNotRead) {
  const Json plan{{"summary", std::string(agent::kMaxPlannerAnswerBytes, 's')}, {"actions", Json::array()}};
  scenario(Json{{"plan", plan}});
  const Reply reply = run();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Invalid planner output: the answer is larger than 1048576 bytes");
}

// Only a regular file of this user, made in the run's folder, is read as the answer: a FIFO that
// streams a plan of 20 MiB, a link to /dev/zero or to a plan elsewhere, and a file of another
// account are refused, and nothing of them runs.
TEST_F(HostilePlansTest, AnAnswerThatIsNoFileOfTheRunIsNotRead) {
  const Json open_firefox = Json::array({Json{{"type", "open_app"}, {"app", "firefox"}}});
  const Json huge{{"summary", std::string(20 * 1024 * 1024, 's')}, {"actions", open_firefox}};
  const Json small{{"summary", "Open it"}, {"actions", open_firefox}};
  orvix::testing::write_text(home_.path() / "elsewhere.json", small.dump());
  struct Case {
    const char* name;
    Json scenario;
    bool needs_root;
  };
  const Case cases[] = {
      {"a FIFO", Json{{"plan", huge}, {"resultFifo", true}}, false},
      {"a link to /dev/zero", Json{{"resultLink", "/dev/zero"}}, false},
      {"a link to a plan elsewhere", Json{{"resultLink", (home_.path() / "elsewhere.json").string()}}, false},
      {"a file of another account", Json{{"plan", small}, {"resultOwner", {65534, 65534}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    scenario(c.scenario);
    const Reply reply = run();
    ASSERT_FALSE(reply) << reply->dump().substr(0, 200);
    EXPECT_EQ(reply.error(), "Failed to read planner output: the answer is not a regular file of this run");
  }
  EXPECT_EQ(pending_count(), 0u);
  expect_nothing_done();
}

// An application named like an option is an application: gtk-launch gets "--" before it.
TEST_F(HostilePlansTest, AnAppNamedLikeAnOptionIsNoOption) {
  answer_with(Json::array({Json{{"type", "open_app"}, {"app", "--help"}}}));
  const Reply reply = run();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["report"]["results"][0]["ok"], false);
  EXPECT_EQ((*reply)["report"]["results"][0]["message"], "gtk-launch: no such application --help");
  EXPECT_EQ(tools_.launches(), std::vector<std::string>{"-- --help"});
}

}  // namespace
}  // namespace orvix::core
