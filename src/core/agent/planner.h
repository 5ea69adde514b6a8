// The planner: one non-interactive run of the coding assistant's command-line tool that answers
// a dictated request with an AgentPlan, constrained by a JSON schema and written to a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/agent/agent.h"

namespace orvix::core::agent {

// A planner run still going after this is stopped: the request waits for it.
inline constexpr std::chrono::milliseconds kPlannerTimeLimit{std::chrono::minutes(5)};
// A larger answer file is refused, read no further than one byte past this ("Invalid planner
// output: ..."): no plan within the limits of validation.h comes near it. Only a regular file of
// this user in the run's folder is read at all; anything else there (a FIFO, a link) gives
// "Failed to read planner output: the answer is not a regular file of this run".
inline constexpr size_t kMaxPlannerAnswerBytes = 1024 * 1024;
// A failing tool's output is quoted in the reply up to this many characters, then "…".
inline constexpr size_t kMaxPlannerErrorChars = 2000;

struct PlannerOptions {
  std::string program;                 // the tool to run
  std::filesystem::path codex_home;    // its CODEX_HOME
  std::filesystem::path temp_parent;   // where the run's private folder is made
  std::chrono::milliseconds time_limit = kPlannerTimeLimit;
};
// The tool and home of the app-server client, the system's temporary folder, kPlannerTimeLimit.
PlannerOptions default_planner_options();

// The schema of the tool's last message.
base::Json planner_output_schema();
// Five lines: the role, the allowed types (four base types, or all ten with extended actions),
// the rule for ambiguity, the transcript as it is, the context as compact JSON.
std::string planner_prompt(const std::string& transcript, const AgentContext& context, bool extended_actions);
// The tool's arguments after the program: exec mode, events as JSON lines, no repository check,
// nothing kept, a read-only sandbox, the schema and result files, and "-" for the prompt, which
// goes on standard input: on the command line, any local user could read the transcript and the
// selected text.
std::vector<std::string> planner_arguments(const std::filesystem::path& schema_file,
                                           const std::filesystem::path& result_file);

// Runs the tool once and reads its answer. The schema and result files live in a private folder
// of their own (mode 0700, files created exclusively with mode 0600) that is gone when the call
// returns. Errors: "Failed to write schema file: {}", "Failed to execute Codex planner: {}", the
// tool's trimmed standard error (else standard output, else "Codex planner failed"; cut at
// kMaxPlannerErrorChars), "Codex planner did not finish in time ({} s)", "Failed to read planner
// output: {}", "Invalid planner output: {}".
std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions);
std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions, const PlannerOptions& options);

}  // namespace orvix::core::agent
