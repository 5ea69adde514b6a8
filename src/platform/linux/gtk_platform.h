// The desktop backends over GTK: the shell, the windows, the tray, the presence and the window
// list. Everything else a start needs comes from the other backends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_module.h"
#include "platform/linux/gtk_dock.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/gtk_window_list.h"
#include "platform/linux/gtk_windows.h"

namespace orvix::platform {

struct GtkBackends {
  std::shared_ptr<GtkShell> shell;
  std::shared_ptr<GtkWindowHost> windows;
  std::shared_ptr<GtkTray> tray;
  std::shared_ptr<GtkDock> dock;
  std::shared_ptr<GtkWindowList> window_list;
};

// On the calling thread, which becomes the main thread. Fails when the display cannot be opened.
// The options are the desktop module's own.
std::expected<GtkBackends, std::string> make_gtk_backends(DesktopModuleOptions options);

}  // namespace orvix::platform
