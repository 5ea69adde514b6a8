#include "platform/linux/x11_workspace.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <set>

#include "platform/linux/x11_clients.h"
#include "platform/linux/x11_display.h"
#include "platform/xdg/xdg_opener.h"
#include "platform/xdg/xdg_workspace.h"

namespace orvix::platform {

namespace {

constexpr const char* kConnectionLost = "the X server connection was lost";

RunningApp running_of(const x11::Client& client) {
  return RunningApp{*client.pid, client.wm_class, client.title};
}

}  // namespace

std::expected<std::shared_ptr<X11Workspace>, std::string> X11Workspace::open(const std::string& display) {
  auto connection = x11::Connection::open(display);
  if (!connection) return std::unexpected(connection.error());
  return std::shared_ptr<X11Workspace>(new X11Workspace(std::move(*connection)));
}

X11Workspace::X11Workspace(std::unique_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}
X11Workspace::~X11Workspace() = default;

std::optional<RunningApp> X11Workspace::frontmost_app() {
  std::lock_guard hold(mutex_);
  if (connection_->dead()) return std::nullopt;
  auto active = x11::active_client(*connection_);
  if (!active) return std::nullopt;
  const x11::Client client = x11::describe(*connection_, *active);
  if (!client.pid) return std::nullopt;
  return running_of(client);
}

std::optional<RunningApp> X11Workspace::running_app(int32_t pid) {
  for (RunningApp& app : running_apps()) {
    if (app.pid == pid) return std::move(app);
  }
  return std::nullopt;
}

std::vector<RunningApp> X11Workspace::running_apps() {
  std::lock_guard hold(mutex_);
  std::vector<RunningApp> out;
  if (connection_->dead()) return out;
  std::set<int32_t> seen;
  // Frontmost first, so that an application with several windows is named by its top one.
  auto windows = x11::client_windows(*connection_);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const x11::Client client = x11::describe(*connection_, *it);
    if (!client.pid || !seen.insert(*client.pid).second) continue;
    out.push_back(running_of(client));
  }
  return out;
}

bool X11Workspace::activate(int32_t pid) {
  std::lock_guard hold(mutex_);
  if (pid <= 0 || connection_->dead()) return false;
  x11::Connection& c = *connection_;
  Display* display = c.get();
  std::optional<Window> target;
  auto windows = x11::client_windows(c);
  for (auto it = windows.rbegin(); it != windows.rend() && !target; ++it) {
    if (x11::describe(c, *it).pid == pid) target = *it;
  }
  if (!target) return false;
  x11::ErrorTrap trap(display);
  if (x11::wm_supports(c, "_NET_ACTIVE_WINDOW")) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *target;
    event.xclient.message_type = c.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager obeys rather than flashing
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(display, *target);
    XSetInputFocus(display, *target, RevertToParent, CurrentTime);
  }
  return !trap.sync().has_value();
}

std::expected<void, std::string> X11Workspace::open_url(const std::string& url) {
  return open_with_desktop(url);
}

std::expected<void, std::string> X11Workspace::reveal(const std::string& path) { return reveal_with_xdg_open(path); }

std::expected<void, TrashFailure> X11Workspace::move_to_trash(const std::string& path) { return trash_with_gio(path); }

std::expected<std::shared_ptr<X11WindowList>, std::string> X11WindowList::open(const std::string& display) {
  auto connection = x11::Connection::open(display);
  if (!connection) return std::unexpected(connection.error());
  return std::shared_ptr<X11WindowList>(new X11WindowList(std::move(*connection)));
}

X11WindowList::X11WindowList(std::unique_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}
X11WindowList::~X11WindowList() = default;

std::optional<std::vector<ListedWindow>> X11WindowList::on_screen_windows() {
  std::lock_guard hold(mutex_);
  if (connection_->dead()) return std::nullopt;
  x11::Connection& c = *connection_;
  Display* display = c.get();
  const Atom desktop = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  const Atom dock = c.atom("_NET_WM_WINDOW_TYPE_DOCK");
  const Atom above = c.atom("_NET_WM_STATE_ABOVE");
  std::vector<ListedWindow> out;
  auto windows = x11::client_windows(c);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    XWindowAttributes attributes{};
    {
      x11::ErrorTrap trap(display);
      if (XGetWindowAttributes(display, *it, &attributes) == 0 || trap.sync()) continue;
    }
    if (attributes.map_state != IsViewable) continue;
    const auto types = x11::read_atoms(c, *it, "_NET_WM_WINDOW_TYPE");
    if (std::find(types.begin(), types.end(), desktop) != types.end()) continue;
    const auto states = x11::read_atoms(c, *it, "_NET_WM_STATE");
    ListedWindow window;
    window.owner_pid = x11::describe(c, *it).pid;
    window.layer = std::find(types.begin(), types.end(), dock) != types.end()       ? 20
                   : std::find(states.begin(), states.end(), above) != states.end() ? 3
                                                                                    : 0;
    int x = 0;
    int y = 0;
    Window child = None;
    x11::ErrorTrap trap(display);
    if (XTranslateCoordinates(display, *it, c.root(), 0, 0, &x, &y, &child) && !trap.sync()) {
      window.x = x;
      window.y = y;
      window.width = attributes.width;
      window.height = attributes.height;
    }
    out.push_back(window);
  }
  return out;
}

std::optional<std::vector<DesktopRect>> X11WindowList::monitors() {
  x11::Connection& c = *connection_;
  Display* display = c.get();
  std::vector<DesktopRect> out;
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* found = XRRGetMonitors(display, c.root(), True, &count);
    if (found != nullptr) {
      for (int i = 0; i < count; ++i) {
        const DesktopRect frame{double(found[i].x), double(found[i].y), double(found[i].width), double(found[i].height)};
        if (found[i].primary) {
          out.insert(out.begin(), frame);
        } else {
          out.push_back(frame);
        }
      }
      XRRFreeMonitors(found);
    }
  }
  if (out.empty()) {
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, c.root(), &root) == 0) return std::nullopt;
    out.push_back(DesktopRect{0, 0, double(root.width), double(root.height)});
  }
  return out;
}

std::optional<std::vector<DesktopRect>> X11WindowList::screen_frames() {
  std::lock_guard hold(mutex_);
  if (connection_->dead()) return std::nullopt;
  auto frames = monitors();
  if (!frames) return std::nullopt;
  const DesktopRect primary = frames->front();
  for (DesktopRect& frame : *frames) frame.y = primary.y + primary.height - (frame.y + frame.height);
  return frames;
}

std::optional<DesktopPoint> X11WindowList::mouse_location() {
  std::lock_guard hold(mutex_);
  if (connection_->dead()) return std::nullopt;
  auto frames = monitors();
  if (!frames) return std::nullopt;
  Window root = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(connection_->get(), connection_->root(), &root, &child, &root_x, &root_y, &x, &y, &buttons)) {
    return std::nullopt;
  }
  const DesktopRect& primary = frames->front();
  return DesktopPoint{double(root_x), primary.y + primary.height - double(root_y)};
}

}  // namespace orvix::platform
