#include "core/controller/permission_request.h"

#include <fmt/format.h>

namespace orvix::core::controller {

base::Json finish_permission_request(CoreController& controller, PermissionKind kind, PermissionState before,
                                     bool prompt_attempted) {
  const PermissionState after = permission_status(controller.app, kind);
  controller.logger.log(fmt::format("permission request: kind={} before={} after={} prompt_attempted={}", as_str(kind),
                                    permission_state_label(before), permission_state_label(after), prompt_attempted));
  return base::Json{{"after", permission_state_label(after)},
                    {"before", permission_state_label(before)},
                    {"kind", as_str(kind)},
                    {"promptAttempted", prompt_attempted}};
}

base::Json request_permission(CoreController& controller, PermissionKind kind, PermissionWaits waits) {
  const PermissionState before = permission_status(controller.app, kind);
  const bool prompt_attempted = ask_for_permission(controller.app, kind, before, waits);
  return finish_permission_request(controller, kind, before, prompt_attempted);
}

}  // namespace orvix::core::controller
