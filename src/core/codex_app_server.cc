#include "core/codex_app_server.h"

namespace orvix::core {

namespace {
base::Json optional_json(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(nullptr); }
}  // namespace

base::Json to_json_value(const AgentLoginStatus& status) {
  return base::Json{{"cliAvailable", status.cli_available},     {"connected", status.connected},
                    {"authProvider", optional_json(status.auth_provider)}, {"statusText", status.status_text},
                    {"cliVersion", optional_json(status.cli_version)},     {"authUrl", optional_json(status.auth_url)}};
}

AgentLoginStatus CodexAppServer::status() {
  std::lock_guard hold(mutex_);
  AgentLoginStatus status;
  status.status_text = kCodexUnavailable;
  return status;
}

std::expected<AgentLoginStatus, std::string> CodexAppServer::start_login() {
  std::lock_guard hold(mutex_);
  return std::unexpected(std::string(kCodexUnavailable));
}

std::expected<AgentLoginStatus, std::string> CodexAppServer::logout() {
  std::lock_guard hold(mutex_);
  return std::unexpected(std::string(kCodexUnavailable));
}

}  // namespace orvix::core
