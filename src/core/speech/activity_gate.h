// The thresholds that decide whether a dictation held speech, chosen by a profile and optional
// environment overrides once per process, and the per-dictation meter counts compared with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvix::core::speech::activity_gate {

struct DictationGateConfig {
  float silence_peak_max = 0.003f;        // a session peak below it holds no speech
  float active_level_min = 0.02f;         // a meter level at least this is an active frame
  uint32_t min_consec_frames = 2;         // longest run of active frames that counts as speech
  uint32_t min_total_frames = 4;          // number of active frames that counts as speech
  float override_loud_peak = 0.12f;       // a peak at or above it is speech whatever the frames say
  float low_peak_max_for_empty = 0.06f;   // below it, too few active frames give an empty result
  float low_activity_peak_max = 0.03f;    // at or below it a filler final of a quiet take is dropped
  bool operator==(const DictationGateConfig&) const = default;
};

DictationGateConfig default_profile();
DictationGateConfig aggressive_profile();
DictationGateConfig conservative_profile();

// The process-wide configuration: read from the environment on the first call, the same record
// for every later call from any thread.
const DictationGateConfig& gate_config();

// ORVIX_DICTATION_GATE_PROFILE ("aggressive", "conservative", anything else the default; trimmed,
// ASCII case ignored) with the seven ORVIX_DICTATION_* overrides on top, read now.
DictationGateConfig gate_config_from_env();

// A variable's trimmed value read as a decimal float (sign, digits with an optional point, an
// optional exponent, or inf / infinity / nan in any case); absent when unset, not UTF-8 or not a
// number. A value too large for a float reads as an infinity.
std::optional<float> parse_env_f32(const char* name);
// A variable's trimmed value read as an optional "+" and decimal digits that fit 32 bits.
std::optional<uint32_t> parse_env_u32(const char* name);

// The same readings over a text instead of a variable.
std::optional<float> parse_f32_text(std::string_view text);
std::optional<uint32_t> parse_u32_text(std::string_view text);

// Meter counts of one dictation, one reading every 80 ms while listening.
struct DictationActivity {
  uint32_t frames = 0;
  uint32_t active_frames = 0;
  uint32_t longest_run = 0;
  uint32_t current_run = 0;
  float session_peak = 0.0f;
  float last_level = 0.0f;
  float last_peak = 0.0f;
  bool operator==(const DictationActivity&) const = default;

  // Counts one reading: a level at or above `active_level_min` extends the active run, a lower
  // one ends it; the session peak keeps the largest peak.
  void record(float level, float peak, const DictationGateConfig& config);
};

}  // namespace orvix::core::speech::activity_gate
