// The screen of a test's X display read straight from the server: a window found by its name,
// where it is while it is on the screen, the screen's pixels there, the window manager's lists,
// and a watch that keeps the richest frame of a window shown only for a moment. Only for test
// programs built with X11.
#pragma once

// Before X11's headers, whose macros (None, Status) would break what it includes.
#include "support/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvix::testing {

// A window the test looks at may go at any moment: between the tree's listing and the look at it,
// or between the look at where it is and the read of its pixels. Xlib's own handler would end the
// test program for that; with this one such a call just fails, and every other error goes to the
// handler that was there before.
namespace x11_errors {
inline XErrorHandler& earlier() {
  static XErrorHandler handler = nullptr;
  return handler;
}
inline int ignore_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
  return earlier() != nullptr ? earlier()(display, error) : 0;
}
// Once for the program.
inline void install() {
  static const bool installed = [] {
    earlier() = XSetErrorHandler(ignore_vanished_windows);
    return true;
  }();
  (void)installed;
}
}  // namespace x11_errors

class X11Screen {
 public:
  explicit X11Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) { x11_errors::install(); }
  ~X11Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  bool ok() const { return display_ != nullptr; }
  Window root() const { return DefaultRootWindow(display_); }

  // The screen's width and height in pixels.
  std::pair<int, int> size() const {
    return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
  }

  // The first window named so, anywhere in the tree; 0 when none is.
  Window find(const std::string& name) { return find_below(root(), name); }

  // Where the window is on the screen (x, y, width, height) while it is mapped, shows something
  // (it is not cut to nothing) and is wholly on it.
  std::optional<std::array<int, 4>> on_screen(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    if (cut_to_nothing(window)) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child) == 0) return std::nullopt;
    const auto [width, height] = size();
    if (x < 0 || y < 0 || x + attributes.width > width || y + attributes.height > height) return std::nullopt;
    return std::array<int, 4>{x, y, attributes.width, attributes.height};
  }

  // Whether the window's bounding shape holds nothing of it (an unshaped window holds all of it).
  bool cut_to_nothing(Window window) {
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display_, &event_base, &error_base)) return false;
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count == 0;
  }

  // The screen's pixels there, 0xRRGGBB, row by row.
  std::vector<uint32_t> pixels(const std::array<int, 4>& area) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(display_, root(), area[0], area[1], static_cast<unsigned>(area[2]),
                              static_cast<unsigned>(area[3]), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < area[3]; ++y) {
      for (int x = 0; x < area[2]; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return out;
  }

  // The window's name (WM_NAME); empty when it has none.
  std::string name_of(Window window) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) out = name;
    if (name != nullptr) XFree(name);
    return out;
  }

  // The desktop's own colour, which a test can then tell from a window's black: the root's
  // background, and the desktop picture a compositing manager draws instead (a pixmap of that
  // colour named on the root, as desktop tools name theirs). The pixmap lives as long as this.
  void paint_desktop(unsigned long rgb) {
    if (desktop_picture_ == 0) {
      desktop_picture_ = XCreatePixmap(display_, root(), 1, 1, DefaultDepth(display_, DefaultScreen(display_)));
    }
    GC gc = XCreateGC(display_, desktop_picture_, 0, nullptr);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, desktop_picture_, gc, 0, 0, 1, 1);
    XFreeGC(display_, gc);
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
      XChangeProperty(display_, root(), XInternAtom(display_, name, False), XA_PIXMAP, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&desktop_picture_), 1);
    }
    XSetWindowBackgroundPixmap(display_, root(), desktop_picture_);
    XClearWindow(display_, root());
    XSync(display_, False);
  }

  // The names of the windows the window manager manages (its _NET_CLIENT_LIST).
  std::vector<std::string> managed_names() {
    std::vector<std::string> names;
    for (Window window : root_windows("_NET_CLIENT_LIST")) names.push_back(name_of(window));
    return names;
  }

  // The window manager's close of the window, asked for as a taskbar asks for it; the window
  // manager then sends the window WM_DELETE_WINDOW.
  bool close_through_window_manager(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or taskbar
    const Status sent = XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
    return sent != 0;
  }

  // Whether a window manager says it runs (_NET_SUPPORTING_WM_CHECK on the root).
  bool window_manager_running() { return root_windows("_NET_SUPPORTING_WM_CHECK").size() == 1; }

  // Whether a compositing manager holds the screen (its _NET_WM_CM_S selection).
  bool composited() {
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False)) != 0;
  }

 protected:
  Display* display() const { return display_; }

 private:
  // The windows a property of the root lists; none when it is not there.
  std::vector<Window> root_windows(const char* property) {
    std::vector<Window> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, property, False);
    if (XGetWindowProperty(display_, root(), atom, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      const auto* windows = reinterpret_cast<const Window*>(data);
      out.assign(windows, windows + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  Window find_below(Window parent, const std::string& name) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, parent, &root_return, &parent_return, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      if (name_of(children[i]) == name) found = children[i];
    }
    for (unsigned int i = 0; i < count && found == 0; ++i) found = find_below(children[i], name);
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
  Pixmap desktop_picture_ = 0;
};

// A frame of a window on the screen: where it was (x, y, width, height) and its pixels.
struct ScreenFrame {
  std::array<int, 4> area{};
  std::vector<uint32_t> pixels;
};

inline size_t distinct_colours(const std::vector<uint32_t>& pixels) {
  return std::set<uint32_t>(pixels.begin(), pixels.end()).size();
}

// The pixels as a PNG for a person to look at (through a PPM that ImageMagick turns over).
inline void save_png(const std::vector<uint32_t>& pixels, int width, int height, const std::filesystem::path& png,
                     const DesktopSession& desktop) {
  std::error_code ignored;
  std::filesystem::create_directories(png.parent_path(), ignored);
  const std::filesystem::path ppm = std::filesystem::path(png).replace_extension(".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t p : pixels) {
      const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>((p >> 8) & 0xff), static_cast<char>(p & 0xff)};
      out.write(rgb, 3);
    }
  }
  (void)desktop.run({"convert", ppm.string(), png.string()});
  std::filesystem::remove(ppm, ignored);
}

// Watches, on a thread of its own, the window of this name while it is on the screen, and keeps
// the frame with the most colours among those `counts` takes. A window up for a moment only (an
// error's HUD) is seen however late the test's own look would come on a busy machine, and a
// frame taken before its page drew it does not stand for the window.
class RichestFrameWatch {
 public:
  RichestFrameWatch(const std::string& display, std::string name, std::function<bool(const ScreenFrame&)> counts)
      : screen_(display), name_(std::move(name)), counts_(std::move(counts)) {
    if (!screen_.ok()) return;
    thread_ = std::thread([this] { watch(); });
  }
  ~RichestFrameWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  RichestFrameWatch(const RichestFrameWatch&) = delete;
  RichestFrameWatch& operator=(const RichestFrameWatch&) = delete;

  bool ok() const { return screen_.ok(); }
  // The richest frame so far and its number of distinct colours (0 before any).
  std::pair<ScreenFrame, size_t> richest() const {
    std::lock_guard hold(mutex_);
    return {richest_, colours_};
  }

 private:
  void watch() {
    Window window = 0;
    while (!stop_) {
      if (window == 0) window = screen_.find(name_);
      if (auto area = window != 0 ? screen_.on_screen(window) : std::nullopt) {
        ScreenFrame frame{*area, screen_.pixels(*area)};
        if (counts_(frame)) {
          const size_t colours = distinct_colours(frame.pixels);
          std::lock_guard hold(mutex_);
          if (colours > colours_) {
            richest_ = std::move(frame);
            colours_ = colours;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  X11Screen screen_;
  const std::string name_;
  const std::function<bool(const ScreenFrame&)> counts_;
  mutable std::mutex mutex_;
  ScreenFrame richest_;
  size_t colours_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvix::testing
