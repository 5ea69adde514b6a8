// The coding assistant's connection state as the UI shows it and the voice agent checks it.
#pragma once

#include <optional>
#include <string>

#include "base/json_text.h"

namespace orvix::core {

struct AgentLoginStatus {
  bool cli_available = false;  // the program could be run (app server or version query)
  bool connected = false;      // the app server reports a signed-in account
  std::optional<std::string> auth_provider;  // only when connected
  std::string status_text;
  std::optional<std::string> cli_version;  // only in the fallback status
  std::optional<std::string> auth_url;     // only when a sign-in has just started
  bool operator==(const AgentLoginStatus&) const = default;
};

// {"authProvider", "authUrl", "cliAvailable", "cliVersion", "connected", "statusText"}; an empty
// optional field is left out, never written as null.
base::Json to_json_value(const AgentLoginStatus& status);

}  // namespace orvix::core
