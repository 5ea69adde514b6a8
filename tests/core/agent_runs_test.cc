// The voice agent's requests through the router, over a real controller on the headless platform:
// first with a scripted coding assistant and a scripted planner (the status gate, the run
// lifecycle held, confirmed, cancelled, expired or run at once, who may confirm, the events, the
// context given to the planner, the locks, the capabilities, a call that ends mid-plan), then end
// to end with the stand-in assistant planning and the desktop tools' stand-ins.
#include "core/agent_runs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "base/uuid.h"
#include "core/agent/agent.h"
#include "core/agent/agent_desktop_tools.h"
#include "core/agent/execution.h"
#include "core/agent/validation.h"
#include "core/codex_app_server.h"
#include "core/codex_app_server/standin_fixture.h"
#include "core/core_router.h"
#include "core/core_state_fixture.h"

namespace orvix::core {
namespace {

using namespace std::chrono_literals;
using agent::AgentContext;
using agent::AgentPlan;
using base::Json;
using controller::testing::eventually;
using testing::poison;
using Reply = std::expected<Json, std::string>;

// A coding assistant whose account state the test sets.
class ScriptedAppServer final : public CodexAppServer {
 public:
  AgentLoginStatus status() override {
    std::lock_guard hold(mutex_);
    ++status_calls_;
    return status_;
  }
  std::expected<AgentLoginStatus, std::string> start_login() override {
    std::lock_guard hold(mutex_);
    if (login_failure_) return std::unexpected(*login_failure_);
    status_.auth_url = "https://auth.example/login";
    return status_;
  }
  std::expected<AgentLoginStatus, std::string> logout() override {
    std::lock_guard hold(mutex_);
    status_.connected = false;
    return status_;
  }

  void set(bool cli_available, bool connected) {
    std::lock_guard hold(mutex_);
    status_.cli_available = cli_available;
    status_.connected = connected;
    status_.status_text = connected ? "Connected" : "Not connected";
  }
  void fail_login(std::string text) {
    std::lock_guard hold(mutex_);
    login_failure_ = std::move(text);
  }
  int status_calls() const {
    std::lock_guard hold(mutex_);
    return status_calls_;
  }

 private:
  mutable std::mutex mutex_;
  AgentLoginStatus status_;
  std::optional<std::string> login_failure_;
  int status_calls_ = 0;
};

struct PlannerCall {
  std::string transcript;
  AgentContext context;
  bool extended = false;
};

// A planner that answers with the plan (or error) the test scripted, records what it was given,
// and can be held inside the call until released.
class ScriptedPlanner {
 public:
  std::expected<AgentPlan, std::string> plan(const std::string& transcript, const AgentContext& context, bool extended) {
    std::unique_lock hold(mutex_);
    calls_.push_back({transcript, context, extended});
    changed_.notify_all();
    changed_.wait(hold, [&] { return !held_; });
    if (throws_) throw std::runtime_error("planner crashed");
    return answer_;
  }

  void answer(std::expected<AgentPlan, std::string> answer) {
    std::lock_guard hold(mutex_);
    answer_ = std::move(answer);
  }
  void throw_on_call() {
    std::lock_guard hold(mutex_);
    throws_ = true;
  }
  void hold_calls(bool held) {
    std::lock_guard hold(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  bool wait_for_calls(size_t count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, 5s, [&] { return calls_.size() >= count; });
  }
  std::vector<PlannerCall> calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::expected<AgentPlan, std::string> answer_ = AgentPlan{};
  std::vector<PlannerCall> calls_;
  bool held_ = false;
  bool throws_ = false;
};

AgentPlan plan_from(const Json& value) {
  auto plan = agent::agent_plan_from_json(value);
  EXPECT_TRUE(plan) << plan.error();
  return plan ? *plan : AgentPlan{};
}

// A safe action and a risky one.
AgentPlan risky_plan() {
  return plan_from(Json::parse(R"({"summary": "Start a project", "actions": [
      {"type": "open_app", "app": "firefox"},
      {"id": "mk", "type": "create_folder", "path": "~/project"}]})"));
}

// A risky-type action that the policy blocks, and a safe one.
AgentPlan blocked_only_plan() {
  return plan_from(Json::parse(R"({"summary": "Clean up", "actions": [
      {"id": "rm", "type": "delete_path", "path": "/System/Library/Fonts"},
      {"id": "open", "type": "open_app", "app": "Finder"}]})"));
}

// The agent events among those the page received, in order.
std::vector<Json> agent_events_among(const std::vector<Json>& events) {
  std::vector<Json> out;
  for (const auto& event : events)
    if (event.value("type", "").starts_with("agent_")) out.push_back(event);
  return out;
}

bool is_v4_uuid(const std::string& text) {
  if (text.size() != 36 || !base::is_uuid_text(text) || text[14] != '4') return false;
  for (char c : text)
    if (c >= 'A' && c <= 'F') return false;
  return text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b';
}

class AgentRunsTest : public testing::CoreStateFixture {
 protected:
  AgentRunsTest() {
    app_server_ = std::make_shared<ScriptedAppServer>();
    app_server_->set(true, true);
    state_.app_server = app_server_;
    state_.agent_planner = std::make_shared<const agent::AgentPlanner>(
        [planner = planner_](const std::string& t, const AgentContext& c, bool e) { return planner->plan(t, c, e); });
  }

  void set_switch(const char* method, bool enabled) {
    auto reply = request(method, Json{{"enabled", enabled}});
    ASSERT_TRUE(reply) << method << ": " << reply.error();
  }

  Reply run(const std::string& transcript, std::optional<Json> context = std::nullopt) {
    Json params{{"transcript", transcript}};
    if (context) params["context"] = *context;
    return request("run_agent_intent", params);
  }

  size_t pending_count() {
    auto runs = state_.agent_pending_runs->lock();
    return runs ? (*runs)->size() : 0;
  }

  std::vector<Json> agent_events() const { return agent_events_among(events()); }

  std::shared_ptr<ScriptedAppServer> app_server_;
  std::shared_ptr<ScriptedPlanner> planner_ = std::make_shared<ScriptedPlanner>();
  agent::testing::AgentDesktopTools tools_;
};

TEST_F(AgentRunsTest, ARiskyPlanIsHeldForConfirmationAndConfirmedOnce) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());

  const Reply held = run("  start a project  ");
  ASSERT_TRUE(held) << held.error();
  const std::string run_id = (*held)["runId"].get<std::string>();
  EXPECT_TRUE(is_v4_uuid(run_id)) << run_id;
  EXPECT_EQ((*held)["requiresConfirmation"], true);
  EXPECT_FALSE(held->contains("report"));
  const Json plan = (*held)["plan"];
  EXPECT_EQ(plan["summary"], "Start a project");
  EXPECT_EQ(plan["hasRiskyActions"], true);
  EXPECT_EQ(plan["hasBlockedActions"], false);
  ASSERT_EQ(plan["actions"].size(), 2u);
  EXPECT_EQ(plan["actions"][0]["id"], "action-1");
  EXPECT_EQ(plan["actions"][0]["riskLevel"], "safe");
  EXPECT_EQ(plan["actions"][1]["id"], "mk");
  EXPECT_EQ(plan["actions"][1]["riskLevel"], "risky");
  EXPECT_FALSE(plan["actions"][1].contains("blockedReason"));
  EXPECT_EQ(planner_->calls().at(0).transcript, "start a project");

  // The event is the reply itself.
  Json ready = *held;
  ready["type"] = "agent_plan_ready";
  EXPECT_EQ(agent_events(), std::vector<Json>{ready});
  EXPECT_EQ(pending_count(), 1u);

  EXPECT_FALSE(std::filesystem::exists(home_.path() / "project"));
  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", " " + run_id + " "}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->size(), 2u);
  EXPECT_EQ((*confirmed)["runId"], run_id);
  const Json report = (*confirmed)["report"];
  EXPECT_EQ(report["runId"], run_id);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["results"], Json::parse(R"([{"id": "action-1", "type": "open_app", "ok": true},
                                                {"id": "mk", "type": "create_folder", "ok": true}])"));
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "project"));
  EXPECT_EQ(tools_.launches(), std::vector<std::string>{"-- firefox"});
  Json result = report;
  result["type"] = "agent_action_result";
  EXPECT_EQ(agent_events(), (std::vector<Json>{ready, result}));
  EXPECT_EQ(pending_count(), 0u);

  // Handled once: a second confirmation and a late cancellation find nothing and send nothing.
  const Reply again = request("confirm_agent_plan", Json{{"runId", run_id}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Agent run not found or already handled.");
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", run_id}}), Json(false));
  EXPECT_EQ(agent_events().size(), 2u);
}

TEST_F(AgentRunsTest, ACancelledRunSendsItsEventAndCannotBeConfirmed) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  const Reply first = run("start a project");
  const Reply second = run("start another project");
  ASSERT_TRUE(first && second);
  const std::string run_id = (*first)["runId"].get<std::string>();
  EXPECT_NE(run_id, (*second)["runId"].get<std::string>());
  EXPECT_EQ(pending_count(), 2u);

  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", run_id}}), Json(true));
  const auto events = agent_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], (Json{{"runId", run_id}, {"status", "cancelled"}, {"type", "agent_plan_preview"}}));
  EXPECT_EQ(pending_count(), 1u);

  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", run_id}}), Json(false));
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", "not-a-run"}}), Json(false));
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", run_id}}).error(), kAgentRunNotFound);
  // The run id is matched exactly: another case names another run.
  const std::string other = (*second)["runId"].get<std::string>();
  std::string upper = other;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", upper}}), Json(false));
  EXPECT_EQ(agent_events().size(), 3u);
  EXPECT_EQ(pending_count(), 1u);
}

// With confirmation of risky plans on, a plan whose only non-safe action is blocked runs at once;
// the blocked action shows up in the report only as blocked.
TEST_F(AgentRunsTest, APlanWhoseOnlyRiskyActionIsBlockedRunsAtOnce) {
  set_switch("set_agent_enabled", true);
  planner_->answer(blocked_only_plan());

  const Reply reply = run("clean up");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["requiresConfirmation"], false);
  EXPECT_EQ((*reply)["plan"]["hasRiskyActions"], false);
  EXPECT_EQ((*reply)["plan"]["hasBlockedActions"], true);
  EXPECT_EQ((*reply)["plan"]["actions"][0]["blockedReason"], "Path is blocked by policy: /System");
  const Json report = (*reply)["report"];
  EXPECT_EQ(report["runId"], (*reply)["runId"]);
  EXPECT_EQ(report["results"][0], (Json{{"id", "rm"}, {"type", "delete_path"}, {"ok", false},
                                        {"message", "Path is blocked by policy: /System"}}));
  EXPECT_EQ(report["results"][1]["id"], "open");
  EXPECT_EQ(pending_count(), 0u);

  Json result = report;
  result["type"] = "agent_action_result";
  EXPECT_EQ(agent_events(), std::vector<Json>{result});
  // Blocked actions are reported, never logged as failures.
  EXPECT_EQ(log_text().find("agent action failed id=rm"), std::string::npos);
  EXPECT_NE(log_text().find("agent action failed id=open type=open_app error=gtk-launch: no such application Finder"),
            std::string::npos);
}

TEST_F(AgentRunsTest, ARiskyPlanRunsAtOnceWhenRiskyPlansNeedNoConfirmation) {
  set_switch("set_agent_enabled", true);
  set_switch("set_agent_confirm_risky", false);
  planner_->answer(risky_plan());

  const Reply reply = run("start a project");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["requiresConfirmation"], false);
  EXPECT_EQ((*reply)["plan"]["hasRiskyActions"], true);
  ASSERT_TRUE(reply->contains("report"));
  EXPECT_EQ((*reply)["report"]["results"].size(), 2u);
  EXPECT_EQ(pending_count(), 0u);
  const auto events = agent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "agent_action_result");
  EXPECT_EQ(events[0]["runId"], (*reply)["runId"]);
}

TEST_F(AgentRunsTest, AnEmptyPlanRunsAtOnceWithAnOkReport) {
  set_switch("set_agent_enabled", true);
  planner_->answer(plan_from(Json{{"summary", "Nothing to do"}, {"actions", Json::array()}}));
  const Reply reply = run("do nothing");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["report"]["ok"], true);
  EXPECT_EQ((*reply)["report"]["results"], Json::array());
}

struct GateCase {
  const char* name;
  bool cli_available;
  bool connected;
  bool agent_enabled;
  const char* error;
};

class AgentRunsGate : public AgentRunsTest, public ::testing::WithParamInterface<GateCase> {};

// The assistant is asked before the switches, so a disabled agent without an account is told
// to connect; nothing is planned or stored in any of these.
TEST_P(AgentRunsGate, RefusesBeforePlanning) {
  const GateCase& c = GetParam();
  app_server_->set(c.cli_available, c.connected);
  set_switch("set_agent_enabled", c.agent_enabled);
  planner_->answer(risky_plan());
  const Reply reply = run("start a project");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), c.error);
  EXPECT_TRUE(planner_->calls().empty());
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(agent_events().empty());
  EXPECT_EQ(app_server_->status_calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, AgentRunsGate,
    ::testing::Values(GateCase{"NoProgram", false, false, true, "Codex CLI is not available in PATH."},
                      GateCase{"NoProgramWhileDisabled", false, false, false, "Codex CLI is not available in PATH."},
                      GateCase{"NotConnected", true, false, true, "Connect your Codex account first."},
                      GateCase{"NotConnectedWhileDisabled", true, false, false, "Connect your Codex account first."},
                      GateCase{"Disabled", true, true, false, "Agent is disabled in settings."}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(AgentRunsTest, APlannerErrorIsTheReplyAndNothingIsStored) {
  set_switch("set_agent_enabled", true);
  planner_->answer(std::unexpected(std::string("Codex planner failed")));
  EXPECT_EQ(run("start a project").error(), "Codex planner failed");
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(agent_events().empty());
}

TEST_F(AgentRunsTest, APlannerThatThrowsFailsTheRequestAndLeavesTheControllerUsable) {
  set_switch("set_agent_enabled", true);
  planner_->throw_on_call();
  const Reply reply = run("start a project");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Background task failed: planner crashed");
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_FALSE(state_.controller->is_poisoned());
  EXPECT_EQ(request("ping", Json::object()), Json(true));
}

// The planner gets the request's context over the default one: the frontmost application and
// the working directory unless the request names them (an empty name included), the selected text
// only from the request; and the extended-actions switch.
TEST_F(AgentRunsTest, ThePlannerGetsTheMergedContextAndTheExtendedSwitch) {
  set_switch("set_agent_enabled", true);
  backends_.workspace->set_frontmost_app(platform::RunningApp{42, "com.apple.finder", "Finder"});
  const std::string cwd = std::filesystem::current_path().string();

  ASSERT_TRUE(run("one"));
  ASSERT_TRUE(run("two", Json{{"frontmostAppName", ""}, {"selectedText", "hello"}}));
  ASSERT_TRUE(run("three", Json{{"frontmostBundleId", "com.example.editor"}, {"currentWorkingDirectory", "/work"}}));
  set_switch("set_agent_extended_actions_enabled", false);
  ASSERT_TRUE(run("four", Json::object()));

  const auto calls = planner_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].context, (AgentContext{"Finder", "com.apple.finder", cwd, std::nullopt}));
  EXPECT_EQ(calls[1].context, (AgentContext{"", "com.apple.finder", cwd, "hello"}));
  EXPECT_EQ(calls[2].context, (AgentContext{"Finder", "com.example.editor", "/work", std::nullopt}));
  EXPECT_EQ(calls[3].context, (AgentContext{"Finder", "com.apple.finder", cwd, std::nullopt}));
  EXPECT_TRUE(calls[0].extended);
  EXPECT_FALSE(calls[3].extended);
}

TEST(AgentContextMerge, TheDefaultSelectedTextIsNeverUsed) {
  const AgentContext defaults{"Finder", "com.apple.finder", "/home", "from the default"};
  EXPECT_EQ(merge_agent_context(AgentContext{}, defaults), (AgentContext{"Finder", "com.apple.finder", "/home", std::nullopt}));
  EXPECT_EQ(merge_agent_context(AgentContext{"", "", "", ""}, defaults), (AgentContext{"", "", "", ""}));
  EXPECT_EQ(merge_agent_context(AgentContext{std::nullopt, std::nullopt, "/x", "s"}, AgentContext{}),
            (AgentContext{std::nullopt, std::nullopt, "/x", "s"}));
}

// While a run plans, neither the controller nor the pending runs are held: other requests and
// other runs' cancellations are served meanwhile.
TEST_F(AgentRunsTest, PlanningHoldsNoLockOfTheCoreState) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  const Reply stored = run("first");
  ASSERT_TRUE(stored);

  planner_->hold_calls(true);
  auto planning = std::async(std::launch::async, [&] { return run("second"); });
  ASSERT_TRUE(planner_->wait_for_calls(2));
  EXPECT_EQ(request("ping", Json::object()), Json(true));
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", (*stored)["runId"]}}), Json(true));
  EXPECT_TRUE(request("get_agent_capabilities", Json::object()));
  EXPECT_EQ(planning.wait_for(0ms), std::future_status::timeout);

  planner_->hold_calls(false);
  const Reply second = planning.get();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["requiresConfirmation"], true);
  EXPECT_EQ(pending_count(), 1u);
}

// A poisoned table refuses to store, take or remove, and no event goes out; a poisoned
// controller refuses the run after the status check.
TEST_F(AgentRunsTest, PoisonedLocksGiveLockPoisoned) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  poison(*state_.agent_pending_runs);
  EXPECT_EQ(run("start a project").error(), "Lock poisoned");
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", "r"}}).error(), "Lock poisoned");
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", "r"}}).error(), "Lock poisoned");
  EXPECT_TRUE(agent_events().empty());

  poison(*state_.controller);
  const int asked = app_server_->status_calls();
  EXPECT_EQ(run("start a project").error(), "Lock poisoned");
  EXPECT_EQ(app_server_->status_calls(), asked + 1);
  EXPECT_EQ(request("preview_agent_plan", Json{{"plan", {{"summary", "s"}, {"actions", Json::array()}}}}).error(),
            "Lock poisoned");
  // Served without the controller or the table.
  EXPECT_TRUE(request("get_agent_capabilities", Json::object()));
  EXPECT_TRUE(request("get_agent_status", Json::object()));
}

// A preview validates with the extended switch even while the agent is off, and keeps nothing.
TEST_F(AgentRunsTest, APreviewValidatesWithoutStoringOrSending) {
  const Json plan = Json::parse(R"({"summary": "Rename", "actions": [
      {"type": " Rename_Path ", "from": "/tmp/a.txt", "to": "/tmp/b.txt"},
      {"id": "t", "type": "type_text", "text": "hi", "pid": 7, "extra": 1}]})");
  const Reply on = request("preview_agent_plan", Json{{"plan", plan}});
  ASSERT_TRUE(on) << on.error();
  ASSERT_EQ(on->size(), 1u);
  EXPECT_EQ((*on)["plan"], Json::parse(R"({"summary": "Rename", "hasRiskyActions": true, "hasBlockedActions": false,
      "actions": [
        {"id": "action-1", "riskLevel": "risky", "action": {"type": "rename_path", "id": null, "app": null,
          "path": null, "from": "/tmp/a.txt", "to": "/tmp/b.txt", "text": null, "pid": null, "command": null,
          "content": null}},
        {"id": "t", "riskLevel": "safe", "action": {"type": "type_text", "id": "t", "app": null, "path": null,
          "from": null, "to": null, "text": "hi", "pid": 7, "command": null, "content": null}}]})"));

  set_switch("set_agent_extended_actions_enabled", false);
  const Reply off = request("preview_agent_plan", Json{{"plan", plan}});
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["plan"]["actions"][0]["blockedReason"], "Extended actions are disabled");
  EXPECT_EQ((*off)["plan"]["hasRiskyActions"], false);
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(agent_events().empty());
  EXPECT_EQ(app_server_->status_calls(), 0);
}

TEST_F(AgentRunsTest, CapabilitiesListTheTenActionsInOrder) {
  const Json expected = Json::parse(R"({"provider": "codex", "actions": [
      {"type": "open_app", "riskLevel": "safe"}, {"type": "open_path", "riskLevel": "safe"},
      {"type": "switch_app", "riskLevel": "safe"}, {"type": "type_text", "riskLevel": "safe"},
      {"type": "create_file", "riskLevel": "risky"}, {"type": "create_folder", "riskLevel": "risky"},
      {"type": "rename_path", "riskLevel": "risky"}, {"type": "move_path", "riskLevel": "risky"},
      {"type": "delete_path", "riskLevel": "risky"}, {"type": "menu_command", "riskLevel": "risky"}]})");
  EXPECT_EQ(request("get_agent_capabilities", Json::object()), expected);
  EXPECT_EQ(CoreState::agent_capabilities_payload().dump(), expected.dump());
}

TEST_F(AgentRunsTest, StatusSignInAndSignOutComeFromTheAssistant) {
  const Reply status = request("get_agent_status", Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Json{{"cliAvailable", true}, {"connected", true}, {"statusText", "Connected"}}));
  EXPECT_EQ((*request("start_agent_login", Json::object()))["authUrl"], "https://auth.example/login");
  EXPECT_EQ((*request("logout_agent", Json::object()))["connected"], false);
  app_server_->fail_login("Sign-in refused");
  EXPECT_EQ(request("start_agent_login", Json::object()).error(), "Sign-in refused");
}

// With the neighbours as they stand (no assistant program, no planner), every agent method answers.
TEST_F(AgentRunsTest, EveryAgentMethodAnswersWithTheDefaultNeighbours) {
  state_.app_server = std::make_shared<CodexAppServer>();
  state_.agent_planner.reset();
  EXPECT_EQ(*request("get_agent_status", Json::object()),
            (Json{{"cliAvailable", false}, {"connected", false}, {"statusText", "Codex CLI not found in PATH."}}));
  const std::string not_started = "Codex App Server failed to start: No such file or directory (os error 2)";
  EXPECT_EQ(request("start_agent_login", Json::object()).error(), not_started);
  EXPECT_EQ(request("logout_agent", Json::object()).error(), not_started);
  EXPECT_TRUE(request("get_agent_capabilities", Json::object()));
  EXPECT_EQ(run("open notes").error(), kCodexCliNotAvailable);
  EXPECT_TRUE(request("preview_agent_plan", Json{{"plan", {{"summary", "s"}, {"actions", Json::array()}}}}));
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", "r"}}).error(), kAgentRunNotFound);
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", "r"}}), Json(false));
}

// A run waits a limited time for its confirmation, and only so many wait at once.
class ExpiringRunsTest : public AgentRunsTest {
 protected:
  ExpiringRunsTest() {
    state_.agent_pending_runs = std::make_shared<base::Guarded<PendingAgentRuns>>(
        PendingAgentRuns([now = now_] { return *now; }, 10min, 3));
  }
  void advance(std::chrono::steady_clock::duration by) { *now_ += by; }
  std::string held_run() {
    const Reply held = run("start a project");
    EXPECT_TRUE(held && (*held)["requiresConfirmation"] == true);
    return held ? (*held)["runId"].get<std::string>() : std::string();
  }

  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

TEST_F(ExpiringRunsTest, AnExpiredRunIsRefusedAndNeverRuns) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  const std::string late = held_run();
  advance(9min);
  const std::string in_time = held_run();
  advance(1min);

  const Reply refused = request("confirm_agent_plan", Json{{"runId", late}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kAgentRunExpired);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "project"));
  // Gone for good: asked again, it is unknown.
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", late}}).error(), kAgentRunNotFound);

  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", in_time}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "project"));
}

TEST_F(ExpiringRunsTest, AnExpiredRunCannotBeCancelled) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  const std::string run_id = held_run();
  advance(10min);
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", run_id}}), Json(false));
  EXPECT_EQ(agent_events().size(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(ExpiringRunsTest, TheOldestRunsMakeRoomBeyondTheCapacity) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(held_run());
    advance(1s);
  }
  EXPECT_EQ(pending_count(), 3u);
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", ids[0]}}).error(), kAgentRunNotFound);
  EXPECT_EQ(request("confirm_agent_plan", Json{{"runId", ids[1]}}).error(), kAgentRunNotFound);
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", ids[4]}}), Json(true));
  // Expired runs go whenever another is stored.
  advance(10min);
  ids.push_back(held_run());
  EXPECT_EQ(pending_count(), 1u);
}

// Only the user at the main window confirms: the HUD's page, the tray and the diagnostics service
// cannot, and the run stays for the main window.
TEST_F(AgentRunsTest, OnlyTheMainWindowConfirms) {
  set_switch("set_agent_enabled", true);
  planner_->answer(risky_plan());
  const Reply held = run("start a project");
  ASSERT_TRUE(held);
  const Json params{{"runId", (*held)["runId"]}};
  for (RequestCaller caller : {RequestCaller::HudBridge, RequestCaller::Tray, RequestCaller::Diagnostics}) {
    const Reply refused = state_.request(caller, "confirm_agent_plan", params);
    ASSERT_FALSE(refused);
    // The HUD's bridge is held to the HUD's own methods before any request is read.
    EXPECT_EQ(refused.error(), caller == RequestCaller::HudBridge ? std::string("The HUD may not call confirm_agent_plan.")
                                                                  : std::string(kAgentConfirmMainWindowOnly));
  }
  EXPECT_EQ(pending_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "project"));
  ASSERT_TRUE(request("confirm_agent_plan", params));
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "project"));
}

// --- A call that ends while its plan runs ---

// The first application takes its time to start (until the test opens the gate), and the call
// ends meanwhile: what is left of the plan must not run unseen.
class CallEndingMidPlan : public AgentRunsTest {
 protected:
  CallEndingMidPlan() : gate_env_("GTK_LAUNCH_STANDIN_GATE", (home_.path() / "gate").string()) {
    set_switch("set_agent_enabled", true);
  }

  // The request, with a call that ends while the first launch is still going.
  Reply request_ending_mid_plan(const char* method, const Json& params) {
    const CallDeadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(5)};
    auto reply = std::async(std::launch::async,
                            [&] { return state_.request(RequestCaller::MainWindowUi, method, params, deadline); });
    EXPECT_TRUE(eventually([&] { return !tools_.launches().empty(); }, 60s));
    std::this_thread::sleep_until(deadline.answer_by + 10ms);
    orvix::testing::write_text(home_.path() / "gate", "");
    return reply.get();
  }

  // The report of a run that stopped after its first action, the other two held.
  static Json report_after_first(const Json& run_id, const char* first_type, const Json& held) {
    Json results = Json::array({{{"id", "first"}, {"type", first_type}, {"ok", true}}});
    for (const auto& action : held)
      results.push_back(Json{{"id", action["id"]},
                              {"type", action["action"]["type"]},
                              {"ok", false},
                              {"message", agent::kActionHeldAfterCall}});
    return Json{{"runId", run_id}, {"ok", false}, {"results", std::move(results)}};
  }

  void expect_rest_held(const Reply& reply, const std::vector<std::string>& held_ids) {
    ASSERT_TRUE(reply) << reply.error();
    const std::string run_id = (*reply)["runId"].get<std::string>();
    EXPECT_EQ((*reply)["requiresConfirmation"], true);
    const Json& held = (*reply)["plan"]["actions"];
    ASSERT_EQ(held.size(), held_ids.size()) << reply->dump();
    for (size_t i = 0; i < held_ids.size(); ++i) EXPECT_EQ(held[i]["id"], held_ids[i]);
    EXPECT_EQ((*reply)["report"], report_after_first(run_id, "open_app", held));
    EXPECT_EQ(tools_.launches(), std::vector<std::string>{"-- firefox"});
    EXPECT_EQ(pending_count(), 1u);

    // The page hears of the partial report, then of the rest that waits.
    const auto sent = agent_events();
    ASSERT_GE(sent.size(), 2u);
    Json result = (*reply)["report"];
    result["type"] = "agent_action_result";
    const Json ready{
        {"type", "agent_plan_ready"}, {"runId", run_id}, {"plan", (*reply)["plan"]}, {"requiresConfirmation", true}};
    EXPECT_EQ(sent[sent.size() - 2], result);
    EXPECT_EQ(sent.back(), ready);
    std::string ids;
    for (const auto& id : held_ids) ids += (ids.empty() ? "" : ", ") + id;
    const std::string note = "agent run " + run_id + " stopped when its call ended: ran first; held for confirmation: ";
    EXPECT_NE(log_text().find(note + ids), std::string::npos) << log_text();
  }

  orvix::testing::ScopedEnv gate_env_;
};

TEST_F(CallEndingMidPlan, ARunStopsAndItsRestWaitsForConfirmation) {
  planner_->answer(plan_from(Json::parse(R"({"summary": "Open things", "actions": [
      {"id": "first", "type": "open_app", "app": "firefox"},
      {"id": "second", "type": "open_app", "app": "org.gnome.Nautilus"},
      {"id": "third", "type": "switch_app", "app": "firefox"}]})")));
  const Reply reply = request_ending_mid_plan("run_agent_intent", Json{{"transcript", "open things"}});
  expect_rest_held(reply, {"second", "third"});

  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", (*reply)["runId"]}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["report"]["ok"], true);
  EXPECT_EQ((*confirmed)["report"]["results"].size(), 2u);
  EXPECT_EQ(tools_.launches(), (std::vector<std::string>{"-- firefox", "-- org.gnome.Nautilus", "-- firefox"}));
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(CallEndingMidPlan, AConfirmedRunStopsAndItsRestWaitsAgain) {
  planner_->answer(plan_from(Json::parse(R"({"summary": "Start a project", "actions": [
      {"id": "first", "type": "open_app", "app": "firefox"},
      {"id": "mk", "type": "create_folder", "path": "~/project"},
      {"id": "third", "type": "open_app", "app": "org.gnome.Nautilus"}]})")));
  const Reply held = run("start a project");
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ((*held)["requiresConfirmation"], true);

  const Reply reply = request_ending_mid_plan("confirm_agent_plan", Json{{"runId", (*held)["runId"]}});
  expect_rest_held(reply, {"mk", "third"});
  EXPECT_EQ((*reply)["plan"]["hasRiskyActions"], true);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "project"));

  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", (*held)["runId"]}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["report"]["ok"], true);
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / "project"));
  EXPECT_EQ(tools_.launches(), (std::vector<std::string>{"-- firefox", "-- org.gnome.Nautilus"}));
}

// --- End to end: the stand-in assistant plans, the actions run on this machine ---

class AgentRunsWithAssistant : public testing::CoreStateFixture {
 protected:
  AgentRunsWithAssistant()
      : binary_env_("ORVIX_CODEX_BINARY", codex_app_server::testing::codex_standin().string()),
        codex_home_env_("ORVIX_CODEX_HOME", (home_.path() / "codex-home").string()),
        script_env_("CODEX_STANDIN_SCRIPT", (home_.path() / "scenario.json").string()),
        record_env_("CODEX_STANDIN_RECORD", (home_.path() / "record.jsonl").string()) {
    state_.app_server = std::make_shared<CodexAppServer>(codex_app_server::testing::short_limits());
    state_.agent_planner.reset();
  }

  void plans(const Json& by_transcript) {
    orvix::testing::write_text(home_.path() / "scenario.json", Json{{"plans", by_transcript}}.dump());
  }
  std::vector<Json> agent_events() const { return agent_events_among(events()); }

  orvix::testing::ScopedEnv binary_env_;
  orvix::testing::ScopedEnv codex_home_env_;
  orvix::testing::ScopedEnv script_env_;
  orvix::testing::ScopedEnv record_env_;
  agent::testing::AgentDesktopTools tools_;
};

TEST_F(AgentRunsWithAssistant, AFolderInTheHomeIsPlannedConfirmedAndCreated) {
  plans({{"create a folder called notes in my home",
          {{"summary", "Create the notes folder"},
           {"actions", {{{"id", "mk"}, {"type", "create_folder"}, {"path", "~/notes"}}}}}}});
  ASSERT_TRUE(request("set_agent_enabled", Json{{"enabled", true}}));

  const Reply held = request("run_agent_intent", Json{{"transcript", " create a folder called notes in my home "}});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["requiresConfirmation"], true);
  const std::string folder = (home_.path() / "notes").string();
  EXPECT_EQ((*held)["plan"], Json::parse(R"({"summary": "Create the notes folder", "hasRiskyActions": true,
      "hasBlockedActions": false, "actions": [{"id": "mk", "riskLevel": "risky", "action": {"type": "create_folder",
      "id": "mk", "app": null, "path": ")" + folder + R"(", "from": null, "to": null, "text": null, "pid": null,
      "command": null, "content": null}}]})"));
  Json ready = *held;
  ready["type"] = "agent_plan_ready";
  EXPECT_EQ(agent_events(), std::vector<Json>{ready});
  EXPECT_FALSE(std::filesystem::exists(folder));

  const Reply confirmed = request("confirm_agent_plan", Json{{"runId", (*held)["runId"]}});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["report"], (Json{{"runId", (*held)["runId"]}, {"ok", true},
                                          {"results", {{{"id", "mk"}, {"type", "create_folder"}, {"ok", true}}}}}));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(agent_events().size(), 2u);
  EXPECT_EQ(agent_events()[1]["type"], "agent_action_result");
}

TEST_F(AgentRunsWithAssistant, ADeletionThroughALinkIntoEtcIsBlocked) {
  std::filesystem::create_directory_symlink("/etc", home_.path() / "settings");
  plans({{"delete the hosts file in my settings folder",
          {{"summary", "Delete hosts"}, {"actions", {{{"type", "delete_path"}, {"path", "~/settings/hosts"}}}}}}});
  ASSERT_TRUE(request("set_agent_enabled", Json{{"enabled", true}}));

  const Reply reply = request("run_agent_intent", Json{{"transcript", "delete the hosts file in my settings folder"}});
  ASSERT_TRUE(reply) << reply.error();
  // Nothing risky is left to confirm: the only action is blocked and reported as such.
  EXPECT_EQ((*reply)["requiresConfirmation"], false);
  EXPECT_EQ((*reply)["plan"]["actions"][0]["blockedReason"], "Path is blocked by policy: /etc");
  EXPECT_EQ((*reply)["report"]["results"][0],
            (Json{{"id", "action-1"}, {"type", "delete_path"}, {"ok", false}, {"message", "Path is blocked by policy: /etc"}}));
  EXPECT_TRUE(tools_.desktop.gio_runs().empty());
  EXPECT_TRUE(std::filesystem::exists("/etc/hosts"));
}

TEST_F(AgentRunsWithAssistant, APlannerFailureIsTheReply) {
  orvix::testing::write_text(home_.path() / "scenario.json",
                             Json{{"execExit", 1}, {"execStderr", "Error: model overloaded\n"}}.dump());
  ASSERT_TRUE(request("set_agent_enabled", Json{{"enabled", true}}));
  const Reply reply = request("run_agent_intent", Json{{"transcript", "open firefox"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Error: model overloaded");
}

}  // namespace
}  // namespace orvix::core
