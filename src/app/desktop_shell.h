// The desktop shell of a start on a Linux desktop: GTK windows with WebKitGTK pages, the
// AppIndicator tray, the taskbar presence and the pointer, in place of the headless ones. Which
// start gets it is platform::desktop_backend()'s rule.
#pragma once

#include <functional>
#include <optional>

#include "app/web_assets.h"
#include "platform/platform.h"

namespace orvix::app::desktop_shell {

// On the main thread, before the event loop. When this start is on a desktop and the display
// opens, replaces the shell, windows, tray, presence and window list in `services` and returns
// how to ask the new shell whether a restart was requested; otherwise leaves `services` as they
// are (a desktop that cannot be used gets one standard-error line) and returns none.
std::optional<std::function<bool()>> install(platform::Platform& services);

}  // namespace orvix::app::desktop_shell
