// An in-memory window list: the windows, screens and pointer are whatever a test sets. By default
// there are no windows, one 1920×1080 screen at the origin and no pointer.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/window_list.h"

namespace orvix::platform {

class HeadlessWindowList final : public WindowList {
 public:
  HeadlessWindowList();

  std::optional<std::vector<ListedWindow>> on_screen_windows() override;
  std::optional<std::vector<DesktopRect>> screen_frames() override;
  std::optional<DesktopPoint> mouse_location() override;

  // None: the server gives no list (or no screens, or no pointer).
  void set_windows(std::optional<std::vector<ListedWindow>> windows);
  void set_screens(std::optional<std::vector<DesktopRect>> screens);
  void set_mouse_location(std::optional<DesktopPoint> point);
  int queries() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<ListedWindow>> windows_;
  std::optional<std::vector<DesktopRect>> screens_;
  std::optional<DesktopPoint> mouse_;
  int queries_ = 0;
};

}  // namespace orvix::platform
