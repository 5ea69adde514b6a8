#include "platform/linux/x11_clients.h"

#include <algorithm>

namespace orvix::platform::x11 {

namespace {

bool is_client(Connection& connection, Window window) {
  return read_property(connection.get(), window, connection.atom("WM_STATE")).has_value() ||
         read_cardinal(connection, window, "_NET_WM_PID").has_value();
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  ErrorTrap trap(display);
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::optional<Window> parent_of(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  ErrorTrap trap(display);
  const bool ok = XQueryTree(display, window, &root, &parent, &children, &count) != 0;
  if (children != nullptr) XFree(children);
  if (!ok || parent == None) return std::nullopt;
  return parent;
}

bool is_viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  ErrorTrap trap(display);
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable && attributes.c_class == InputOutput;
}

}  // namespace

std::vector<Window> client_windows(Connection& connection) {
  std::vector<Window> stacking = read_windows(connection, connection.root(), "_NET_CLIENT_LIST_STACKING");
  if (!stacking.empty()) return stacking;
  std::vector<Window> out;
  for (Window child : children_of(connection.get(), connection.root())) {
    if (!is_viewable(connection.get(), child)) continue;
    out.push_back(client_of(connection, child));
  }
  return out;
}

Window client_of(Connection& connection, Window window) {
  if (is_client(connection, window)) return window;
  // A window manager's frame holds the client a level or two down.
  std::vector<Window> level = children_of(connection.get(), window);
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window child : level) {
      if (is_client(connection, child)) return child;
      auto below = children_of(connection.get(), child);
      next.insert(next.end(), below.begin(), below.end());
    }
    level = std::move(next);
  }
  return window;
}

std::optional<Window> active_client(Connection& connection) {
  if (auto active = read_window(connection, connection.root(), "_NET_ACTIVE_WINDOW"); active && *active != None) {
    return *active;
  }
  // No window manager that says: the focus window, up to its top-level window.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(connection.get(), &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == connection.root()) return std::nullopt;
  Window top = focus;
  for (int steps = 0; steps < 64; ++steps) {
    if (is_client(connection, top)) return top;
    auto parent = parent_of(connection.get(), top);
    if (!parent) return std::nullopt;  // the window is gone
    if (*parent == connection.root()) return client_of(connection, top);
    top = *parent;
  }
  return std::nullopt;
}

Client describe(Connection& connection, Window window) {
  Client client;
  client.window = window;
  if (auto pid = read_cardinal(connection, window, "_NET_WM_PID"); pid && *pid > 0 && *pid <= INT32_MAX) {
    client.pid = static_cast<int32_t>(*pid);
  }
  if (auto value = read_property(connection.get(), window, XA_WM_CLASS, XA_STRING); value && value->format == 8) {
    // "instance\0class\0"
    std::string bytes(value->bytes.begin(), value->bytes.end());
    const size_t split = bytes.find('\0');
    if (split != std::string::npos) {
      std::string name = bytes.substr(split + 1);
      if (const size_t end = name.find('\0'); end != std::string::npos) name.resize(end);
      if (!name.empty()) client.wm_class = latin1_to_utf8(name);
    }
  }
  client.title = read_text(connection, window, "_NET_WM_NAME");
  if (!client.title) client.title = read_text(connection, window, "WM_NAME");
  return client;
}

bool wm_supports(Connection& connection, const char* hint) {
  const Atom wanted = connection.atom(hint);
  const auto supported = read_atoms(connection, connection.root(), "_NET_SUPPORTED");
  return std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

}  // namespace orvix::platform::x11
