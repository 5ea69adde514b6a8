// The window server's view of the desktop: the on-screen windows of every application, the
// screens and the pointer. Queries run on the main thread.
//
// Two coordinate spaces meet here, as the window server gives them: window bounds count y
// downward from the top of the primary screen; screen frames and the pointer count y upward
// from its bottom-left corner.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace orvix::platform {

// One entry of the window list. Each field is absent when the server's entry lacks it.
struct ListedWindow {
  std::optional<int32_t> owner_pid;
  std::optional<int32_t> layer;  // 0 for ordinary application windows
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;
  bool operator==(const ListedWindow&) const = default;
};

class WindowList {
 public:
  virtual ~WindowList() = default;

  // The windows on screen, frontmost first, without desktop elements (wallpaper, icons); none
  // when the server gives no list.
  virtual std::optional<std::vector<ListedWindow>> on_screen_windows() = 0;
  // Every screen's full frame, the primary one first; none when the screens cannot be read.
  virtual std::optional<std::vector<DesktopRect>> screen_frames() = 0;
  // The pointer's position; none when it cannot be read.
  virtual std::optional<DesktopPoint> mouse_location() = 0;
};

}  // namespace orvix::platform
