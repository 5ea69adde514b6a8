#include "core/text/text_injector.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/unicode.h"

namespace orvix::core::text {

namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::u16string utf16_units(std::string_view text) {
  std::u16string units;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = base::next_char(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (c >> 10));
      units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

std::expected<void, std::string> TextInjector::type_text_with_pacing(const platform::Platform& app,
                                                                     std::string_view text,
                                                                     std::optional<int32_t> pid, size_t chunk_units,
                                                                     uint32_t delay_ms) {
  if (base::trim(text).empty()) return {};
  if (!app.key_tap) return std::unexpected(std::string(kSyntheticTypingUnavailable));
  if (app.key_tap->secure_input_enabled()) return std::unexpected(std::string(kSecureInputEnabled));
  const std::u16string units = utf16_units(text);
  const size_t chunk = std::max<size_t>(chunk_units, 1);
  if (units.size() > chunk) app.key_tap->expect_text(units);
  size_t start = 0;
  while (start < units.size()) {
    size_t end = std::min(units.size(), start + chunk);
    // Half a pair would reach the receiver as a broken character; a one-unit run keeps it whole.
    if (end < units.size() && end - start > 1 && is_high_surrogate(units[end - 1])) --end;
    if (chunk == 1 && is_high_surrogate(units[start]) && end < units.size()) ++end;
    if (auto posted = post_unicode(app, std::u16string_view(units).substr(start, end - start), pid); !posted) {
      return posted;
    }
    start = end;
    if (start < units.size() && delay_ms > 0) app.key_tap->pause(std::chrono::milliseconds(delay_ms));
  }
  return {};
}

std::expected<void, std::string> TextInjector::post_unicode(const platform::Platform& app, std::u16string_view units,
                                                            std::optional<int32_t> pid) {
  if (!app.key_tap) return std::unexpected(std::string(kSyntheticTypingUnavailable));
  return app.key_tap->post_unicode(units, pid);
}

std::expected<void, std::string> TextInjector::set_clipboard_text(const platform::Platform& app,
                                                                  const std::string& text) {
  if (!app.pasteboard) return std::unexpected(fmt::format("Clipboard unavailable: {}", kNoPasteboard));
  auto written = app.pasteboard->write_text(text);
  if (written) return {};
  if (written.error().stage == platform::PasteboardError::Stage::open) {
    return std::unexpected(fmt::format("Clipboard unavailable: {}", written.error().message));
  }
  return std::unexpected(fmt::format("Failed to set clipboard text: {}", written.error().message));
}

}  // namespace orvix::core::text
