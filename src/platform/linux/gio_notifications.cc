#include "platform/linux/gio_notifications.h"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/gtk_tray.h"

namespace orvix::platform {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";

// The session bus, when one can be reached without launching one.
GDBusConnection* session_bus() {
  if (!session_bus_available()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  return bus;
}

// A method of the service: its reply, or the bus's error text.
std::expected<GVariant*, std::string> call(const char* method, GVariant* parameters, const GVariantType* reply_type,
                                           std::chrono::milliseconds limit) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(std::string("no session bus"));
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kNotificationsName, kPath, kNotificationsName, method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()),
                                                nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(std::move(why));
  }
  return reply;
}

}  // namespace

GioNotifications::GioNotifications(std::string app_name, std::chrono::milliseconds call_limit)
    : app_name_(std::move(app_name)), call_limit_(call_limit) {}

NotificationPermission GioNotifications::permission_state() {
  // The service's own description: any answer at all means it is there (or was started for it).
  auto reply = call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"), call_limit_);
  if (!reply) return NotificationPermission::denied;
  g_variant_unref(*reply);
  return NotificationPermission::granted;
}

NotificationPermission GioNotifications::request_permission() { return permission_state(); }

std::expected<void, std::string> GioNotifications::notify(const std::string& title, const std::string& body) {
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(),
                                       nullptr, nullptr, -1);
  auto reply = call("Notify", parameters, G_VARIANT_TYPE("(u)"), call_limit_);
  if (!reply) return std::unexpected("The desktop's notification service did not take the notification: " + reply.error());
  g_variant_unref(*reply);
  return {};
}

}  // namespace orvix::platform
