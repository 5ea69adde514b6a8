// Notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Such a desktop has no permission to ask the user for: it is
// granted exactly while the service answers, and denied where there is no bus or no service.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/notification.h"

namespace orvix::platform {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

class GioNotifications final : public NotificationPlugin {
 public:
  // `app_name`: the sender's name the service shows.
  explicit GioNotifications(std::string app_name, std::chrono::milliseconds call_limit = std::chrono::seconds(3));

  // Every call asks the bus (off the main thread: a slow service holds the caller).
  NotificationPermission permission_state() override;
  NotificationPermission request_permission() override;
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;

 private:
  std::string app_name_;
  std::chrono::milliseconds call_limit_;
};

}  // namespace orvix::platform
