#include "core/hotkey/hotkey_state.h"

namespace orvix::core::hotkey {

std::string_view as_str(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::Arm:
      return "arm";
    case HotkeyAction::ArmCancel:
      return "arm_cancel";
    case HotkeyAction::Down:
      return "down";
    case HotkeyAction::Up:
      return "up";
    case HotkeyAction::Toggle:
      break;
  }
  return "toggle";
}

bool HotkeyState::shared_mode() const {
  return hold_enabled && toggle_enabled && hold_binding && toggle_binding &&
         hold_binding->binding == toggle_binding->binding && hold_binding->key.has_value();
}

std::optional<HotkeyTiming> HotkeyState::take_timing_for(HotkeyAction action) {
  if (action != HotkeyAction::Down && action != HotkeyAction::Toggle) return std::nullopt;
  return std::exchange(pending_timing, std::nullopt);
}

}  // namespace orvix::core::hotkey
