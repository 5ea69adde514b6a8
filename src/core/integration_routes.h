// The integration and agent-gateway requests as the router serves them: what they use is copied
// from the controller under its mutex, which is then released before any gateway command, speech
// synthesiser or bridge run starts, so dictation and other requests never wait for the gateway.
// The requests that change the gateway or run the built-in test are taken only from the main
// window's UI.
#pragma once

#include <expected>
#include <string>

#include "base/json_text.h"
#include "core/core_state.h"
#include "core/requests.h"

namespace orvix::core {

inline constexpr const char* kMainWindowOnly = "This action is available from the main window only.";

// Serves one request for which controller::kIntegrationRequest holds.
std::expected<base::Json, std::string> route_integration_request(CoreState& state, RequestCaller caller,
                                                                 const CoreRequest& request);

}  // namespace orvix::core
