// Synthetic typing into other applications and plain-text pasteboard writes, over the platform's
// key tap and pasteboard. Holds no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvix::core::text {

inline constexpr const char* kSecureInputEnabled = "Secure input is enabled (macOS blocks synthetic typing).";
inline constexpr const char* kSyntheticTypingUnavailable = "Synthetic typing is not available.";
inline constexpr const char* kNoPasteboard = "no pasteboard";

// UTF-16 code units of a UTF-8 text (invalid bytes become U+FFFD).
std::u16string utf16_units(std::string_view text);

struct TextInjector {
  // Types the text in runs of `chunk_units` UTF-16 code units (at least 1), the whole text told
  // to the key tap first, pausing `delay_ms` between runs through the key tap: to the process
  // when a pid is given, else to whatever has the keyboard focus. A run never ends inside a surrogate pair: such a run is one unit shorter
  // and the pair starts the next one (with runs of one unit, the pair goes as one run). A blank text types nothing and succeeds; secure input fails
  // with kSecureInputEnabled; the first failing run ends the typing (earlier runs stay typed).
  static std::expected<void, std::string> type_text_with_pacing(const platform::Platform& app, std::string_view text,
                                                                std::optional<int32_t> pid, size_t chunk_units,
                                                                uint32_t delay_ms);
  // One key-down and key-up pair carrying the units.
  static std::expected<void, std::string> post_unicode(const platform::Platform& app, std::u16string_view units,
                                                       std::optional<int32_t> pid);
  // "Clipboard unavailable: {}" when the pasteboard cannot be reached, "Failed to set clipboard
  // text: {}" when it refuses the text, each with the pasteboard's own text.
  static std::expected<void, std::string> set_clipboard_text(const platform::Platform& app, const std::string& text);
};

}  // namespace orvix::core::text
