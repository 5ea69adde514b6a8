// The running applications of an X11 desktop, as their top-level windows tell them: the process
// id from _NET_WM_PID, the class part of WM_CLASS as the bundle id, the window's title as the name.
// The frontmost one owns the active window (_NET_ACTIVE_WINDOW, or the keyboard focus where no
// window manager keeps that). Activation asks the window manager through _NET_ACTIVE_WINDOW, or
// raises and focuses the window itself where none answers. URLs and files go to the desktop's
// own tools (xdg-open, gio trash), the file ones as the XDG workspace runs them.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_list.h"
#include "platform/workspace.h"

namespace orvix::platform {

namespace x11 {
class Connection;
}

class X11Workspace final : public Workspace {
 public:
  static std::expected<std::shared_ptr<X11Workspace>, std::string> open(const std::string& display = "");
  ~X11Workspace() override;

  std::optional<RunningApp> frontmost_app() override;
  std::optional<RunningApp> running_app(int32_t pid) override;
  std::vector<RunningApp> running_apps() override;
  bool activate(int32_t pid) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, TrashFailure> move_to_trash(const std::string& path) override;

 private:
  explicit X11Workspace(std::unique_ptr<x11::Connection> connection);
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
};

// The window list of an X11 desktop: the client windows in stacking order (frontmost first,
// desktop windows left out; docks and keep-above windows on a raised layer), the RandR monitors
// (the primary one first) and the pointer. Screen frames and the pointer count y upward from the
// bottom of the primary monitor, window bounds downward from its top.
class X11WindowList final : public WindowList {
 public:
  static std::expected<std::shared_ptr<X11WindowList>, std::string> open(const std::string& display = "");
  ~X11WindowList() override;

  std::optional<std::vector<ListedWindow>> on_screen_windows() override;
  std::optional<std::vector<DesktopRect>> screen_frames() override;
  std::optional<DesktopPoint> mouse_location() override;

 private:
  explicit X11WindowList(std::unique_ptr<x11::Connection> connection);
  std::optional<std::vector<DesktopRect>> monitors();  // y downward, primary first
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
};

}  // namespace orvix::platform
