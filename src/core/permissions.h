// The three privacy permissions dictation needs, as the requests name them: their states, asking
// the system for them and opening their settings.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace orvix::core {

enum class PermissionKind { Microphone, Accessibility, InputMonitoring };

// Exactly "microphone", "accessibility" or "inputMonitoring" (case-sensitive, no trimming).
std::optional<PermissionKind> permission_kind_from_str(std::string_view text);
// "microphone", "accessibility", "inputMonitoring".
std::string_view as_str(PermissionKind kind);
platform::Permission to_platform(PermissionKind kind);

// A permission's state in a report, numbered as the system numbers the microphone authorization.
using PermissionState = platform::PermissionStatus;
// "notDetermined", "restricted", "denied", "authorized", "unknown".
std::string_view permission_state_label(PermissionState state);

// Never prompts. The microphone as the system reports it; accessibility (trust) and input
// monitoring only authorized or denied. A missing service reads as unknown or denied.
PermissionState permission_status(const platform::Platform& app, PermissionKind kind);

struct PermissionWaits {
  // For the main thread to take the request.
  std::chrono::milliseconds prompt{std::chrono::seconds(125)};
  // For the user's answer to an undecided microphone prompt, within the wait above.
  std::chrono::milliseconds answer{std::chrono::seconds(120)};
};

// Asks the system on the main thread, which shows its prompt while the user has not decided
// (accessibility only when not trusted). Blocks the caller for up to `waits.prompt`: the caller
// must hold no lock that the rest of the application needs meanwhile. Returns whether the
// request was made in time; `before` is the state read just before.
bool ask_for_permission(const platform::Platform& app, PermissionKind kind, PermissionState before,
                        PermissionWaits waits = {});

// Opens the permission's privacy pane in the system settings.
void open_settings(const platform::Platform& app, PermissionKind kind);

}  // namespace orvix::core
