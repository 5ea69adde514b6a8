// The shell's notification plugin.
#pragma once

#include <expected>
#include <string>

namespace orvix::platform {

enum class NotificationPermission { granted, denied, prompt };

class NotificationPlugin {
 public:
  virtual ~NotificationPlugin() = default;

  virtual NotificationPermission permission_state() = 0;
  // Asks the user when undecided; returns the state afterwards.
  virtual NotificationPermission request_permission() = 0;
  virtual std::expected<void, std::string> notify(const std::string& title,
                                                  const std::string& body) = 0;
};

}  // namespace orvix::platform
