#include "platform/linux/gtk_platform.h"

#include <gio/gio.h>

#include <utility>

namespace orvix::platform {

namespace {

using LogLine = std::function<void(std::string)>;

void on_session_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  const LogLine& log = *static_cast<LogLine*>(data);
  if (log) {
    log("the session bus has gone: the accessibility bus (whether the focused element takes text), desktop "
        "notifications and a StatusNotifierItem tray icon went with it until Orvix starts again; dictation goes on");
  }
}

// GDBus ends the process when the session bus goes away under it (it sends itself SIGTERM, which
// the app takes for a quit), and the shared connection is made with that set by whoever asks
// first: the tray, notifications. Dictation needs no bus, so the connection is made here, before
// any of them, to stay, and its loss is logged once. Only a bus that is there is asked for: an
// "autolaunch:" address would start one.
void outlive_session_bus(LogLine log) {
  if (!session_bus_available()) return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect_data(bus, "closed", G_CALLBACK(on_session_bus_closed), new LogLine(std::move(log)),
                        [](gpointer data, GClosure*) { delete static_cast<LogLine*>(data); }, GConnectFlags{});
  // The shared connection lives as long as the process: this reference is never given back.
}

}  // namespace

std::expected<GtkBackends, std::string> make_gtk_backends(DesktopModuleOptions options) {
  outlive_session_bus(options.log);
  auto shell = GtkShell::create();
  if (!shell) return std::unexpected(shell.error());
  GtkBackends backends;
  backends.shell = *shell;
  GtkWindowHostOptions host;
  host.shell = backends.shell;
  host.files = std::move(options.files);
  host.data_dir = std::move(options.web_data_dir);
  host.app_version = std::move(options.app_version);
  host.log = options.log;
  host.notice_window_label = options.main_window_label;
  // The main window lives in the tray most of the day; the HUD's page stays made.
  host.release_hidden_pages = {options.main_window_label};
  host.notice = std::move(options.main_window_notice);
  backends.windows = GtkWindowHost::create(std::move(host));
  backends.tray = std::make_shared<GtkTray>(
      GtkTrayOptions{backends.shell, std::move(options.tray_icon_dir), session_bus_available()});
  backends.dock = std::make_shared<GtkDock>(backends.windows, std::move(options.main_window_label));
  backends.window_list = std::make_shared<GtkWindowList>(backends.shell);
  return backends;
}

}  // namespace orvix::platform
