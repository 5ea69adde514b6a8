#include "platform/linux/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <climits>
#include <cstring>
#include <set>

namespace orvix::platform::x11 {

namespace {

// The displays opened here; errors on any other display (a toolkit's own) go to the handler that
// was installed before ours.
std::mutex g_displays_mutex;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
thread_local ErrorTrap* t_trap = nullptr;

bool is_ours(Display* display) {
  std::lock_guard hold(g_displays_mutex);
  return g_displays.count(display) != 0;
}

int on_error(Display* display, XErrorEvent* error) {
  if (is_ours(display)) {
    (void)ErrorTrap::record(display, *error);
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, error) : 0;
}

// Xlib's own handler ends the process when a server goes away; on our displays it returns, so
// that the exit handler below marks the connection dead instead.
int on_io_error(Display* display) {
  if (is_ours(display)) return 0;
  return g_previous_io_handler != nullptr ? g_previous_io_handler(display) : 0;
}

void on_lost_server(Display*, void* user_data) {
  static_cast<std::atomic<bool>*>(user_data)->store(true);
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previous_handler = XSetErrorHandler(on_error);
    g_previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& name) {
  install_error_handler();
  const char* wanted = name.empty() ? nullptr : name.c_str();
  Display* display = XOpenDisplay(wanted);
  if (display == nullptr) {
    const char* shown = wanted != nullptr ? wanted : XDisplayName(nullptr);
    return std::unexpected("cannot open the X display \"" + std::string(shown != nullptr ? shown : "") + "\"");
  }
  auto dead = std::make_shared<std::atomic<bool>>(false);
  XSetIOErrorExitHandler(display, on_lost_server, dead.get());
  {
    std::lock_guard hold(g_displays_mutex);
    g_displays.insert(display);
  }
  return std::unique_ptr<Connection>(new Connection(display, std::move(dead)));
}

Connection::Connection(Display* display, std::shared_ptr<std::atomic<bool>> dead)
    : display_(display), root_(DefaultRootWindow(display)), dead_(std::move(dead)) {}

Connection::~Connection() {
  if (!dead()) XCloseDisplay(display_);
  std::lock_guard hold(g_displays_mutex);
  g_displays.erase(display_);
}

Atom Connection::atom(const char* name) {
  std::lock_guard hold(atoms_mutex_);
  auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  const Atom value = XInternAtom(display_, name, False);
  atoms_.emplace(name, value);
  return value;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) { t_trap = this; }

ErrorTrap::~ErrorTrap() { t_trap = outer_; }

std::optional<std::string> ErrorTrap::sync() {
  XSync(display_, False);
  return error_;
}

bool ErrorTrap::record(Display* display, const XErrorEvent& error) {
  for (ErrorTrap* trap = t_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ != display) continue;
    if (!trap->error_) {
      char text[256] = {0};
      XGetErrorText(display, error.error_code, text, sizeof text - 1);
      trap->error_ = std::string(text);
    }
    return true;
  }
  return false;
}

std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type, bool remove) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  const int status = XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, remove ? True : False, type,
                                        &actual_type, &format, &count, &after, &data);
  if (status != Success || actual_type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  Property out;
  out.type = actual_type;
  out.format = format;
  if (data != nullptr) {
    if (format == 8) {
      out.bytes.assign(data, data + count);
    } else if (format == 16) {
      const auto* shorts = reinterpret_cast<const short*>(data);
      out.items.assign(shorts, shorts + count);
    } else if (format == 32) {
      const auto* longs = reinterpret_cast<const long*>(data);
      out.items.assign(longs, longs + count);
    }
    XFree(data);
  }
  return out;
}

std::optional<long> read_cardinal(Connection& connection, Window window, const char* name) {
  auto property = read_property(connection.get(), window, connection.atom(name), XA_CARDINAL);
  if (!property || property->format != 32 || property->items.empty()) return std::nullopt;
  return property->items.front();
}

std::optional<Window> read_window(Connection& connection, Window window, const char* name) {
  auto property = read_property(connection.get(), window, connection.atom(name), XA_WINDOW);
  if (!property || property->format != 32 || property->items.empty()) return std::nullopt;
  return static_cast<Window>(property->items.front());
}

std::vector<Window> read_windows(Connection& connection, Window window, const char* name) {
  std::vector<Window> out;
  auto property = read_property(connection.get(), window, connection.atom(name), XA_WINDOW);
  if (!property || property->format != 32) return out;
  for (long item : property->items) out.push_back(static_cast<Window>(item));
  return out;
}

std::vector<Atom> read_atoms(Connection& connection, Window window, const char* name) {
  std::vector<Atom> out;
  auto property = read_property(connection.get(), window, connection.atom(name), XA_ATOM);
  if (!property || property->format != 32) return out;
  for (long item : property->items) out.push_back(static_cast<Atom>(item));
  return out;
}

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> read_text(Connection& connection, Window window, const char* name) {
  auto property = read_property(connection.get(), window, connection.atom(name));
  if (!property || property->format != 8) return std::nullopt;
  std::string text(property->bytes.begin(), property->bytes.end());
  if (property->type == XA_STRING) return latin1_to_utf8(text);
  if (property->type == connection.atom("UTF8_STRING")) return text;
  // COMPOUND_TEXT and the like: the plain ASCII part is all that reads the same everywhere.
  std::string ascii;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
  }
  return ascii;
}

ModifierMasks read_modifier_masks(Display* display) {
  ModifierMasks masks;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return masks;
  bool alt_seen = false;
  bool meta_seen = false;
  for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
    const unsigned int mask = 1u << modifier;
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt_seen) {
        masks.alt = mask;
        alt_seen = true;
      } else if ((sym == XK_Super_L || sym == XK_Super_R) && !meta_seen) {
        masks.meta = mask;
        meta_seen = true;
      } else if (sym == XK_Num_Lock) {
        masks.num_lock = mask;
      } else if (sym == XK_Scroll_Lock) {
        masks.scroll_lock = mask;
      }
    }
  }
  XFreeModifiermap(map);
  return masks;
}

}  // namespace orvix::platform::x11
