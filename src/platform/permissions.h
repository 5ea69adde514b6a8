// The privacy permissions dictation needs: microphone, accessibility and input monitoring.
#pragma once

#include <functional>

namespace orvix::platform {

enum class Permission { microphone, accessibility, input_monitoring };

// Numbered as the system numbers the microphone authorization; any other value is unknown.
enum class PermissionStatus : int {
  not_determined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3,
  unknown = 4,
};

class Permissions {
 public:
  virtual ~Permissions() = default;

  // Never prompts. Accessibility and input monitoring are only authorized or denied.
  virtual PermissionStatus status(Permission permission) = 0;

  // Asks the system, which shows its prompt while the user has not decided. `done` is called once
  // with whether the permission is granted, on any thread; for the microphone it comes when the
  // user answers the prompt, and never when the user does not. The caller bounds its own wait.
  virtual void request(Permission permission, std::function<void(bool granted)> done) = 0;

  // Opens the system settings at the permission's privacy pane.
  virtual void open_settings(Permission permission) = 0;
};

}  // namespace orvix::platform
