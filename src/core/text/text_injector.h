// Synthetic typing into other applications and plain-text pasteboard writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_tap.h"
#include "platform/pasteboard.h"

namespace orvix::core::text {

inline constexpr const char* kSecureInputEnabled = "Secure input is enabled (macOS blocks synthetic typing).";

struct TextInjector {
  // Types the text in chunks of at most `chunk_units` UTF-16 code units (a surrogate pair is never
  // split), pausing `pause_ms` between chunks: to the process when a pid is given, else to the
  // focused application. A blank text types nothing and succeeds.
  static std::expected<void, std::string> type_text_with_pacing(platform::KeyTap& key_tap, std::string_view text,
                                                                std::optional<int32_t> target_pid,
                                                                std::size_t chunk_units, uint64_t pause_ms);
  static std::expected<void, std::string> write_plain_text(platform::Pasteboard& pasteboard, const std::string& text);
};

}  // namespace orvix::core::text
