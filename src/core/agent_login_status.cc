#include "core/agent_login_status.h"

namespace orvix::core {

base::Json to_json_value(const AgentLoginStatus& status) {
  base::Json out{{"cliAvailable", status.cli_available}, {"connected", status.connected},
                 {"statusText", status.status_text}};
  if (status.auth_provider) out["authProvider"] = *status.auth_provider;
  if (status.cli_version) out["cliVersion"] = *status.cli_version;
  if (status.auth_url) out["authUrl"] = *status.auth_url;
  return out;
}

}  // namespace orvix::core
