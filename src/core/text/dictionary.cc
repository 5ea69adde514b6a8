#include "core/text/dictionary.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <utility>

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

namespace {

// RE2's \s is ASCII-only; words of a key may be split by any Unicode White_Space run, the same
// set base::trim and normalize_key use.
constexpr std::string_view kWhiteSpaceRun =
    "[\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}]+";

std::string key_pattern(std::string_view key) {
  std::string words;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    if (!words.empty()) words += kWhiteSpaceRun;
    words += RE2::QuoteMeta(key.substr(start, end - start));
    start = end + 1;
  }
  return "(^|[^A-Za-z0-9])(" + words + ")($|[^A-Za-z0-9])";
}

// RE2 rewrites treat a backslash as an escape; the replacement must come out verbatim.
std::string escape_rewrite(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void add_entry(std::map<std::string, std::string>& table, const settings::DictionaryEntry& entry) {
  std::string key = normalize_key(entry.from);
  if (key.empty()) return;
  table[std::move(key)] = std::string(base::trim(entry.to));
}

}  // namespace

std::string apply_dictionary(std::string_view text, std::string_view preset,
                             const std::vector<settings::DictionaryEntry>& user_entries) {
  std::map<std::string, std::string> table;
  if (preset == "developer") {
    for (const auto& entry : developer_entries::entries()) add_entry(table, entry);
  }
  for (const auto& entry : user_entries) add_entry(table, entry);
  if (table.empty()) return std::string(text);

  std::vector<std::pair<std::string, std::string>> pairs(table.begin(), table.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.first.size() > b.first.size();
  });

  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);

  std::string result(text);
  for (const auto& [stored_key, replacement] : pairs) {
    const std::string key = normalize_key(stored_key);
    if (key.empty()) continue;
    const RE2 pattern(key_pattern(key), options);
    if (!pattern.ok()) continue;
    if (base::trim(replacement).empty()) continue;
    RE2::GlobalReplace(&result, pattern, "\\1" + escape_rewrite(replacement) + "\\3");
  }
  return result;
}

}  // namespace orvix::core::text
