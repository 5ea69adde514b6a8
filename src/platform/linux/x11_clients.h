// The applications' top-level windows on an X11 display, as a window manager or the bare server
// shows them: the client list (or the root's mapped children without one), the active window
// (_NET_ACTIVE_WINDOW, else the window holding the keyboard focus), each window's process id
// (_NET_WM_PID), class and title. Only for the X11 sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_display.h"

namespace orvix::platform::x11 {

struct Client {
  Window window = None;
  std::optional<int32_t> pid;
  std::optional<std::string> wm_class;  // the class part of WM_CLASS ("XTerm")
  std::optional<std::string> title;     // _NET_WM_NAME, else WM_NAME
};

// The top-level client windows, bottom of the stacking order first.
std::vector<Window> client_windows(Connection& connection);
// The active top-level client, or none.
std::optional<Window> active_client(Connection& connection);
// The client window at or below `window` (the one carrying WM_STATE or a pid), walking down
// through a window manager's frames; `window` itself when none is found.
Window client_of(Connection& connection, Window window);
Client describe(Connection& connection, Window window);
// Whether the window manager says it handles the hint (listed in _NET_SUPPORTED).
bool wm_supports(Connection& connection, const char* hint);

}  // namespace orvix::platform::x11
