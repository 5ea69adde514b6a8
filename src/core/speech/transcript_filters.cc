#include "core/speech/transcript_filters.h"

#include "base/unicode.h"

namespace orvix::core::speech::transcript_filters {

namespace {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_trailing_mark(char c) { return is_quote(c) || c == '!' || c == '.' || c == '?'; }

}  // namespace

std::string normalize_discard_key(std::string_view transcript) {
  const std::string_view trimmed = base::trim(transcript);
  if (trimmed.empty()) return {};
  const std::string lower = base::ascii_lower(trimmed);
  std::string_view text = lower;
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trailing_mark(text.back())) text.remove_suffix(1);

  // Split at runs of Unicode white space and join the words with one blank.
  std::string key;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = base::next_char(text, pos);
    if (base::is_white_space(c)) {
      if (!word.empty()) {
        if (!key.empty()) key.push_back(' ');
        key += word;
        word.clear();
      }
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  if (!word.empty()) {
    if (!key.empty()) key.push_back(' ');
    key += word;
  }
  return key;
}

}  // namespace orvix::core::speech::transcript_filters
