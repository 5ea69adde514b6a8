#include "platform/linux/x11_key_names.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <utility>

namespace orvix::platform::x11 {

namespace {

struct XkbKey {
  std::string_view xkb;
  std::string_view name;
};

// The keycodes files' names (with the aliases some keymaps use as the real name).
constexpr XkbKey kXkbKeys[] = {
    {"LALT", "Alt"},          {"RALT", "AltGr"},       {"ALGR", "AltGr"},        {"LCTL", "ControlLeft"},
    {"RCTL", "ControlRight"}, {"LWIN", "MetaLeft"},    {"LMTA", "MetaLeft"},     {"RWIN", "MetaRight"},
    {"RMTA", "MetaRight"},    {"LFSH", "ShiftLeft"},   {"RTSH", "ShiftRight"},   {"BKSP", "Backspace"},
    {"CAPS", "CapsLock"},     {"DELE", "Delete"},      {"DOWN", "DownArrow"},    {"END", "End"},
    {"ESC", "Escape"},        {"HOME", "Home"},        {"INS", "Insert"},        {"LEFT", "LeftArrow"},
    {"NMLK", "NumLock"},      {"PGDN", "PageDown"},    {"PGUP", "PageUp"},       {"PAUS", "Pause"},
    {"PRSC", "PrintScreen"},  {"RTRN", "Return"},      {"RGHT", "RightArrow"},   {"SCLK", "ScrollLock"},
    {"SPCE", "Space"},        {"TAB", "Tab"},          {"UP", "UpArrow"},        {"FK01", "F1"},
    {"FK02", "F2"},           {"FK03", "F3"},          {"FK04", "F4"},           {"FK05", "F5"},
    {"FK06", "F6"},           {"FK07", "F7"},          {"FK08", "F8"},           {"FK09", "F9"},
    {"FK10", "F10"},          {"FK11", "F11"},         {"FK12", "F12"},          {"AE01", "Num1"},
    {"AE02", "Num2"},         {"AE03", "Num3"},        {"AE04", "Num4"},         {"AE05", "Num5"},
    {"AE06", "Num6"},         {"AE07", "Num7"},        {"AE08", "Num8"},         {"AE09", "Num9"},
    {"AE10", "Num0"},         {"AC01", "KeyA"},        {"AB05", "KeyB"},         {"AB03", "KeyC"},
    {"AC03", "KeyD"},         {"AD03", "KeyE"},        {"AC04", "KeyF"},         {"AC05", "KeyG"},
    {"AC06", "KeyH"},         {"AD08", "KeyI"},        {"AC07", "KeyJ"},         {"AC08", "KeyK"},
    {"AC09", "KeyL"},         {"AB07", "KeyM"},        {"AB06", "KeyN"},         {"AD09", "KeyO"},
    {"AD10", "KeyP"},         {"AD01", "KeyQ"},        {"AD04", "KeyR"},         {"AC02", "KeyS"},
    {"AD05", "KeyT"},         {"AD07", "KeyU"},        {"AB04", "KeyV"},         {"AD02", "KeyW"},
    {"AB02", "KeyX"},         {"AD06", "KeyY"},        {"AB01", "KeyZ"},         {"TLDE", "BackQuote"},
    {"BKSL", "BackSlash"},    {"AC12", "BackSlash"},   {"AB08", "Comma"},        {"AB09", "Dot"},
    {"AE12", "Equal"},        {"LSGT", "IntlBackslash"}, {"AD11", "LeftBracket"}, {"AE11", "Minus"},
    {"AC11", "Quote"},        {"AD12", "RightBracket"}, {"AC10", "SemiColon"},   {"AB10", "Slash"},
    {"KP0", "Kp0"},           {"KP1", "Kp1"},          {"KP2", "Kp2"},           {"KP3", "Kp3"},
    {"KP4", "Kp4"},           {"KP5", "Kp5"},          {"KP6", "Kp6"},           {"KP7", "Kp7"},
    {"KP8", "Kp8"},           {"KP9", "Kp9"},          {"KPDL", "KpDelete"},     {"KPDV", "KpDivide"},
    {"KPSU", "KpMinus"},      {"KPMU", "KpMultiply"},  {"KPAD", "KpPlus"},       {"KPEN", "KpReturn"},
};

struct SymKey {
  KeySym sym;
  std::string_view name;
};

constexpr SymKey kSymKeys[] = {
    {XK_Alt_L, "Alt"},
    {XK_ISO_Level3_Shift, "AltGr"},
    {XK_Alt_R, "AltGr"},
    {XK_Control_L, "ControlLeft"},
    {XK_Control_R, "ControlRight"},
    {XK_Super_L, "MetaLeft"},
    {XK_Super_R, "MetaRight"},
    {XK_Shift_L, "ShiftLeft"},
    {XK_Shift_R, "ShiftRight"},
    {XK_BackSpace, "Backspace"},
    {XK_Caps_Lock, "CapsLock"},
    {XK_Delete, "Delete"},
    {XK_Down, "DownArrow"},
    {XK_End, "End"},
    {XK_Escape, "Escape"},
    {XK_Home, "Home"},
    {XK_Insert, "Insert"},
    {XK_Left, "LeftArrow"},
    {XK_Num_Lock, "NumLock"},
    {XK_Next, "PageDown"},
    {XK_Prior, "PageUp"},
    {XK_Pause, "Pause"},
    {XK_Print, "PrintScreen"},
    {XK_Return, "Return"},
    {XK_Right, "RightArrow"},
    {XK_Scroll_Lock, "ScrollLock"},
    {XK_space, "Space"},
    {XK_Tab, "Tab"},
    {XK_Up, "UpArrow"},
    {XK_grave, "BackQuote"},
    {XK_backslash, "BackSlash"},
    {XK_comma, "Comma"},
    {XK_period, "Dot"},
    {XK_equal, "Equal"},
    {XK_less, "IntlBackslash"},
    {XK_bracketleft, "LeftBracket"},
    {XK_minus, "Minus"},
    {XK_apostrophe, "Quote"},
    {XK_bracketright, "RightBracket"},
    {XK_semicolon, "SemiColon"},
    {XK_slash, "Slash"},
    {XK_KP_Delete, "KpDelete"},
    {XK_KP_Decimal, "KpDelete"},
    {XK_KP_Divide, "KpDivide"},
    {XK_KP_Subtract, "KpMinus"},
    {XK_KP_Multiply, "KpMultiply"},
    {XK_KP_Add, "KpPlus"},
    {XK_KP_Enter, "KpReturn"},
};

constexpr std::string_view kLetterNames[] = {"KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI",
                                             "KeyJ", "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR",
                                             "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::string_view kDigitNames[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                            "Num5", "Num6", "Num7", "Num8", "Num9"};
constexpr std::string_view kKeypadNames[] = {"Kp0", "Kp1", "Kp2", "Kp3", "Kp4", "Kp5", "Kp6", "Kp7", "Kp8", "Kp9"};
constexpr std::string_view kFunctionNames[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};

}  // namespace

std::optional<std::string_view> stable_name_for_xkb_key(std::string_view xkb_name) {
  for (const XkbKey& key : kXkbKeys) {
    if (key.xkb == xkb_name) return key.name;
  }
  return std::nullopt;
}

std::optional<std::string_view> stable_name_for_keysym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return kLetterNames[sym - XK_a];
  if (sym >= XK_A && sym <= XK_Z) return kLetterNames[sym - XK_A];
  if (sym >= XK_0 && sym <= XK_9) return kDigitNames[sym - XK_0];
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return kKeypadNames[sym - XK_KP_0];
  if (sym >= XK_F1 && sym <= XK_F12) return kFunctionNames[sym - XK_F1];
  for (const SymKey& key : kSymKeys) {
    if (key.sym == sym) return key.name;
  }
  return std::nullopt;
}

void KeyNames::load(Display* display, const std::bitset<256>* spare) {
  names_.fill(std::nullopt);
  int min_code = 8;
  int max_code = 255;
  XDisplayKeycodes(display, &min_code, &max_code);
  XkbDescPtr keyboard = XkbGetKeyboard(display, XkbNamesMask, XkbUseCoreKbd);
  for (int code = min_code; code <= max_code && code < 256; ++code) {
    std::optional<std::string_view> name;
    if (keyboard != nullptr && keyboard->names != nullptr && keyboard->names->keys != nullptr &&
        code >= keyboard->min_key_code && code <= keyboard->max_key_code) {
      const char* raw = keyboard->names->keys[code].name;
      name = stable_name_for_xkb_key(std::string_view(raw, strnlen(raw, XkbKeyNameLength)));
    }
    if (!name && (spare == nullptr || !spare->test(static_cast<size_t>(code)))) {
      name = stable_name_for_keysym(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0));
    }
    if (name) names_[code] = std::string(*name);
  }
  if (keyboard != nullptr) XkbFreeKeyboard(keyboard, 0, True);
}

std::optional<std::string> KeyNames::name_of(unsigned int keycode) const {
  if (keycode >= names_.size()) return std::nullopt;
  return names_[keycode];
}

std::optional<unsigned int> KeyNames::keycode_of(std::string_view name) const {
  for (unsigned int code = 0; code < names_.size(); ++code) {
    if (names_[code] && *names_[code] == name) return code;
  }
  return std::nullopt;
}

}  // namespace orvix::platform::x11
