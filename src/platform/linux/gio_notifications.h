// Notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Such a desktop has no permission to ask the user for: it is
// granted exactly while the service answers, and denied where there is no bus or no service.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/notification.h"

// GLib's types, kept out of this header.
struct _GDBusConnection;
struct _GVariant;
struct _GVariantType;

namespace orvix::platform {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";

// The text with "&", "<" and ">" written as entities, for a service that reads notifications as
// markup: what a caller means as text is then shown as text.
std::string notification_markup_escaped(std::string_view text);

class GioNotifications final : public NotificationPlugin {
 public:
  // `app_name`: the sender's name the service shows.
  explicit GioNotifications(std::string app_name, std::chrono::milliseconds call_limit = std::chrono::seconds(3));
  ~GioNotifications() override;
  GioNotifications(const GioNotifications&) = delete;
  GioNotifications& operator=(const GioNotifications&) = delete;

  // Every call asks the bus (off the main thread: a slow service holds the caller).
  NotificationPermission permission_state() override;
  NotificationPermission request_permission() override;
  // The title and the body go as text: escaped when the service says it reads markup ("body-markup"
  // among its capabilities), and when it does not say what it reads.
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;

 private:
  // A method of the service: its reply (to unref), or why there is none.
  std::expected<_GVariant*, std::string> call(const char* method, _GVariant* parameters,
                                              const _GVariantType* reply_type);
  bool reads_markup();

  std::string app_name_;
  std::chrono::milliseconds call_limit_;
  // A connection of its own to the session bus, made again when it closes: the process-wide one
  // ends the process when its bus goes.
  std::mutex mutex_;
  _GDBusConnection* bus_ = nullptr;
};

}  // namespace orvix::platform
