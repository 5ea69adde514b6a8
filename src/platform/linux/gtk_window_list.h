// The desktop as GDK sees it: the screens and the pointer, in the window list's coordinates (y
// counting upward from the bottom-left corner of the primary screen, in logical pixels). The
// other applications' windows are not listed here.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "platform/window_list.h"

namespace orvix::platform {

class GtkWindowList final : public WindowList {
 public:
  explicit GtkWindowList(std::shared_ptr<Shell> shell);

  // None: not listed by this backend.
  std::optional<std::vector<ListedWindow>> on_screen_windows() override;
  // Main thread only; none elsewhere.
  std::optional<std::vector<DesktopRect>> screen_frames() override;
  std::optional<DesktopPoint> mouse_location() override;

 private:
  const std::shared_ptr<Shell> shell_;
};

}  // namespace orvix::platform
