// The three privacy permissions dictation needs, as the requests name them.
#pragma once

#include <optional>
#include <string_view>

#include "base/json_text.h"
#include "platform/permissions.h"

namespace orvix::core {

enum class PermissionKind { Microphone, Accessibility, InputMonitoring };

// Exactly "microphone", "accessibility" or "inputMonitoring" (case-sensitive, no trimming).
std::optional<PermissionKind> permission_kind_from_str(std::string_view text);
// "microphone", "accessibility", "inputMonitoring".
std::string_view as_str(PermissionKind kind);
platform::Permission to_platform(PermissionKind kind);
// "not_determined", "restricted", "denied", "authorized", "unknown".
std::string_view status_text(platform::PermissionStatus status);

// Opens the permission's privacy pane in the system settings.
void open_settings(platform::Permissions& permissions, PermissionKind kind);

}  // namespace orvix::core
