#include "core/auto_update.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_context.h"
#include "base/unicode.h"

namespace orvix::core {

namespace {

constexpr uint64_t kDefaultUpdateIntervalSecs = 21600;
constexpr uint64_t kMinimumUpdateIntervalSecs = 900;
// Past about 285 000 years the milliseconds would overflow; that long is "never" anyway.
constexpr uint64_t kLongestIntervalSecs = 9'000'000'000'000ULL;

void report(std::string_view reason, std::string_view what, std::string_view error) {
  const std::string line = fmt::format("{} updater {}: {}\n", reason, what, error);
  std::fputs(line.c_str(), stderr);
}

}  // namespace

uint64_t auto_update_interval_secs(const char* raw) {
  uint64_t value = kDefaultUpdateIntervalSecs;
  if (raw != nullptr && base::is_valid_utf8(raw)) {
    std::string_view text = base::trim(raw);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    bool valid = !text.empty();
    uint64_t parsed = 0;
    for (char c : text) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (parsed > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        valid = false;
        break;
      }
      parsed = parsed * 10 + digit;
    }
    if (valid) value = parsed;
  }
  return std::max(value, kMinimumUpdateIntervalSecs);
}

void run_auto_update_check(const platform::Platform& app, const controller::SharedController& controller,
                           std::string_view reason) {
  if (!app.updater) {
    report(reason, "unavailable", "the updater is not configured");
    return;
  }
  auto updater = app.updater->updater();
  if (!updater) {
    report(reason, "unavailable", updater.error());
    return;
  }
  auto found = (*updater)->check();
  if (!found) {
    report(reason, "check failed", found.error());
    return;
  }
  if (!*found) {
    auto guard = controller->lock();
    if (!guard) return;
    (*guard)->clear_applied_pending_update_if_needed();
    (*guard)->set_pending_update_version(std::nullopt);
    return;
  }
  const platform::AvailableUpdate update = **found;
  {
    auto guard = controller->lock();
    // Poisoned: the comparison is skipped and the download goes ahead.
    if (guard && (*guard)->tray_state_snapshot().pending_update_version == update.version) return;
  }
  auto installed = (*updater)->download_and_install(update, [](uint64_t, std::optional<uint64_t>) {}, [] {});
  if (!installed) {
    report(reason, "download/install failed", installed.error());
    return;
  }
  auto guard = controller->lock();
  if (!guard) return;
  (*guard)->set_pending_update_version(update.version);
}

void spawn_auto_update_scheduler(const platform::Platform& app, const controller::SharedController& controller,
                                 AutoUpdateSchedule schedule) {
  const auto context = app.shell ? app.shell->state<app::ApplicationContext>() : nullptr;
  if (!context || context->plugin_config("updater") == nullptr) return;
  std::chrono::milliseconds interval;
  if (schedule.interval) {
    interval = *schedule.interval;
  } else {
    const uint64_t secs = auto_update_interval_secs(std::getenv("ORVIX_AUTO_UPDATE_INTERVAL_SECS"));
    interval = std::chrono::seconds(static_cast<int64_t>(std::min(secs, kLongestIntervalSecs)));
  }
  UpdateCheck check = schedule.check ? std::move(schedule.check) : UpdateCheck(run_auto_update_check);
  try {
    std::thread([app, controller, interval, check = std::move(check)] {
      const auto run = [&](std::string_view reason) {
        try {
          check(app, controller, reason);
        } catch (const std::exception& error) {
          // One failed check must not end the schedule.
          report(reason, "check failed", error.what());
        } catch (...) {
          report(reason, "check failed", "unknown failure");
        }
      };
      run("startup");
      for (;;) {
        std::this_thread::sleep_for(interval);
        run("periodic");
      }
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

}  // namespace orvix::core
