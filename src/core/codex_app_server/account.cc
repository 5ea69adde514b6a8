#include "core/codex_app_server/account.h"

#include <fmt/format.h>

#include "base/process.h"
#include "base/unicode.h"
#include "core/codex_app_server/paths.h"
#include "core/codex_app_server/session.h"

namespace orvix::core::codex_app_server {

std::string provider_text(const base::Json& account) {
  const std::optional<std::string> type = protocol::text_at(account, {"type"});
  if (!type) return "Codex";
  if (*type == "apiKey") return "API key";
  if (*type == "chatgpt") return "ChatGPT";
  return *type;
}

AgentLoginStatus connected_status(const base::Json& account, const std::optional<std::string>& model_name) {
  const std::string provider = provider_text(account);
  const std::optional<std::string> plan = protocol::text_at(account, {"planType"});
  const std::string plan_part = plan ? fmt::format(" ({})", base::ascii_upper(*plan)) : std::string();
  const std::string model_part = model_name ? fmt::format(" \u00b7 {}", *model_name) : std::string();
  AgentLoginStatus status;
  status.cli_available = true;
  status.connected = true;
  status.auth_provider = provider;
  status.status_text = fmt::format("Connected to {}{}{}", provider, plan_part, model_part);
  return status;
}

AgentLoginStatus not_signed_in_status() {
  AgentLoginStatus status;
  status.cli_available = true;
  status.status_text = kNotSignedIn;
  return status;
}

AgentLoginStatus sign_in_started_status(std::string auth_url) {
  AgentLoginStatus status;
  status.cli_available = true;
  status.status_text = kSignInStarted;
  status.auth_url = std::move(auth_url);
  return status;
}

std::string version_word(std::string_view output) {
  const std::string text = base::utf8_lossy(output);
  size_t word_start = std::string::npos;
  size_t word_end = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    if (base::is_white_space(base::next_char(text, pos))) {
      in_word = false;
      continue;
    }
    if (!in_word) word_start = at;
    in_word = true;
    word_end = pos;
  }
  return word_start == std::string::npos ? std::string() : text.substr(word_start, word_end - word_start);
}

AgentLoginStatus fallback_status(const std::string& failure, std::chrono::milliseconds limit) {
  base::ProcessSpec command;
  command.argv = {codex_binary(), "--version"};
  command.stdout_mode = base::StreamMode::kCapture;
  command.stderr_mode = base::StreamMode::kCapture;
  command.timeout = limit;
  command.max_capture_bytes = 64 * 1024;
  const auto ran = base::run_process(command);
  AgentLoginStatus status;
  if (!ran || !ran->success()) {
    status.status_text = kCliNotFound;
    return status;
  }
  status.cli_available = true;
  status.status_text = failure;
  status.cli_version = version_word(ran->stdout_text);
  return status;
}

}  // namespace orvix::core::codex_app_server
