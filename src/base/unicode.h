// Text helpers with Unicode semantics: trimming by White_Space, full lower-casing, counting scalar
// values and repairing invalid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::base {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subsequence with U+FFFD, as a lossy UTF-8 decoder does.
std::string utf8_lossy(std::string_view bytes);

bool is_white_space(char32_t c);
// Strips leading and trailing code points with the Unicode White_Space property (or those `blank`
// says are blank).
std::string_view trim(std::string_view text, bool (*blank)(char32_t) = is_white_space);
std::string_view trim_start(std::string_view text, bool (*blank)(char32_t) = is_white_space);
std::string_view trim_end(std::string_view text, bool (*blank)(char32_t) = is_white_space);

// Full lower-case mapping independent of locale ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Number of Unicode scalar values (not bytes, not UTF-16 units). Invalid bytes count one each.
size_t char_count(std::string_view text);

// The first `count` scalar values of the text.
std::string take_chars(std::string_view text, size_t count);

// Decodes one scalar value at `pos` and advances; invalid bytes give U+FFFD and advance by one.
char32_t next_char(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace orvix::base
