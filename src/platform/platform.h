// Every platform service the application uses, in one cheap-to-copy handle. Core code receives
// this (or single services from it) and never names a backend.
#pragma once

#include <memory>

#include "platform/accessibility.h"
#include "platform/audio_input.h"
#include "platform/dialog.h"
#include "platform/dock.h"
#include "platform/key_tap.h"
#include "platform/login_items.h"
#include "platform/notification.h"
#include "platform/opener.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/shell.h"
#include "platform/system_info.h"
#include "platform/tray.h"
#include "platform/updater.h"
#include "platform/window_host.h"
#include "platform/window_list.h"
#include "platform/workspace.h"

namespace orvix::platform {

struct Platform {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<WindowHost> windows;
  std::shared_ptr<WindowList> window_list;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<Dock> dock;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<KeyTap> key_tap;
  std::shared_ptr<AudioInput> audio_input;
  std::shared_ptr<Permissions> permissions;
  std::shared_ptr<LoginItems> login_items;
  std::shared_ptr<SystemInfo> system_info;
  std::shared_ptr<DialogPlugin> dialog;
  std::shared_ptr<NotificationPlugin> notification;
  std::shared_ptr<OpenerPlugin> opener;
  std::shared_ptr<UpdaterPlugin> updater;
};

}  // namespace orvix::platform
