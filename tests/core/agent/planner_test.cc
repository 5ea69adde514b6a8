// The planner over the stand-in coding assistant: the prompt, the arguments and files it hands
// the tool, the private folder those files live in, and every way a run can fail.
#include "core/agent/planner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "support/test_support.h"

namespace orvix::core::agent {
namespace {

using namespace std::chrono_literals;
using base::Json;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

class PlannerTest : public ::testing::Test {
 protected:
  PlannerTest()
      : script_env_("CODEX_STANDIN_SCRIPT", (dir_.path() / "scenario.json").string()),
        record_env_("CODEX_STANDIN_RECORD", (dir_.path() / "record.jsonl").string()) {
    std::filesystem::create_directories(temp_parent());
    scenario(Json::object());
  }

  std::filesystem::path temp_parent() const { return dir_.path() / "tmp"; }
  void scenario(const Json& script) { orvix::testing::write_text(dir_.path() / "scenario.json", script.dump()); }

  PlannerOptions options() const {
    return PlannerOptions{(orvix::testing::fixtures_dir() / "bin" / "codex-standin").string(), dir_.path() / "codex-home",
                          temp_parent(), 120s};
  }
  std::expected<AgentPlan, std::string> plan(const std::string& transcript, const AgentContext& context = {},
                                             bool extended = true, std::optional<PlannerOptions> with = std::nullopt) {
    return plan_intent_with_codex(transcript, context, extended, with ? *with : options());
  }

  // The stand-in's exec records, in order.
  std::vector<Json> runs() const {
    std::vector<Json> out;
    const auto file = dir_.path() / "record.jsonl";
    if (!std::filesystem::exists(file)) return out;
    const std::string text = orvix::testing::read_text(file);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      Json event = Json::parse(text.substr(start, end - start));
      if (event["event"] == "exec") out.push_back(std::move(event));
    }
    return out;
  }
  bool temp_parent_is_empty() const { return std::filesystem::is_empty(temp_parent()); }

  TempDir dir_;
  ScopedEnv script_env_;
  ScopedEnv record_env_;
};

TEST_F(PlannerTest, ARunHandsTheToolItsArgumentsAndReadsThePlan) {
  scenario(Json{{"plans", {{"open notes", {{"summary", "Open Notes"}, {"actions", {{{"type", "open_app"}, {"app", "Notes"}}}}}}}}});
  const AgentContext context{"Editor", "com.example.editor", "/home/u", std::nullopt};
  auto planned = plan("open notes", context);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(*planned, (AgentPlan{"Open Notes", {AgentAction{.type = "open_app", .app = "Notes"}}}));

  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  const Json& run = recorded[0];
  const std::string prompt =
      "You are a macOS assistant action planner. Return JSON only.\n"
      "Allowed action types: open_app, open_path, switch_app, type_text, create_file, create_folder, rename_path, "
      "move_path, delete_path, menu_command.\n"
      "If request is ambiguous, return empty actions.\n"
      "Transcript: open notes\n"
      R"(Context JSON: {"frontmostAppName":"Editor","frontmostBundleId":"com.example.editor",)"
      R"("currentWorkingDirectory":"/home/u","selectedText":null})";
  // The prompt, with the transcript and the context, comes on standard input: "-" stands for it.
  EXPECT_EQ(run["prompt"], prompt);
  EXPECT_EQ(run["promptFrom"], "stdin");
  const std::string schema_file = run["argv"][8].get<std::string>();
  const std::string result_file = run["argv"][10].get<std::string>();
  EXPECT_EQ(run["argv"], (Json{options().program, "exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox",
                               "read-only", "--output-schema", schema_file, "--output-last-message", result_file, "-"}));
  EXPECT_EQ(run["codexHome"], (dir_.path() / "codex-home").string());
  EXPECT_EQ(run["sandbox"], "read-only");

  // One private folder of the run holds both files, named with the same UUID.
  const std::filesystem::path schema(schema_file);
  const std::filesystem::path result(result_file);
  EXPECT_EQ(schema.parent_path(), result.parent_path());
  EXPECT_EQ(schema.parent_path().parent_path(), temp_parent());
  const std::string uuid = schema.filename().string().substr(std::string("orvix-agent-schema-").size(), 36);
  EXPECT_EQ(schema.filename(), "orvix-agent-schema-" + uuid + ".json");
  EXPECT_EQ(result.filename(), "orvix-agent-result-" + uuid + ".json");
  EXPECT_EQ(run["folderMode"], 0700);
  EXPECT_EQ(run["schemaMode"], 0600);
  EXPECT_TRUE(temp_parent_is_empty());

  EXPECT_EQ(run["schema"], Json::parse(R"({
    "additionalProperties": false,
    "properties": {
      "actions": {"items": {"additionalProperties": false, "properties": {
          "app": {"type": "string"}, "command": {"type": "string"}, "content": {"type": "string"},
          "from": {"type": "string"}, "id": {"type": "string"}, "path": {"type": "string"},
          "pid": {"type": "integer"}, "text": {"type": "string"}, "to": {"type": "string"},
          "type": {"type": "string"}},
        "required": ["type"], "type": "object"}, "type": "array"},
      "summary": {"type": "string"}},
    "required": ["summary", "actions"],
    "type": "object"})"));
}

TEST_F(PlannerTest, TheSchemaFileIsPrettyWithSortedKeys) {
  const std::string text = base::to_pretty_json(planner_output_schema());
  EXPECT_TRUE(text.starts_with("{\n  \"additionalProperties\": false,\n  \"properties\": {\n    \"actions\": {\n"))
      << text;
  EXPECT_TRUE(text.ends_with("  \"required\": [\n    \"summary\",\n    \"actions\"\n  ],\n  \"type\": \"object\"\n}"))
      << text;
}

TEST_F(PlannerTest, ThePromptNamesTheAllowedTypesAndKeepsTheTranscriptAsItIs) {
  const std::string base_only = planner_prompt("a \"quoted\" {request}\nover two lines", AgentContext{}, false);
  EXPECT_EQ(base_only,
            "You are a macOS assistant action planner. Return JSON only.\n"
            "Allowed action types: open_app, open_path, switch_app, type_text.\n"
            "If request is ambiguous, return empty actions.\n"
            "Transcript: a \"quoted\" {request}\nover two lines\n"
            R"(Context JSON: {"frontmostAppName":null,"frontmostBundleId":null,"currentWorkingDirectory":null,)"
            R"("selectedText":null})");
}

TEST_F(PlannerTest, AnEmptyPlanIsASuccess) {
  scenario(Json{{"plan", {{"summary", "Unclear"}, {"actions", Json::array()}}}});
  auto planned = plan("hmm", AgentContext{}, false);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(*planned, (AgentPlan{"Unclear", {}}));
  EXPECT_TRUE(runs().at(0)["prompt"].get<std::string>().find("Allowed action types: open_app, open_path, switch_app, "
                                                              "type_text.\n") != std::string::npos);
}

struct FailureCase {
  const char* name;
  const char* scenario;  // JSON
  const char* error;
};

class PlannerFailure : public PlannerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlannerFailure, IsTheReplyAndLeavesNoFile) {
  scenario(Json::parse(GetParam().scenario));
  auto planned = plan("do it");
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), GetParam().error);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_TRUE(temp_parent_is_empty());
}

INSTANTIATE_TEST_SUITE_P(
    Agent, PlannerFailure,
    ::testing::Values(
        FailureCase{"ErrorOutput", R"({"execExit": 1, "execStderr": "  Not signed in\n", "execStdout": "x"})",
                    "Not signed in"},
        FailureCase{"OnlyEventLines", R"({"execExit": 2, "execStdout": "{\"type\":\"turn.started\"}\n{\"type\":\"error\"}\n"})",
                    "{\"type\":\"turn.started\"}\n{\"type\":\"error\"}"},
        FailureCase{"Silent", R"({"execExit": 3})", "Codex planner failed"},
        FailureCase{"NoResultFile", R"({"execNoResult": true})",
                    "Failed to read planner output: No such file or directory (os error 2)"},
        FailureCase{"Prose", R"({"plan": "Sure! I will open Notes."})",
                    "Invalid planner output: unexpected character at line 1 column 1"},
        FailureCase{"CodeFence", R"({"plan": "```json\n{\"summary\": \"s\", \"actions\": []}\n```"})",
                    "Invalid planner output: unexpected character at line 1 column 1"},
        FailureCase{"NotAPlan", R"({"plan": {"summary": "s", "actions": [{"type": "switch_app", "pid": 3.5}]}})",
                    "Invalid planner output: invalid type: floating point `3.5`, expected i32 at line 1 column 25"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(PlannerTest, AToolThatCannotStartLeavesNoSchemaFile) {
  PlannerOptions missing = options();
  missing.program = "orvix-no-such-codex";
  auto planned = plan("do it", AgentContext{}, true, missing);
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), "Failed to execute Codex planner: No such file or directory (os error 2)");
  EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(PlannerTest, ARunPastItsTimeLimitIsStopped) {
  scenario(Json{{"execSleep", 60}});
  PlannerOptions quick = options();
  quick.time_limit = 1s;
  auto planned = plan("do it", AgentContext{}, true, quick);
  ASSERT_FALSE(planned);
  EXPECT_EQ(planned.error(), "Codex planner did not finish in time (1 s)");
  EXPECT_TRUE(temp_parent_is_empty());
}

TEST_F(PlannerTest, AFolderThatCannotBeMadeIsASchemaFailure) {
  PlannerOptions nowhere = options();
  nowhere.temp_parent = dir_.path() / "missing" / "tmp";
  auto planned = plan("do it", AgentContext{}, true, nowhere);
  ASSERT_FALSE(planned);
  EXPECT_TRUE(planned.error().starts_with("Failed to write schema file: ")) << planned.error();
  EXPECT_TRUE(runs().empty());
}

TEST_F(PlannerTest, TheDefaultsAreTheAssistantsProgramAndHome) {
  ScopedEnv binary("ORVIX_CODEX_BINARY", "/opt/codex/bin/codex");
  ScopedEnv home("ORVIX_CODEX_HOME", "/home/u/.codex-orvix");
  const PlannerOptions defaults = default_planner_options();
  EXPECT_EQ(defaults.program, "/opt/codex/bin/codex");
  EXPECT_EQ(defaults.codex_home, "/home/u/.codex-orvix");
  EXPECT_EQ(defaults.temp_parent, std::filesystem::temp_directory_path());
  EXPECT_EQ(defaults.time_limit, kPlannerTimeLimit);
}

}  // namespace
}  // namespace orvix::core::agent
