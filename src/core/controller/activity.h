// The live activity statistics of the dictation in progress, written by the meter thread with
// atomic operations while the dictation code and diagnostics read them.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "core/speech/activity_gate.h"

namespace orvix::core::controller {

// The seven counts of speech::activity_gate::DictationActivity, each an atomic.
class ActivityCounters {
 public:
  // One meter frame: level and peak already clamped to 0..1. A level at or above
  // `active_level_min` extends the active run, a lower one ends it.
  void record_frame(float level, float peak, float active_level_min);
  void reset();
  // A plain copy of the values.
  speech::activity_gate::DictationActivity snapshot() const;

 private:
  static uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }
  static float value(uint32_t bits) { return std::bit_cast<float>(bits); }
  // Raises `target` to `candidate`; a concurrent reader never sees the maximum shrink.
  static void raise_to(std::atomic<uint32_t>& target, uint32_t candidate);
  static void raise_float_to(std::atomic<uint32_t>& target, float candidate);

  std::atomic<uint32_t> meter_frames_{0};
  std::atomic<uint32_t> active_frames_{0};
  std::atomic<uint32_t> longest_active_run_{0};
  std::atomic<uint32_t> current_active_run_{0};
  std::atomic<uint32_t> session_peak_bits_{0};
  std::atomic<uint32_t> last_level_bits_{0};
  std::atomic<uint32_t> last_peak_bits_{0};
};

}  // namespace orvix::core::controller
