// The coding-assistant app-server client: at most one running app-server child process, its
// exchanges serialised behind one mutex.
//
// The protocol client is not built yet: status reports the program as unavailable, and sign-in
// and sign-out fail with kCodexUnavailable.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_text.h"

namespace orvix::core {

inline constexpr const char* kCodexUnavailable = "The coding assistant is not available yet.";

struct AgentLoginStatus {
  bool cli_available = false;
  bool connected = false;
  std::optional<std::string> auth_provider;
  std::string status_text;
  std::optional<std::string> cli_version;
  std::optional<std::string> auth_url;
  bool operator==(const AgentLoginStatus&) const = default;
};

// {"authProvider", "authUrl", "cliAvailable", "cliVersion", "connected", "statusText"}.
base::Json to_json_value(const AgentLoginStatus& status);

// Its calls are virtual so that tests can stand in a scripted coding assistant.
class CodexAppServer {
 public:
  CodexAppServer() = default;
  virtual ~CodexAppServer() = default;
  // Blocking calls; run them on the blocking pool.
  virtual AgentLoginStatus status();
  virtual std::expected<AgentLoginStatus, std::string> start_login();
  virtual std::expected<AgentLoginStatus, std::string> logout();

 private:
  std::mutex mutex_;
};

}  // namespace orvix::core
