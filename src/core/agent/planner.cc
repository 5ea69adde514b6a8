#include "core/agent/planner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/process.h"
#include "base/temp_dir.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "base/uuid.h"
#include "core/codex_app_server/paths.h"

namespace orvix::core::agent {

namespace {

using base::Json;

constexpr const char* kBaseTypes = "open_app, open_path, switch_app, type_text";
constexpr const char* kAllTypes =
    "open_app, open_path, switch_app, type_text, create_file, create_folder, rename_path, move_path, delete_path, "
    "menu_command";

// A new file only: an existing name (a link planted there included) is refused.
std::expected<void, std::string> write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::os_error_text(errno));
  const bool written = base::write_all_fd(fd, bytes);
  const int write_error = errno;
  ::close(fd);
  if (!written) return std::unexpected(base::os_error_text(write_error));
  return {};
}

std::string trimmed_lossy(const std::string& bytes) { return std::string(base::trim(base::utf8_lossy(bytes))); }

// A tool that fails may print megabytes of events; the reply quotes the start.
std::string quoted_failure(std::string text) {
  if (base::char_count(text) <= kMaxPlannerErrorChars) return text;
  return base::take_chars(text, kMaxPlannerErrorChars) + "\u2026";
}

enum class AnswerProblem { unreadable, not_own_file, too_large };
struct AnswerFailure {
  AnswerProblem problem;
  int error = 0;  // unreadable
};

// The tool's answer in the run's folder: a regular file of this user only (a FIFO would block
// or stream without end, a link could lead to /dev/zero or anywhere else), read no further than
// one byte past the limit.
std::expected<std::string, AnswerFailure> read_answer(int folder_fd, const std::string& name) {
  const base::UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return std::unexpected(AnswerFailure{AnswerProblem::not_own_file});
    return std::unexpected(AnswerFailure{AnswerProblem::unreadable, errno});
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(AnswerFailure{AnswerProblem::unreadable, errno});
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(AnswerFailure{AnswerProblem::not_own_file});
  }
  auto text = base::read_regular_fd(file.get(), kMaxPlannerAnswerBytes);
  if (text) return std::move(*text);
  if (text.error().kind == base::ReadFailure::Kind::kTooLarge) {
    return std::unexpected(AnswerFailure{AnswerProblem::too_large});
  }
  return std::unexpected(AnswerFailure{AnswerProblem::unreadable, text.error().error});
}

std::string answer_failure_text(const AnswerFailure& failure) {
  switch (failure.problem) {
    case AnswerProblem::not_own_file:
      return "Failed to read planner output: the answer is not a regular file of this run";
    case AnswerProblem::too_large:
      return fmt::format("Invalid planner output: the answer is larger than {} bytes", kMaxPlannerAnswerBytes);
    case AnswerProblem::unreadable: break;
  }
  return fmt::format("Failed to read planner output: {}", base::os_error_text(failure.error));
}

}  // namespace

PlannerOptions default_planner_options() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  return PlannerOptions{codex_app_server::codex_binary(), codex_app_server::codex_home(), temp, kPlannerTimeLimit};
}

Json planner_output_schema() {
  const Json text{{"type", "string"}};
  Json action_properties = Json::object();
  for (const char* key : {"app", "command", "content", "from", "id", "path", "text", "to", "type"}) {
    action_properties[key] = text;
  }
  action_properties["pid"] = Json{{"type", "integer"}};
  const Json action{{"additionalProperties", false},
                    {"properties", std::move(action_properties)},
                    {"required", Json::array({"type"})},
                    {"type", "object"}};
  return Json{{"additionalProperties", false},
              {"properties", {{"actions", {{"items", action}, {"type", "array"}}}, {"summary", text}}},
              {"required", Json::array({"summary", "actions"})},
              {"type", "object"}};
}

std::string planner_prompt(const std::string& transcript, const AgentContext& context, bool extended_actions) {
  return fmt::format(
      "You are a macOS assistant action planner. Return JSON only.\n"
      "Allowed action types: {}.\n"
      "If request is ambiguous, return empty actions.\n"
      "Transcript: {}\n"
      "Context JSON: {}",
      extended_actions ? kAllTypes : kBaseTypes, transcript, to_compact_json_text(context));
}

std::vector<std::string> planner_arguments(const std::filesystem::path& schema_file,
                                           const std::filesystem::path& result_file) {
  // The planner only answers with a plan: the tool gets no right to change anything itself.
  return {"exec",          "--json",           "--skip-git-repo-check", "--ephemeral",
          "--sandbox",     "read-only",        "--output-schema",       schema_file.string(),
          "--output-last-message", result_file.string(), "-"};
}

std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions) {
  return plan_intent_with_codex(transcript, context, extended_actions, default_planner_options());
}

std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions, const PlannerOptions& options) {
  // The files sit in a folder of this run alone, so no other user can read the plan, swap the
  // schema or plant a link where the tool writes; the folder goes with everything in it.
  auto folder = base::TempFolder::create(options.temp_parent, "orvix-agent-");
  if (!folder) return std::unexpected(fmt::format("Failed to write schema file: {}", folder.error()));
  // The answer is read through this folder as it is now, whatever the tool renames meanwhile.
  const base::UniqueFd folder_fd(::open(folder->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd.valid()) {
    return std::unexpected(fmt::format("Failed to write schema file: {}", base::os_error_text(errno)));
  }
  const std::string id = base::uuid_v4();
  const std::filesystem::path schema_file = folder->path() / fmt::format("orvix-agent-schema-{}.json", id);
  const std::filesystem::path result_file = folder->path() / fmt::format("orvix-agent-result-{}.json", id);
  if (auto written = write_new_private_file(schema_file, base::to_pretty_json(planner_output_schema())); !written) {
    return std::unexpected(fmt::format("Failed to write schema file: {}", written.error()));
  }

  base::ProcessSpec command;
  command.argv.push_back(options.program);
  for (auto& argument : planner_arguments(schema_file, result_file)) command.argv.push_back(std::move(argument));
  command.env.emplace_back("CODEX_HOME", options.codex_home.string());
  command.stdin_data = planner_prompt(transcript, context, extended_actions);
  command.timeout = options.time_limit;
  command.max_capture_bytes = 4 * 1024 * 1024;
  auto ran = base::run_process(command);
  std::error_code ignored;
  std::filesystem::remove(schema_file, ignored);
  if (!ran) return std::unexpected(fmt::format("Failed to execute Codex planner: {}", ran.error().text()));
  if (ran->timed_out) {
    return std::unexpected(fmt::format("Codex planner did not finish in time ({} s)",
                                       std::chrono::duration_cast<std::chrono::seconds>(options.time_limit).count()));
  }
  if (!ran->success()) {
    if (std::string text = trimmed_lossy(ran->stderr_text); !text.empty()) return std::unexpected(quoted_failure(text));
    if (std::string text = trimmed_lossy(ran->stdout_text); !text.empty()) return std::unexpected(quoted_failure(text));
    return std::unexpected(std::string("Codex planner failed"));
  }
  auto answer = read_answer(folder_fd.get(), result_file.filename().string());
  if (!answer) return std::unexpected(answer_failure_text(answer.error()));
  auto plan = agent_plan_from_text(*answer);
  if (!plan) return std::unexpected(fmt::format("Invalid planner output: {}", plan.error()));
  return plan;
}

}  // namespace orvix::core::agent
