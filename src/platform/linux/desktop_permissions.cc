#include "platform/linux/desktop_permissions.h"

namespace orvix::platform {

PermissionStatus DesktopPermissions::status(Permission) { return PermissionStatus::authorized; }

void DesktopPermissions::request(Permission, std::function<void(bool granted)> done) {
  if (done) done(true);
}

void DesktopPermissions::open_settings(Permission) {}

}  // namespace orvix::platform
