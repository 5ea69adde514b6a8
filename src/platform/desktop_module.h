// The desktop shell as a loadable module: the GTK, WebKitGTK, AppIndicator and GIO backends live in a
// shared object of their own beside the executable, so that a start without a desktop never has
// the dynamic loader map and relocate those libraries. The module takes its options and hands
// back its backends through these types only; it resolves the rest of the program's code from
// the executable that loads it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/dialog.h"
#include "platform/dock.h"
#include "platform/hud_panel.h"
#include "platform/notification.h"
#include "platform/page_files.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/window_host.h"
#include "platform/window_list.h"

namespace orvix::platform {

struct DesktopModuleOptions {
  PageFiles files;
  std::filesystem::path web_data_dir;   // the pages' storage
  std::filesystem::path tray_icon_dir;  // the tray icon's images
  std::string app_version;
  std::string app_name;  // the product's name, as the notification service shows the sender
  std::string main_window_label = "main";
  std::function<void(std::string)> log;
  // A line the main window shows above its page until it is dismissed; empty: none.
  std::string main_window_notice;
};

struct DesktopModuleBackends {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<WindowHost> windows;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<Dock> dock;
  std::shared_ptr<WindowList> window_list;
  // The desktop's file chooser and notification service.
  std::shared_ptr<DialogPlugin> dialog;
  std::shared_ptr<NotificationPlugin> notification;
  // Whether the shell's loop ended with a request to restart.
  std::function<bool()> restart_requested;
  // The native HUD panel of this desktop.
  HudPanelBackendFactory hud_panel;
  // Whether something on this desktop shows tray icons: a StatusNotifierItem watcher on the
  // session bus or an XEmbed tray manager on the display (main thread, asked now).
  std::function<bool()> tray_host_present;
};

using DesktopModuleResult = std::expected<DesktopModuleBackends, std::string>;

// Raised whenever the types above change, so that a module from another build is refused
// instead of being called with a layout it does not know.
inline constexpr int kDesktopModuleAbi = 3;
inline constexpr const char* kDesktopModuleFileName = "liborvix_gtk.so";
inline constexpr const char* kDesktopModuleEntryPoint = "orvix_desktop_module_open";

// On the calling thread, which becomes the main thread. Fills `result` with the backends, or
// with why there are none (another `abi`, a display that cannot be opened).
using DesktopModuleEntry = void (*)(int abi, DesktopModuleOptions* options, DesktopModuleResult* result);

}  // namespace orvix::platform
