#include "base/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/json_text.h"
#include "base/unicode.h"

namespace orvix::base {

namespace {

constexpr size_t kMaxDepth = 128;
constexpr size_t kArray = static_cast<size_t>(-1);
// Up to this many keys an object's are compared one by one: quicker than any index for the few
// keys of a record.
constexpr size_t kKeysCompared = 16;
// Far beyond the exponent of any double, and far from the limits of int64_t.
constexpr int64_t kFarMagnitude = int64_t{1} << 53;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // Checked once for the whole text: escapes can only add valid sequences.
  if (!is_valid_utf8(text_)) error_ = "invalid UTF-8";
}

bool JsonReader::fail(std::string_view message) {
  if (error_.empty()) error_ = fmt::format("{} (at byte {})", message, at_);
  return false;
}

void JsonReader::skip_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++at_;
  }
}

JsonReader::Kind JsonReader::peek() {
  if (failed()) return Kind::invalid;
  skip_space();
  if (at_ >= text_.size()) {
    fail("unexpected end of input");
    return Kind::invalid;
  }
  switch (text_[at_]) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default:
      if (text_[at_] == '-' || is_digit(text_[at_])) return Kind::number;
      fail("unexpected character");
      return Kind::invalid;
  }
}

bool JsonReader::open(char bracket) {
  if (peek() == Kind::invalid) return false;
  if (text_[at_] != bracket) return fail(bracket == '{' ? "expected an object" : "expected an array");
  if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
  ++at_;
  open_.push_back(Open{bracket == '{' ? keys_.size() : kArray, nullptr});
  first_ = true;
  return true;
}

bool JsonReader::close() {
  ++at_;
  if (open_.back().keys != kArray) keys_.resize(open_.back().keys);
  open_.pop_back();
  first_ = false;  // the enclosing container has this value as a member now
  return false;
}

bool JsonReader::begin_object() { return open('{'); }
bool JsonReader::begin_array() { return open('['); }

bool JsonReader::next_member(std::string& key) {
  if (failed()) return false;
  if (open_.empty() || open_.back().keys == kArray) return fail("not inside an object");
  skip_space();
  if (at_ >= text_.size()) return fail("unexpected end of input");
  if (text_[at_] == '}') return close();
  if (!first_) {
    if (text_[at_] != ',') return fail("expected ',' or '}'");
    ++at_;
    skip_space();
  }
  if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a key");
  key.clear();
  if (!scan_string(&key)) return false;
  Open& object = open_.back();
  if (object.index) {
    if (!object.index->insert(key).second) return fail(fmt::format("duplicate field `{}`", key));
  } else {
    for (size_t i = object.keys; i < keys_.size(); ++i) {
      if (keys_[i] == key) return fail(fmt::format("duplicate field `{}`", key));
    }
    keys_.push_back(key);
    if (keys_.size() - object.keys > kKeysCompared) {
      const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(object.keys);
      object.index = std::make_unique<std::set<std::string, std::less<>>>(std::make_move_iterator(first),
                                                                          std::make_move_iterator(keys_.end()));
      keys_.resize(object.keys);
    }
  }
  skip_space();
  if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':'");
  ++at_;
  first_ = false;
  return true;
}

bool JsonReader::next_element() {
  if (failed()) return false;
  if (open_.empty() || open_.back().keys != kArray) return fail("not inside an array");
  skip_space();
  if (at_ >= text_.size()) return fail("unexpected end of input");
  if (text_[at_] == ']') return close();
  if (!first_) {
    if (text_[at_] != ',') return fail("expected ',' or ']'");
    ++at_;
  }
  first_ = false;
  return true;
}

bool JsonReader::read_string(std::string& out) {
  if (peek() == Kind::invalid) return false;
  if (text_[at_] != '"') return fail("expected a string");
  out.clear();
  return scan_string(&out);
}

bool JsonReader::scan_string(std::string* out) {
  ++at_;  // the opening quote
  size_t run = at_;
  while ((at_ = json_plain_run_end(text_, at_)) < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      if (out) out->append(text_.data() + run, at_ - run);
      ++at_;
      return true;
    }
    if (c < 0x20) return fail("control character in a string");
    if (c == '\\') {
      if (out) out->append(text_.data() + run, at_ - run);
      if (!escape(out)) return false;
      run = at_;
      continue;
    }
  }
  return fail("unterminated string");
}

bool JsonReader::escape(std::string* out) {
  ++at_;  // the backslash
  if (at_ >= text_.size()) return fail("unterminated string");
  const char c = text_[at_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return fail("invalid escape");
  }
  if (c != 'u') {
    if (out) out->push_back(plain);
    return true;
  }
  const auto four_hex = [&](uint32_t& value) {
    if (at_ + 4 > text_.size()) return fail("invalid \\u escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_ + i]);
      if (digit < 0) return fail("invalid \\u escape");
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    at_ += 4;
    return true;
  };
  uint32_t code = 0;
  if (!four_hex(code)) return false;
  if (code >= 0xdc00 && code <= 0xdfff) return fail("lone low surrogate");
  if (code >= 0xd800 && code <= 0xdbff) {
    uint32_t low = 0;
    if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') {
      return fail("high surrogate without its low surrogate");
    }
    at_ += 2;
    if (!four_hex(low)) return false;
    if (low < 0xdc00 || low > 0xdfff) return fail("high surrogate without its low surrogate");
    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
  }
  if (out) append_utf8(*out, code);
  return true;
}

bool JsonReader::literal(std::string_view word) {
  if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
  at_ += word.size();
  return true;
}

bool JsonReader::read_bool(bool& out) {
  if (peek() != Kind::boolean) return failed() ? false : fail("expected a boolean");
  out = text_[at_] == 't';
  return literal(out ? "true" : "false");
}

bool JsonReader::read_null() {
  if (peek() != Kind::null) return failed() ? false : fail("expected null");
  return literal("null");
}

bool JsonReader::read_number(Number& out) {
  if (peek() != Kind::number) return failed() ? false : fail("expected a number");
  const size_t start = at_;
  const bool negative = text_[at_] == '-';
  if (negative) ++at_;
  if (at_ >= text_.size() || !is_digit(text_[at_])) return fail("invalid number");
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  bool integral = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    integral = false;
    ++at_;
    if (at_ >= text_.size() || !is_digit(text_[at_])) return fail("invalid number");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    integral = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (at_ >= text_.size() || !is_digit(text_[at_])) return fail("invalid number");
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + at_;
  if (integral) {
    if (negative) {
      int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = Number{Number::Kind::integer, value, 0, 0};
        return true;
      }
    } else {
      uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        out = Number{Number::Kind::unsigned_integer, 0, value, 0};
        return true;
      }
    }
  }
  // Beyond 64 bits, or with a fraction or exponent. Too large for a double is refused, as the
  // tree parser refuses it; too small becomes zero.
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
    // Out of range one way or the other: the digits before the point and the exponent tell which.
    const std::string_view number(first, static_cast<size_t>(last - first));
    const size_t exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    const size_t lead = mantissa.find_first_not_of("-0.");
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    // Both are counted with saturation, so that no number of digits overflows the sum.
    const auto far = [](size_t count) { return static_cast<int64_t>(std::min<size_t>(count, kFarMagnitude)); };
    int64_t magnitude = lead == std::string_view::npos ? 0
                        : lead < point              ? far(point - lead)
                                                    : -far(lead - point - 1);
    if (exponent_at != std::string_view::npos) {
      std::string_view digits = number.substr(exponent_at + 1);
      const bool below = digits.front() == '-';
      if (below || digits.front() == '+') digits.remove_prefix(1);
      int64_t exponent = 0;
      for (const char digit : digits) exponent = std::min(exponent * 10 + (digit - '0'), kFarMagnitude);
      magnitude += below ? -exponent : exponent;
    }
    if (magnitude > 0) return fail("number overflow");
    value = 0;
  }
  out = Number{Number::Kind::floating, 0, 0, value};
  return true;
}

bool JsonReader::skip_value() {
  switch (peek()) {
    case Kind::object:
      if (!begin_object()) return false;
      while (next_member(scratch_)) {
        if (!skip_value()) return false;
      }
      return !failed();
    case Kind::array:
      if (!begin_array()) return false;
      while (next_element()) {
        if (!skip_value()) return false;
      }
      return !failed();
    case Kind::string:
      return scan_string(nullptr);
    case Kind::number: {
      Number number;
      return read_number(number);
    }
    case Kind::boolean: {
      bool value = false;
      return read_bool(value);
    }
    case Kind::null:
      return read_null();
    case Kind::invalid:
      return false;
  }
  return false;
}

bool JsonReader::finish() {
  if (failed()) return false;
  if (!open_.empty()) return fail("unexpected end of input");
  skip_space();
  if (at_ != text_.size()) return fail("unexpected data after the value");
  return true;
}

}  // namespace orvix::base
