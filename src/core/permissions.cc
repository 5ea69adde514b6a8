#include "core/permissions.h"

#include <algorithm>
#include <memory>

#include "base/channel.h"

namespace orvix::core {

namespace {

using platform::Permission;

PermissionState granted_or_denied(bool granted) {
  return granted ? PermissionState::authorized : PermissionState::denied;
}

// Issues the request; the answer, when one comes, goes to the channel. Runs on the main thread.
void issue_request(const platform::Platform& app, PermissionKind kind,
                   const std::shared_ptr<base::Channel<bool>>& answered) {
  if (kind == PermissionKind::Accessibility) {
    if (!app.accessibility) return;
    const bool trusted = app.accessibility->is_trusted() || app.accessibility->request_trust();
    answered->send(trusted);
    return;
  }
  if (!app.permissions) return;
  app.permissions->request(to_platform(kind), [answered](bool granted) { answered->send(granted); });
}

}  // namespace

std::optional<PermissionKind> permission_kind_from_str(std::string_view text) {
  if (text == "microphone") return PermissionKind::Microphone;
  if (text == "accessibility") return PermissionKind::Accessibility;
  if (text == "inputMonitoring") return PermissionKind::InputMonitoring;
  return std::nullopt;
}

std::string_view as_str(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Accessibility: return "accessibility";
    case PermissionKind::InputMonitoring: return "inputMonitoring";
  }
  return "microphone";
}

platform::Permission to_platform(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return Permission::microphone;
    case PermissionKind::Accessibility: return Permission::accessibility;
    case PermissionKind::InputMonitoring: return Permission::input_monitoring;
  }
  return Permission::microphone;
}

std::string_view permission_state_label(PermissionState state) {
  switch (state) {
    case PermissionState::not_determined: return "notDetermined";
    case PermissionState::restricted: return "restricted";
    case PermissionState::denied: return "denied";
    case PermissionState::authorized: return "authorized";
    case PermissionState::unknown: return "unknown";
  }
  return "unknown";
}

PermissionState permission_status(const platform::Platform& app, PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: {
      if (!app.permissions) return PermissionState::unknown;
      const int value = static_cast<int>(app.permissions->status(Permission::microphone));
      return value >= 0 && value <= 3 ? static_cast<PermissionState>(value) : PermissionState::unknown;
    }
    case PermissionKind::Accessibility:
      return granted_or_denied(app.accessibility && app.accessibility->is_trusted());
    case PermissionKind::InputMonitoring:
      return granted_or_denied(app.permissions &&
                               app.permissions->status(Permission::input_monitoring) == PermissionState::authorized);
  }
  return PermissionState::unknown;
}

bool ask_for_permission(const platform::Platform& app, PermissionKind kind, PermissionState before,
                        PermissionWaits waits) {
  // The system may answer on any thread, and an undecided microphone only once the user has.
  auto answered = std::make_shared<base::Channel<bool>>();
  const auto started = std::chrono::steady_clock::now();
  bool asked = false;
  if (app.shell && app.shell->is_main_thread()) {
    issue_request(app, kind, answered);
    asked = true;
  } else if (app.shell) {
    asked = platform::run_on_main_thread_with_timeout(*app.shell, waits.prompt, [app, kind, answered] {
              issue_request(app, kind, answered);
              return true;
            }).value_or(false);
  }
  if (asked && kind == PermissionKind::Microphone && before == PermissionState::not_determined) {
    // The main thread is free meanwhile: only this caller waits for the user.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto left = std::clamp(waits.prompt - spent, std::chrono::milliseconds(0), waits.answer);
    (void)answered->recv_timeout(left);
  }
  return asked;
}

void open_settings(const platform::Platform& app, PermissionKind kind) {
  if (app.permissions) app.permissions->open_settings(to_platform(kind));
}

}  // namespace orvix::core
