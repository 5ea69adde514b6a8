#include "platform/headless/headless_platform.h"

namespace orvix::platform {

Platform HeadlessBackends::platform() const {
  Platform handle;
  handle.shell = shell;
  handle.windows = windows;
  handle.window_list = window_list;
  handle.tray = tray;
  handle.dock = dock;
  handle.pasteboard = pasteboard;
  handle.workspace = workspace;
  handle.accessibility = accessibility;
  handle.key_tap = key_tap;
  handle.audio_input = audio_input;
  handle.permissions = permissions;
  handle.login_items = login_items;
  handle.system_info = system_info;
  handle.dialog = dialog;
  handle.notification = notification;
  handle.opener = opener;
  handle.updater = updater;
  return handle;
}

HeadlessBackends make_headless_backends() {
  HeadlessBackends backends;
  backends.shell = std::make_shared<HeadlessShell>();
  backends.windows = std::make_shared<HeadlessWindowHost>();
  backends.window_list = std::make_shared<HeadlessWindowList>();
  backends.tray = std::make_shared<HeadlessTray>();
  backends.dock = std::make_shared<HeadlessDock>();
  backends.pasteboard = std::make_shared<HeadlessPasteboard>();
  backends.workspace = std::make_shared<HeadlessWorkspace>();
  backends.permissions = std::make_shared<HeadlessPermissions>();
  backends.accessibility = std::make_shared<HeadlessAccessibility>(backends.permissions);
  backends.key_tap = std::make_shared<HeadlessKeyTap>();
  backends.audio_input = std::make_shared<HeadlessAudioInput>();
  backends.login_items = std::make_shared<HeadlessLoginItems>();
  backends.system_info = std::make_shared<HeadlessSystemInfo>();
  backends.dialog = std::make_shared<HeadlessDialog>();
  backends.notification = std::make_shared<HeadlessNotifications>();
  backends.opener = std::make_shared<HeadlessOpener>();
  backends.updater = std::make_shared<HeadlessUpdaterPlugin>();
  return backends;
}

Platform make_headless_platform() { return make_headless_backends().platform(); }

}  // namespace orvix::platform
