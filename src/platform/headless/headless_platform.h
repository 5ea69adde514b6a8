// The headless platform: every service in memory. Tests keep the typed backends to script them;
// the application only needs the Platform handle.
#pragma once

#include <memory>

#include "platform/headless/headless_audio_input.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_key_tap.h"
#include "platform/headless/headless_permissions.h"
#include "platform/headless/headless_plugins.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_system.h"
#include "platform/headless/headless_tray.h"
#include "platform/headless/headless_window_list.h"
#include "platform/headless/headless_windows.h"
#include "platform/platform.h"

namespace orvix::platform {

struct HeadlessBackends {
  std::shared_ptr<HeadlessShell> shell;
  std::shared_ptr<HeadlessWindowHost> windows;
  std::shared_ptr<HeadlessWindowList> window_list;
  std::shared_ptr<HeadlessTray> tray;
  std::shared_ptr<HeadlessDock> dock;
  std::shared_ptr<HeadlessPasteboard> pasteboard;
  std::shared_ptr<HeadlessWorkspace> workspace;
  std::shared_ptr<HeadlessAccessibility> accessibility;
  std::shared_ptr<HeadlessKeyTap> key_tap;
  std::shared_ptr<HeadlessAudioInput> audio_input;
  std::shared_ptr<HeadlessPermissions> permissions;
  std::shared_ptr<HeadlessLoginItems> login_items;
  std::shared_ptr<HeadlessSystemInfo> system_info;
  std::shared_ptr<HeadlessDialog> dialog;
  std::shared_ptr<HeadlessNotifications> notification;
  std::shared_ptr<HeadlessOpener> opener;
  std::shared_ptr<HeadlessUpdaterPlugin> updater;

  // The same services behind their interfaces.
  Platform platform() const;
};

// The calling thread is the shell's main thread until the loop runs elsewhere.
HeadlessBackends make_headless_backends();
Platform make_headless_platform();

}  // namespace orvix::platform
