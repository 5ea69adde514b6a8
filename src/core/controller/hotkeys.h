// The controller's side of the global hotkey engine: the manager the controller owns, and the
// callbacks that CoreController::configure_hotkey installs in it (hotkeys.cc). They turn hold,
// toggle and arming actions into dictation requests, HUD arming and "hotkey" events, and capture
// progress into "hotkey_capture" events; each takes the controller mutex for its whole run.
#pragma once

#include "core/hotkey/hotkey_manager.h"

namespace orvix::core::controller {

// The hold or toggle hotkey a request or a capture addresses.
using hotkey::HotkeySlot;
using hotkey::HotkeyManager;
using hotkey::HotkeyRuntimeStatus;

}  // namespace orvix::core::controller
