// The tray icon of each dictation state: 64×64 RGBA images drawn into the program.
#pragma once

#include "core/controller/app_state.h"
#include "platform/geometry.h"

namespace orvix::core::controller {

struct TrayIcon {
  platform::Image image;
  bool is_template = false;  // drawn in black for the system to tint
};

// Idle: a template microphone (also the start-up icon); listening: a red dot; processing and
// correcting: an amber ring.
const TrayIcon& tray_icon_for_state(AppState state);

}  // namespace orvix::core::controller
