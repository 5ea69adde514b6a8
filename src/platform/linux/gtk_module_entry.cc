// The desktop module's one entry point: the GTK backends behind the program's own interfaces.
#include <memory>
#include <string>
#include <utility>

#include "platform/desktop_module.h"
#include "platform/linux/gio_notifications.h"
#include "platform/linux/gtk_file_dialog.h"
#include "platform/linux/gtk_hud_panel.h"
#include "platform/linux/gtk_platform.h"

extern "C" __attribute__((visibility("default"))) void orvix_desktop_module_open(
    int abi, orvix::platform::DesktopModuleOptions* options, orvix::platform::DesktopModuleResult* result) {
  namespace platform = orvix::platform;
  if (abi != platform::kDesktopModuleAbi) {
    *result = std::unexpected("the desktop module was built for another version of the program");
    return;
  }
  auto log = options->log;
  const std::string app_name = options->app_name;
  auto gtk = platform::make_gtk_backends(std::move(*options));
  if (!gtk) {
    *result = std::unexpected(std::move(gtk.error()));
    return;
  }
  platform::DesktopModuleBackends backends;
  backends.shell = gtk->shell;
  backends.windows = gtk->windows;
  backends.tray = gtk->tray;
  backends.dock = gtk->dock;
  backends.window_list = gtk->window_list;
  std::weak_ptr<platform::GtkWindowHost> windows = gtk->windows;
  backends.dialog = std::make_shared<platform::GtkFileDialog>(
      gtk->shell, [windows](const std::string& label) -> _GtkWidget* {
        auto host = windows.lock();
        return host ? host->toplevel_of(label) : nullptr;
      });
  backends.notification = std::make_shared<platform::GioNotifications>(app_name);
  backends.restart_requested = [shell = gtk->shell] { return shell->restart_requested(); };
  backends.tray_host_present = [] { return platform::tray_host_present(); };
  // The HUD's view shares the windows' storage, in a web process of its own: the main window's
  // process ends when its hidden page is let go, and the HUD's stays.
  backends.hud_panel.make = [log, windows] {
    platform::GtkHudPanelOptions panel{log, {}};
    panel.web_context = [windows]() -> _WebKitWebContext* {
      auto host = windows.lock();
      return host ? host->web_context() : nullptr;
    };
    return platform::make_gtk_hud_panel(std::move(panel));
  };
  *result = std::move(backends);
}
