// A client of its own that presses keys and moves the pointer of an X display through XTest, as
// a user at the keyboard would. Only for test programs built with X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace orvix::testing {

class FakeUser {
 public:
  // Where the keys come from: XTest's own keyboard device, which every XTest client shares (Orvix
  // types through it too), or the server's keyboard, the device a person types on.
  enum class Keyboard { xtest, device };

  explicit FakeUser(const std::string& display, Keyboard keyboard = Keyboard::xtest)
      : display_(XOpenDisplay(display.c_str())) {
    if (display_ != nullptr && keyboard == Keyboard::device) {
      keyboard_ = open_keyboard_device();
      if (keyboard_ == nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
      }
    }
  }
  ~FakeUser() {
    if (keyboard_ != nullptr) XCloseDevice(display_, keyboard_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  FakeUser(const FakeUser&) = delete;
  FakeUser& operator=(const FakeUser&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned int code(KeySym sym) { return XKeysymToKeycode(display_, sym); }
  void key(KeySym sym, bool down) {
    if (keyboard_ != nullptr) {
      XTestFakeDeviceKeyEvent(display_, keyboard_, code(sym), down ? True : False, nullptr, 0, 0);
    } else {
      XTestFakeKeyEvent(display_, code(sym), down ? True : False, 0);
    }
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
  // Swaps the keys of two modifiers (ShiftMapIndex .. Mod5MapIndex), as xmodmap can.
  bool swap_modifiers(int first, int second) {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return false;
    KeyCode* keys = map->modifiermap;
    std::swap_ranges(keys + first * map->max_keypermod, keys + (first + 1) * map->max_keypermod,
                     keys + second * map->max_keypermod);
    const bool done = XSetModifierMapping(display_, map) == MappingSuccess;
    XFreeModifiermap(map);
    XSync(display_, False);
    return done;
  }
  // Sets a text property (STRING) on the root window, as another client of the desktop would.
  void set_root_text(const char* name, const std::string& value) {
    const Atom property = XInternAtom(display_, name, False);
    XChangeProperty(display_, DefaultRootWindow(display_), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XSync(display_, False);
  }

 private:
  // The first keyboard attached to the core keyboard that is not one of XTest's.
  XDevice* open_keyboard_device() {
    const Atom xtest = XInternAtom(display_, "XTEST Device", True);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    XDevice* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i) {
      if (devices[i].use != XISlaveKeyboard) continue;
      if (xtest != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const bool is_xtest = XIGetProperty(display_, devices[i].deviceid, xtest, 0, 1, False, AnyPropertyType, &type,
                                            &format, &items, &after, &data) == Success &&
                              items > 0;
        if (data != nullptr) XFree(data);
        if (is_xtest) continue;
      }
      found = XOpenDevice(display_, static_cast<XID>(devices[i].deviceid));
    }
    XIFreeDeviceInfo(devices);
    return found;
  }

  Display* display_;
  XDevice* keyboard_ = nullptr;
};

}  // namespace orvix::testing
