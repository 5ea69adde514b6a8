// The agent-gateway verification result the controller keeps with the time it was taken.
//
// The gateway checks are not built yet; the status is carried as the JSON value they report.
#pragma once

#include "base/json_text.h"
#include "base/time.h"

namespace orvix::core::controller {

struct OpenClawVerificationStatus {
  base::Json value = base::Json::object();
  bool operator==(const OpenClawVerificationStatus&) const = default;
};

struct OpenClawStatusRecord {
  OpenClawVerificationStatus status;
  base::SystemTime checked_at;
};

}  // namespace orvix::core::controller
