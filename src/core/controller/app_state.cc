#include "core/controller/app_state.h"

namespace orvix::core::controller {

std::string_view as_str(AppState state) {
  switch (state) {
    case AppState::Idle: return "idle";
    case AppState::Listening: return "listening";
    case AppState::Processing: return "processing";
    case AppState::Correcting: return "correcting";
  }
  return "idle";
}

bool is_busy(AppState state) { return state == AppState::Processing || state == AppState::Correcting; }

std::string_view as_str(DictationSessionSource source) {
  switch (source) {
    case DictationSessionSource::Manual: return "manual";
    case DictationSessionSource::HotkeyHold: return "hotkey_hold";
    case DictationSessionSource::HotkeyToggle: return "hotkey_toggle";
  }
  return "manual";
}

std::string_view debug_name(DictationSessionSource source) {
  switch (source) {
    case DictationSessionSource::Manual: return "Manual";
    case DictationSessionSource::HotkeyHold: return "HotkeyHold";
    case DictationSessionSource::HotkeyToggle: return "HotkeyToggle";
  }
  return "Manual";
}

}  // namespace orvix::core::controller
