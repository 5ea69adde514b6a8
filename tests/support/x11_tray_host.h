// Holds the XEmbed tray selection of an X display on a connection of its own, as the tray host of
// a bare session would: a set-up app then starts with its windows hidden. The selection goes with
// the connection when this ends. Only for test programs built with X11.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace orvix::testing {

class TrayHost {
 public:
  explicit TrayHost(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    const Window manager = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False), manager, CurrentTime);
    XSync(display_, False);
  }
  ~TrayHost() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_;
};

}  // namespace orvix::testing
