#include "core/speech/activity_gate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/unicode.h"

namespace orvix::core::speech::activity_gate {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(base::trim(value));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && base::ascii_lower(text) == lower;
}

float clamp_unit(float value) {
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

void apply_f32(float& field, const char* name) {
  if (auto value = parse_env_f32(name)) field = clamp_unit(*value);
}

void apply_u32(uint32_t& field, const char* name, uint32_t limit) {
  if (auto value = parse_env_u32(name)) field = std::min(*value, limit);
}

}  // namespace

DictationGateConfig default_profile() { return DictationGateConfig{}; }

DictationGateConfig aggressive_profile() { return {0.004f, 0.03f, 3, 6, 0.14f, 0.08f, 0.04f}; }

DictationGateConfig conservative_profile() { return {0.002f, 0.015f, 1, 2, 0.10f, 0.045f, 0.02f}; }

const DictationGateConfig& gate_config() {
  static const DictationGateConfig config = gate_config_from_env();
  return config;
}

DictationGateConfig gate_config_from_env() {
  const std::string profile = base::ascii_lower(env_text("ORVIX_DICTATION_GATE_PROFILE").value_or(""));
  DictationGateConfig config = profile == "aggressive"     ? aggressive_profile()
                               : profile == "conservative" ? conservative_profile()
                                                           : default_profile();
  apply_f32(config.silence_peak_max, "ORVIX_DICTATION_SILENCE_PEAK_MAX");
  apply_f32(config.active_level_min, "ORVIX_DICTATION_ACTIVE_LEVEL_MIN");
  apply_u32(config.min_consec_frames, "ORVIX_DICTATION_MIN_CONSEC_FRAMES", 50);
  apply_u32(config.min_total_frames, "ORVIX_DICTATION_MIN_TOTAL_FRAMES", 200);
  apply_f32(config.override_loud_peak, "ORVIX_DICTATION_OVERRIDE_LOUD_PEAK");
  apply_f32(config.low_peak_max_for_empty, "ORVIX_DICTATION_LOW_PEAK_MAX_FOR_EMPTY");
  apply_f32(config.low_activity_peak_max, "ORVIX_DICTATION_LOW_ACTIVITY_PEAK_MAX");
  return config;
}

std::optional<float> parse_env_f32(const char* name) {
  auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_f32_text(*text);
}

std::optional<uint32_t> parse_env_u32(const char* name) {
  auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_u32_text(*text);
}

std::optional<float> parse_f32_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::numeric_limits<float>::quiet_NaN();

  // Digits with an optional point (at least one digit on either side), then an optional
  // exponent: checked here so that nothing else (hex, "nan(...)") reaches the converter.
  size_t pos = 0;
  size_t int_digits = 0;
  size_t frac_digits = 0;
  while (pos < text.size() && is_digit(text[pos])) ++pos, ++int_digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = pos;
  long long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exp_negative = text[pos++] == '-';
    size_t exp_digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      exponent = std::min<long long>(exponent * 10 + (text[pos] - '0'), 1'000'000'000LL);
      ++pos, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too large reads as an infinity, too small as zero, as a correctly rounding reader gives.
    // The decimal magnitude tells which: the position of the first non-zero digit plus the exponent.
    const std::string_view mantissa = text.substr(0, mantissa_end);
    long long magnitude = 0;
    const size_t point = mantissa.find('.');
    const size_t first = mantissa.find_first_not_of("0.");
    if (first != std::string_view::npos) {
      const long long point_at = point == std::string_view::npos ? static_cast<long long>(mantissa.size())
                                                                 : static_cast<long long>(point);
      magnitude = point_at - static_cast<long long>(first) + exponent;
    }
    return magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0f;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return sign * value;
}

std::optional<uint32_t> parse_u32_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

void DictationActivity::record(float level, float peak, const DictationGateConfig& config) {
  frames += 1;
  last_level = level;
  last_peak = peak;
  session_peak = std::max(session_peak, peak);
  if (level >= config.active_level_min) {
    active_frames += 1;
    current_run += 1;
    longest_run = std::max(longest_run, current_run);
  } else {
    current_run = 0;
  }
}

}  // namespace orvix::core::speech::activity_gate
