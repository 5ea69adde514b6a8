#include "platform/linux/x11_desktop.h"

#include "platform/linux/desktop_permissions.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_workspace.h"
#if defined(ORVIX_HAVE_ATSPI)
#include "platform/linux/atspi_accessibility.h"
#endif

namespace orvix::platform {

std::expected<void, std::string> install_x11_desktop(Platform& services, const std::string& display) {
  auto key_tap = X11KeyTap::open(display);
  if (!key_tap) return std::unexpected(key_tap.error());
  auto pasteboard = X11Pasteboard::open(display);
  if (!pasteboard) return std::unexpected(pasteboard.error());
  auto workspace = X11Workspace::open(display);
  if (!workspace) return std::unexpected(workspace.error());
  auto window_list = X11WindowList::open(display);
  if (!window_list) return std::unexpected(window_list.error());

  services.key_tap = *key_tap;
  services.pasteboard = *pasteboard;
  services.workspace = *workspace;
  services.window_list = *window_list;
  services.permissions = std::make_shared<DesktopPermissions>();
#if defined(ORVIX_HAVE_ATSPI)
  std::weak_ptr<X11Workspace> windows = *workspace;
  services.accessibility = std::make_shared<AtspiAccessibility>([windows]() -> std::optional<int32_t> {
    auto workspace = windows.lock();
    if (!workspace) return std::nullopt;
    auto front = workspace->frontmost_app();
    if (!front) return std::nullopt;
    return front->pid;
  });
#endif
  return {};
}

}  // namespace orvix::platform
