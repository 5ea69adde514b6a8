#include "platform/linux/gio_notifications.h"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/gtk_tray.h"

namespace orvix::platform {

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

std::string notification_markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

GioNotifications::GioNotifications(std::string app_name, std::chrono::milliseconds call_limit)
    : app_name_(std::move(app_name)), call_limit_(call_limit) {}

GioNotifications::~GioNotifications() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

std::expected<GVariant*, std::string> GioNotifications::call(const char* method, GVariant* parameters,
                                                             const GVariantType* reply_type) {
  if (parameters != nullptr) g_variant_ref_sink(parameters);
  GDBusConnection* bus = nullptr;
  // Asked only of a bus that is there: a bus address of "autolaunch:" would start one.
  if (session_bus_available()) {
    std::lock_guard hold(mutex_);
    if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) g_clear_object(&bus_);
    if (bus_ == nullptr) {
      if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
      }
    }
    if (bus_ != nullptr) bus = G_DBUS_CONNECTION(g_object_ref(bus_));
  }
  if (bus == nullptr) {
    if (parameters != nullptr) g_variant_unref(parameters);
    return std::unexpected(std::string("no session bus"));
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kNotificationsName, kPath, kNotificationsName, method, parameters,
                                                reply_type, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(call_limit_.count()),
                                                nullptr, &error);
  g_object_unref(bus);
  if (parameters != nullptr) g_variant_unref(parameters);
  if (reply == nullptr) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return std::unexpected(std::move(why));
  }
  return reply;
}

NotificationPermission GioNotifications::permission_state() {
  // The service's own description: any answer at all means it is there (or was started for it).
  auto reply = call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
  if (!reply) return NotificationPermission::denied;
  g_variant_unref(*reply);
  return NotificationPermission::granted;
}

NotificationPermission GioNotifications::request_permission() { return permission_state(); }

bool GioNotifications::reads_markup() {
  auto reply = call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return true;  // not said: the reading that cannot turn text into markup
  GVariantIter* capabilities = nullptr;
  g_variant_get(*reply, "(as)", &capabilities);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (g_strcmp0(capability, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(*reply);
  return markup;
}

std::expected<void, std::string> GioNotifications::notify(const std::string& title, const std::string& body) {
  const bool markup = reads_markup();
  const std::string summary = markup ? notification_markup_escaped(title) : title;
  const std::string text = markup ? notification_markup_escaped(body) : body;
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", summary.c_str(), text.c_str(),
                                       nullptr, nullptr, -1);
  auto reply = call("Notify", parameters, G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected("The desktop's notification service did not take the notification: " + reply.error());
  g_variant_unref(*reply);
  return {};
}

}  // namespace orvix::platform
