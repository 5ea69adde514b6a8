// The X11 desktop's services in place of the headless ones: the key tap with typing, the
// CLIPBOARD, the workspace and window list, AT-SPI2 accessibility where built, and the desktop's
// permissions. The other services (shell, windows, tray, audio input ...) are left as they are.
#pragma once

#include <expected>
#include <string>

#include "platform/platform.h"

namespace orvix::platform {

// `display`: empty means DISPLAY. Changes nothing and fails when a service cannot be opened.
std::expected<void, std::string> install_x11_desktop(Platform& services, const std::string& display = "");

}  // namespace orvix::platform
