#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvix::base {

namespace {

// Lays out shortest digits d1d2...dn with decimal exponent `point` (value = 0.d1..dn × 10^point):
// plain decimals while the point lies within (min_point, max_point], scientific notation beyond.
// The bounds are those of the common shortest-float writers: (-5, 16] for doubles, (-6, 13] for floats.
std::string layout(bool negative, const std::string& digits, int point, int max_point, int min_point) {
  std::string out = negative ? "-" : "";
  const int length = static_cast<int>(digits.size());
  if (length <= point && point <= max_point) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= max_point) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (min_point < point && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// The shortest digits that read back to `value` (finite, not zero), without trailing zeros, and
// the decimal exponent `point` with value = 0.d1..dn × 10^point.
template <typename F>
void shortest_digits(F value, bool& negative, std::string& digits, int& point) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // text is [-]d[.ddd]e[+-]xx
  negative = false;
  size_t pos = 0;
  if (text[0] == '-') {
    negative = true;
    pos = 1;
  }
  const size_t e = text.find('e');
  digits.clear();
  for (size_t i = pos; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  point = std::atoi(text.c_str() + e + 1) + 1;
}

template <typename F>
std::string format_float(F value, int max_point, int min_point) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  bool negative = false;
  std::string digits;
  int point = 0;
  shortest_digits(value, negative, digits, point);
  return layout(negative, digits, point, max_point, min_point);
}

}  // namespace

std::string format_f64(double value) { return format_float(value, 16, -5); }
std::string format_f32(float value) { return format_float(value, 13, -6); }

std::string format_f64_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  bool negative = false;
  std::string digits;
  int point = 0;
  shortest_digits(value, negative, digits, point);
  std::string out = negative ? "-" : "";
  const int length = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace orvix::base
