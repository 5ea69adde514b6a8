// The privacy permissions of a Linux desktop. X11 and PulseAudio gate nothing per application:
// any client may read the keyboard, type and record, so every permission is authorized and a
// request is granted at once without a prompt. There is no settings pane to open.
#pragma once

#include "platform/permissions.h"

namespace orvix::platform {

class DesktopPermissions final : public Permissions {
 public:
  PermissionStatus status(Permission permission) override;
  void request(Permission permission, std::function<void(bool granted)> done) override;
  void open_settings(Permission permission) override;
};

}  // namespace orvix::platform
