// The controller's memory of the agent gateway's health: the last verification stored, with the
// time it was taken, behind a mutex of its own (never held while a gateway command runs).
#pragma once

#include <memory>
#include <optional>

#include "base/guarded.h"
#include "base/time.h"
#include "core/integrations/openclaw_verification.h"

namespace orvix::core::controller {

using integrations::OpenClawVerificationStatus;

struct OpenClawStatusRecord {
  OpenClawVerificationStatus status;
  base::SystemTime checked_at;
  bool operator==(const OpenClawStatusRecord&) const = default;
};

// Empty until the first apply, repair or verify stores a probe; never cleared.
using OpenClawVerificationCache = std::shared_ptr<base::Guarded<std::optional<OpenClawStatusRecord>>>;

}  // namespace orvix::core::controller
