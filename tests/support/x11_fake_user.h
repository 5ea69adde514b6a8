// A client of its own that presses keys and moves the pointer of an X display through XTest, as
// a user at the keyboard would. Only for test programs built with X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace orvix::testing {

class FakeUser {
 public:
  explicit FakeUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~FakeUser() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  FakeUser(const FakeUser&) = delete;
  FakeUser& operator=(const FakeUser&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned int code(KeySym sym) { return XKeysymToKeycode(display_, sym); }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, code(sym), down ? True : False, 0);
    XSync(display_, False);
  }
  // Presses the held keys in order, then the key, and lets go of all of them the other way round.
  void press(std::initializer_list<KeySym> held, KeySym sym) {
    for (KeySym h : held) key(h, true);
    key(sym, true);
  }
  void release(std::initializer_list<KeySym> held, KeySym sym) {
    key(sym, false);
    for (auto it = std::rbegin(held); it != std::rend(held); ++it) key(*it, false);
  }
  void tap(std::initializer_list<KeySym> held, KeySym sym) {
    press(held, sym);
    release(held, sym);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, 0, x, y, 0);
    XSync(display_, False);
  }
  std::vector<KeySym> keymap() {
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display_, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(map, map + (max - min + 1) * per);
    XFree(map);
    return out;
  }
  // Sets a text property (STRING) on the root window, as another client of the desktop would.
  void set_root_text(const char* name, const std::string& value) {
    const Atom property = XInternAtom(display_, name, False);
    XChangeProperty(display_, DefaultRootWindow(display_), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XSync(display_, False);
  }

 private:
  Display* display_;
};

}  // namespace orvix::testing
