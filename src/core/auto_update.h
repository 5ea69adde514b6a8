// The automatic update check: a thread that asks the updater once at start-up and then every
// interval, installs a newer signed version at once and records it as the pending update version,
// which the tray offers to apply with a restart. Failures are one line on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/controller/controller.h"
#include "platform/platform.h"

namespace orvix::core {

// One check with its reason ("startup" or "periodic").
using UpdateCheck =
    std::function<void(const platform::Platform& app, const controller::SharedController& controller,
                       std::string_view reason)>;

// The interval in seconds from a raw ORVIX_AUTO_UPDATE_INTERVAL_SECS value (null: unset): trimmed,
// an unsigned 64-bit decimal with at most one leading "+"; anything else gives 21600; at least 900.
uint64_t auto_update_interval_secs(const char* raw);

// One check: asks the updater for a newer version; none clears the pending version; a newer one
// not already pending is downloaded, verified and installed without the controller mutex held,
// then recorded as pending. Each failure writes "{reason} updater unavailable: {}",
// "{reason} updater check failed: {}" or "{reason} updater download/install failed: {}".
void run_auto_update_check(const platform::Platform& app, const controller::SharedController& controller,
                           std::string_view reason);

struct AutoUpdateSchedule {
  // Replaces the interval ORVIX_AUTO_UPDATE_INTERVAL_SECS gives (tests only).
  std::optional<std::chrono::milliseconds> interval;
  // Replaces run_auto_update_check (tests only).
  UpdateCheck check;
};

// With an "updater" entry in the shell's application context, starts the detached update thread:
// a "startup" check, then a "periodic" one after every interval. Nothing without the entry.
// Throws std::runtime_error("failed to spawn thread") when the thread cannot start.
void spawn_auto_update_scheduler(const platform::Platform& app, const controller::SharedController& controller,
                                 AutoUpdateSchedule schedule = {});

}  // namespace orvix::core
