#include "core/text/dictionary.h"

#include "base/unicode.h"

namespace orvix::core::text {

std::string normalize_key(std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  std::string out;
  bool in_space = false;
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const size_t start = pos;
    const char32_t c = base::next_char(trimmed, pos);
    if (base::is_white_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else {
      out.append(trimmed.substr(start, pos - start));
    }
  }
  return out;
}

namespace developer_entries {

const std::vector<settings::DictionaryEntry>& entries() {
  static const std::vector<settings::DictionaryEntry> kEntries = {
      {"varsel", "Vercel"},         {"subabase", "Supabase"},     {"git hub", "GitHub"},
      {"type script", "TypeScript"}, {"post gre", "PostgreSQL"}, {"kuber netes", "Kubernetes"},
  };
  return kEntries;
}

}  // namespace developer_entries

}  // namespace orvix::core::text
