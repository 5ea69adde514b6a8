// The desktop backends over GTK: the shell, the windows, the tray, the presence and the window
// list. Everything else a start needs comes from the other backends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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

struct GtkBackendOptions {
  PageFiles files;
  std::filesystem::path web_data_dir;   // the pages' storage
  std::filesystem::path tray_icon_dir;  // the tray icon's images
  std::string app_version;
  std::string main_window_label = "main";
  std::function<void(std::string)> log;
};

// On the calling thread, which becomes the main thread. Fails when the display cannot be opened.
std::expected<GtkBackends, std::string> make_gtk_backends(GtkBackendOptions options);

}  // namespace orvix::platform
