// An XEmbed system tray of an X display, as a desktop panel keeps it: it holds the tray
// selection, tells the clients so, and docks each icon that asks: the icon's window goes into a
// window of the tray, at the tray's icon size, mapped, and is told it is embedded. It runs on a
// thread of its own, on a connection of its own, until the object goes. Only for test programs
// built with X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace orvix::testing {

class EmbeddingTray {
 public:
  explicit EmbeddingTray(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr || ::pipe(stop_) != 0) return;
    // An icon may go before its dock request is served: that error is the icon's, not the test's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(display_);
    tray_ = XCreateSimpleWindow(display_, root, 0, 0, 240, 32, 0, 0, 0x303030);
    XMapWindow(display_, tray_);
    const long horizontal = 0;
    XChangeProperty(display_, tray_, XInternAtom(display_, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(display_, selection, tray_, CurrentTime);
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(tray_);
    XSendEvent(display_, root, False, StructureNotifyMask, &manager);
    XSync(display_, False);
    ok_ = XGetSelectionOwner(display_, selection) == tray_;
    thread_ = std::thread([this] { serve(); });
  }
  ~EmbeddingTray() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  EmbeddingTray(const EmbeddingTray&) = delete;
  EmbeddingTray& operator=(const EmbeddingTray&) = delete;

  bool ok() const { return ok_; }
  // How many dock requests it has served.
  int docked() const { return docked_.load(); }

 private:
  void serve() {
    const Atom opcode = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(display_, "_XEMBED", False);
    pollfd waits[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (true) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // SYSTEM_TRAY_REQUEST_DOCK, the icon's window in data.l[2].
        if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.data.l[1] != 0) continue;
        const Window icon = static_cast<Window>(event.xclient.data.l[2]);
        XReparentWindow(display_, icon, tray_, 8 + 28 * docked_.load(), 4);
        XResizeWindow(display_, icon, 24, 24);
        XMapWindow(display_, icon);
        XEvent embedded{};
        embedded.xclient.type = ClientMessage;
        embedded.xclient.window = icon;
        embedded.xclient.message_type = xembed;
        embedded.xclient.format = 32;
        embedded.xclient.data.l[0] = CurrentTime;
        embedded.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        embedded.xclient.data.l[3] = static_cast<long>(tray_);
        XSendEvent(display_, icon, False, NoEventMask, &embedded);
        XSync(display_, False);
        ++docked_;
      }
      if (::poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents != 0) return;
    }
  }

  Display* display_;
  Window tray_ = 0;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  std::atomic<int> docked_{0};
  std::thread thread_;
};

}  // namespace orvix::testing
