#include "platform/linux/gtk_platform.h"

#include <utility>

namespace orvix::platform {

std::expected<GtkBackends, std::string> make_gtk_backends(DesktopModuleOptions options) {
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
