#include "core/controller/activity.h"

namespace orvix::core::controller {

void ActivityCounters::raise_to(std::atomic<uint32_t>& target, uint32_t candidate) {
  uint32_t current = target.load();
  while (candidate > current && !target.compare_exchange_weak(current, candidate)) {
  }
}

void ActivityCounters::raise_float_to(std::atomic<uint32_t>& target, float candidate) {
  uint32_t current = target.load();
  while (candidate > value(current) && !target.compare_exchange_weak(current, bits(candidate))) {
  }
}

void ActivityCounters::record_frame(float level, float peak, float active_level_min) {
  meter_frames_.fetch_add(1);
  last_level_bits_.store(bits(level));
  last_peak_bits_.store(bits(peak));
  raise_float_to(session_peak_bits_, peak);
  if (level >= active_level_min) {
    active_frames_.fetch_add(1);
    const uint32_t run = current_active_run_.fetch_add(1) + 1;
    raise_to(longest_active_run_, run);
  } else {
    current_active_run_.store(0);
  }
}

void ActivityCounters::reset() {
  meter_frames_.store(0);
  active_frames_.store(0);
  longest_active_run_.store(0);
  current_active_run_.store(0);
  session_peak_bits_.store(0);
  last_level_bits_.store(0);
  last_peak_bits_.store(0);
}

speech::activity_gate::DictationActivity ActivityCounters::snapshot() const {
  return speech::activity_gate::DictationActivity{meter_frames_.load(),        active_frames_.load(),          longest_active_run_.load(),
                current_active_run_.load(),  value(session_peak_bits_.load()), value(last_level_bits_.load()),
                value(last_peak_bits_.load())};
}

}  // namespace orvix::core::controller
