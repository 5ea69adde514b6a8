#include "core/text/text_injector.h"

#include <thread>

#include "base/unicode.h"

namespace orvix::core::text {

std::expected<void, std::string> TextInjector::type_text_with_pacing(platform::KeyTap& key_tap, std::string_view text,
                                                                     std::optional<int32_t> target_pid,
                                                                     std::size_t chunk_units, uint64_t pause_ms) {
  if (base::trim(text).empty()) return {};
  if (key_tap.secure_input_enabled()) return std::unexpected(std::string(kSecureInputEnabled));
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
  const size_t chunk = chunk_units == 0 ? 1 : chunk_units;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = std::min(units.size(), start + chunk);
    if (end < units.size() && end > start + 1 && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
    if (auto posted = key_tap.post_unicode(std::u16string_view(units).substr(start, end - start), target_pid);
        !posted) {
      return std::unexpected(posted.error());
    }
    start = end;
    if (start < units.size() && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return {};
}

std::expected<void, std::string> TextInjector::write_plain_text(platform::Pasteboard& pasteboard,
                                                                const std::string& text) {
  auto written = pasteboard.write_text(text);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

}  // namespace orvix::core::text
