// The voice agent's records: what the readers accept and refuse (in which words), and the exact
// forms the writers give.
#include "core/agent/agent.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_text.h"

namespace orvix::core::agent {
namespace {

using base::Json;

struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

class RefusedPlanText : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPlanText, IsRefusedInTheReadersWords) {
  const RefusedCase& c = GetParam();
  auto plan = agent_plan_from_text(c.text);
  ASSERT_FALSE(plan) << c.text;
  EXPECT_EQ(plan.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, RefusedPlanText,
    ::testing::Values(
        RefusedCase{"NoType", R"({"summary": "s", "actions": [{"app": "Notes"}]})",
                    "missing field `type` at line 1 column 46"},
        RefusedCase{"FractionalPid", R"({"summary": "s", "actions": [{"type": "switch_app", "pid": 3.5}]})",
                    "invalid type: floating point `3.5`, expected i32 at line 1 column 63"},
        RefusedCase{"PidBeyond32Bits", R"({"summary": "s", "actions": [{"type": "switch_app", "pid": 4294967296}]})",
                    "invalid value: integer `4294967296`, expected i32 at line 1 column 70"},
        RefusedCase{"NegativePidBeyond32Bits", R"({"summary": "s", "actions": [{"type": "x", "pid": -2147483649}]})",
                    "invalid value: integer `-2147483649`, expected i32 at line 1 column 62"},
        RefusedCase{"NumberSummary", R"({"summary": 1, "actions": []})",
                    "invalid type: integer `1`, expected a string at line 1 column 14"},
        RefusedCase{"TextAsAction", R"({"summary": "s", "actions": ["open"]})",
                    "invalid type: string \"open\", expected struct AgentAction at line 1 column 36"},
        RefusedCase{"ActionsAsObject", R"({"summary": "s", "actions": {}})",
                    "invalid type: map, expected a sequence at line 1 column 31"},
        RefusedCase{"ArrayPlan", R"([])", "invalid type: sequence, expected struct AgentPlan at line 1 column 3"},
        RefusedCase{"WrongFieldType", R"({"summary": "s", "actions": [{"type": "x", "app": true}]})",
                    "invalid type: boolean `true`, expected a string at line 1 column 55"},
        RefusedCase{"DuplicateActions", R"({"summary": "s", "actions": [], "actions": []})",
                    "duplicate field `actions` at line 1 column 42"},
        RefusedCase{"DuplicateInAction", R"({"summary": "s", "actions": [{"type": "a", "type": "b"}]})",
                    "duplicate field `type` at line 1 column 50"},
        RefusedCase{"NoSummary", "{\"actions\": []\n}", "missing field `summary` at line 2 column 2"},
        RefusedCase{"TrailingText", R"({"summary": "s", "actions": []} and more)",
                    "unexpected data after the value at line 1 column 33"},
        RefusedCase{"CodeFence", "```json\n{\"summary\": \"s\", \"actions\": []}\n```",
                    "unexpected character at line 1 column 1"},
        RefusedCase{"Prose", "I would open Notes.", "unexpected character at line 1 column 1"},
        RefusedCase{"Empty", "", "unexpected end of input at line 1 column 1"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(AgentRecords, APlanReadsWithUnknownKeysDroppedAndNullsAbsent) {
  auto plan = agent_plan_from_text(
      "  \n{\"summary\": \"Open\", \"extra\": {\"a\": [1]}, \"actions\": [{\"type\": \"switch_app\", \"pid\": null, "
      "\"id\": \"a1\", \"unknown\": true}, {\"type\": \"type_text\", \"pid\": -7, \"text\": \"hi\"}]}\n\t");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->summary, "Open");
  ASSERT_EQ(plan->actions.size(), 2u);
  EXPECT_EQ(plan->actions[0], (AgentAction{.type = "switch_app", .id = "a1"}));
  EXPECT_EQ(plan->actions[1], (AgentAction{.type = "type_text", .text = "hi", .pid = -7}));
}

TEST(AgentRecords, AnEmptyPlanReads) {
  auto plan = agent_plan_from_text(R"({"summary": "anything", "actions": []})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*plan, (AgentPlan{"anything", {}}));
}

TEST(AgentRecords, ValuesReadAsTextDoesWithoutAPlace) {
  EXPECT_EQ(agent_plan_from_json(Json::parse(R"({"summary": "s", "actions": [{"type": "x", "pid": 3.5}]})")).error(),
            "invalid type: floating point `3.5`, expected i32");
  EXPECT_EQ(agent_plan_from_json(Json("text")).error(), "invalid type: string \"text\", expected struct AgentPlan");
  auto plan = agent_plan_from_json(Json::parse(R"({"summary": "s", "actions": [{"type": "open_app", "app": "Notes"}]})"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->actions.at(0), (AgentAction{.type = "open_app", .app = "Notes"}));
}

TEST(AgentRecords, AContextReadsItsFourKeys) {
  auto context = agent_context_from_json(
      Json::parse(R"({"frontmostAppName": "Editor", "frontmostBundleId": null, "selectedText": "", "other": 1})"));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, (AgentContext{"Editor", std::nullopt, std::nullopt, ""}));
  EXPECT_EQ(agent_context_from_json(Json{{"currentWorkingDirectory", 5}}).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(agent_context_from_json(Json::array()).error(), "invalid type: sequence, expected struct AgentContext");
}

TEST(AgentRecords, AnActionIsWrittenWithAllTenKeys) {
  auto plan = agent_plan_from_text(R"({"summary": "s", "actions": [{"type": "open_app", "app": "Notes"}]})");
  ASSERT_TRUE(plan);
  EXPECT_EQ(base::to_compact_json(to_json_value(plan->actions.at(0))),
            R"({"app":"Notes","command":null,"content":null,"from":null,"id":null,"path":null,"pid":null,)"
            R"("text":null,"to":null,"type":"open_app"})");
  const AgentAction full{"move_path", "", "a", "b", "c", "d", "e", 42, "f", "g"};
  EXPECT_EQ(base::to_compact_json(to_json_value(full)),
            R"({"app":"a","command":"f","content":"g","from":"c","id":"","path":"b","pid":42,"text":"e","to":"d",)"
            R"("type":"move_path"})");
}

TEST(AgentRecords, ThePlanAndReportForms) {
  const ValidatedAgentPlan plan{"Tidy",
                                {{"action-1", AgentAction{.type = "create_folder", .path = "/tmp/x"}, AgentRiskLevel::Risky,
                                  std::nullopt},
                                 {"rm", AgentAction{.type = "delete_path", .path = "/usr"}, AgentRiskLevel::Blocked,
                                  "Path is blocked by policy: /usr"}},
                                true,
                                true};
  const ValidatedAgentPlan copy = plan;
  EXPECT_EQ(copy, plan);
  const std::string action_1 =
      R"({"app":null,"command":null,"content":null,"from":null,"id":null,"path":"/tmp/x","pid":null,"text":null,)"
      R"("to":null,"type":"create_folder"})";
  const std::string action_2 =
      R"({"app":null,"command":null,"content":null,"from":null,"id":null,"path":"/usr","pid":null,"text":null,)"
      R"("to":null,"type":"delete_path"})";
  EXPECT_EQ(base::to_compact_json(to_json_value(plan)),
            R"({"actions":[{"action":)" + action_1 + R"(,"id":"action-1","riskLevel":"risky"},{"action":)" + action_2 +
                R"(,"blockedReason":"Path is blocked by policy: /usr","id":"rm","riskLevel":"blocked"}],)"
                R"("hasBlockedActions":true,"hasRiskyActions":true,"summary":"Tidy"})");

  const AgentExecutionReport report{"run-1", false,
                                    {{"action-1", "create_folder", true, std::nullopt},
                                     {"rm", "delete_path", false, "Path is blocked by policy: /usr"}}};
  EXPECT_EQ(base::to_compact_json(to_json_value(report)),
            R"({"ok":false,"results":[{"id":"action-1","ok":true,"type":"create_folder"},)"
            R"({"id":"rm","message":"Path is blocked by policy: /usr","ok":false,"type":"delete_path"}],"runId":"run-1"})");
}

TEST(AgentRecords, TheContextTextKeepsItsKeyOrder) {
  EXPECT_EQ(to_compact_json_text(AgentContext{}),
            R"({"frontmostAppName":null,"frontmostBundleId":null,"currentWorkingDirectory":null,"selectedText":null})");
  EXPECT_EQ(to_compact_json_text(AgentContext{"Ed \"1\"", "com.ed", "/home/u", "a\nb"}),
            R"({"frontmostAppName":"Ed \"1\"","frontmostBundleId":"com.ed","currentWorkingDirectory":"/home/u",)"
            R"("selectedText":"a\nb"})");
}

}  // namespace
}  // namespace orvix::core::agent
