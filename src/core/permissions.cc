#include "core/permissions.h"

namespace orvix::core {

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
    case PermissionKind::Microphone: return platform::Permission::microphone;
    case PermissionKind::Accessibility: return platform::Permission::accessibility;
    case PermissionKind::InputMonitoring: return platform::Permission::input_monitoring;
  }
  return platform::Permission::microphone;
}

std::string_view status_text(platform::PermissionStatus status) {
  switch (status) {
    case platform::PermissionStatus::not_determined: return "not_determined";
    case platform::PermissionStatus::restricted: return "restricted";
    case platform::PermissionStatus::denied: return "denied";
    case platform::PermissionStatus::authorized: return "authorized";
    case platform::PermissionStatus::unknown: return "unknown";
  }
  return "unknown";
}

void open_settings(platform::Permissions& permissions, PermissionKind kind) { permissions.open_settings(to_platform(kind)); }

}  // namespace orvix::core
