#include "base/unicode.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace orvix::base {

namespace {

std::u16string to_utf16(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::u16string out(valid.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                valid.data(), static_cast<int32_t>(valid.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

std::string from_utf16(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

template <typename Fn>
std::string change_case(std::string_view text, Fn fn) {
  const std::u16string source = to_utf16(text);
  std::u16string dest(source.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = fn(reinterpret_cast<UChar*>(dest.data()), static_cast<int32_t>(dest.size()),
                      reinterpret_cast<const UChar*>(source.data()),
                      static_cast<int32_t>(source.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = fn(reinterpret_cast<UChar*>(dest.data()), static_cast<int32_t>(dest.size()),
                reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  dest.resize(static_cast<size_t>(length));
  return from_utf16(dest);
}

}  // namespace

char32_t next_char(std::string_view text, size_t& pos) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, the bulk of most texts, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, static_cast<int32_t>(bytes.size()), c);
    if (c < 0) return false;
    pos = static_cast<size_t>(i);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    // U8_NEXT consumes the maximal subpart of an ill-formed sequence, so one U+FFFD replaces it.
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, static_cast<int32_t>(bytes.size()), c);
    pos = static_cast<size_t>(i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_start(std::string_view text, bool (*blank)(char32_t)) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!blank(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text, bool (*blank)(char32_t)) {
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    if (!blank(c)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text, bool (*blank)(char32_t)) { return trim_end(trim_start(text, blank), blank); }

std::string to_lower(std::string_view text) { return change_case(text, u_strToLower); }
std::string to_upper(std::string_view text) { return change_case(text, u_strToUpper); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

std::string take_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) next_char(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace orvix::base
