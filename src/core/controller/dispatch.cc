// The dispatcher: one arm per UI request that the router does not serve itself.
#include <expected>
#include <string>
#include <variant>

#include "core/controller/controller.h"

namespace orvix::core::controller {

std::expected<base::Json, std::string> CoreController::dispatch(const CoreRequest& request) {
  return std::visit(
      [&](const auto&) -> std::expected<base::Json, std::string> {
        return std::unexpected(std::string("Request not available yet: ") + std::string(request.method_name()));
      },
      request.value);
}

}  // namespace orvix::core::controller
