// The desktop shell of a start on a Linux desktop: GTK windows with WebKitGTK pages, the
// AppIndicator tray, the taskbar presence, the pointer, GTK's file chooser and the desktop's
// notification service, in place of the headless ones. They
// come from the desktop module beside the executable, loaded only by a start that wants them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/web_assets.h"
#include "platform/desktop_module.h"
#include "platform/platform.h"

namespace orvix::app::desktop_shell {

// Whether a start tries the desktop shell, from ORVIX_DESKTOP and DISPLAY: a family forced as the
// backends read it (platform::forced_desktop_choice) decides; otherwise it is tried when DISPLAY
// names a display. Whether the display then opens decides.
bool wants_desktop_shell(const char* desktop, const char* display);

// What a start learns from the desktop shell it installed.
struct Installed {
  // Whether the shell's loop ended with a request to restart.
  std::function<bool()> restart_requested;
  // Whether something on the desktop shows the tray icon (asked once, at start).
  bool tray_host = true;
};

// On the main thread, before the event loop. When this start wants the desktop shell and the
// display opens, replaces the shell, windows, tray, presence, window list, file dialogs and
// notifications in `services` and returns what the start needs of it; otherwise leaves
// `services` as they are (a desktop that cannot be used gets one standard-error line) and
// returns none.
std::optional<Installed> install(platform::Platform& services);

// The desktop module of this program: beside the running executable, never looked up on a
// library search path. None when the system cannot tell where the executable is.
std::optional<std::filesystem::path> module_path();

// Loads the module at `file` (an absolute path) and finds its entry point, or says why not.
std::expected<platform::DesktopModuleEntry, std::string> load_module(const std::filesystem::path& file);

}  // namespace orvix::app::desktop_shell
