// The "request_permission" report: the permission's state before and after asking the system,
// and whether the request reached it.
//
// A prompt can stay open for up to two minutes. The router therefore asks without the controller
// mutex (permission_status and ask_for_permission of core/permissions.h, then
// finish_permission_request with the mutex held again), so that hotkeys, other requests and engine
// events go on meanwhile; request_permission keeps the mutex for the whole call and suits only
// callers that can afford that.
#pragma once

#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/permissions.h"

namespace orvix::core::controller {

// Reads the state after, logs "permission request: kind={} before={} after={}
// prompt_attempted={}" and returns {"after", "before", "kind", "promptAttempted"}.
base::Json finish_permission_request(CoreController& controller, PermissionKind kind, PermissionState before,
                                     bool prompt_attempted);

// Before, the request and the report in one call, with the controller mutex held throughout.
// Never fails: a time-out only makes promptAttempted false.
base::Json request_permission(CoreController& controller, PermissionKind kind, PermissionWaits waits = {});

}  // namespace orvix::core::controller
