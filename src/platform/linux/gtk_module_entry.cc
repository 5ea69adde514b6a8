// The desktop module's one entry point: the GTK backends behind the program's own interfaces.
#include <utility>

#include "platform/desktop_module.h"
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
  platform::GtkBackendOptions gtk_options;
  gtk_options.files = std::move(options->files);
  gtk_options.web_data_dir = std::move(options->web_data_dir);
  gtk_options.tray_icon_dir = std::move(options->tray_icon_dir);
  gtk_options.app_version = std::move(options->app_version);
  gtk_options.main_window_label = std::move(options->main_window_label);
  gtk_options.log = std::move(options->log);
  auto gtk = platform::make_gtk_backends(std::move(gtk_options));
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
  backends.restart_requested = [shell = gtk->shell] { return shell->restart_requested(); };
  backends.hud_panel.make = [log] { return platform::make_gtk_hud_panel(platform::GtkHudPanelOptions{log}); };
  *result = std::move(backends);
}
