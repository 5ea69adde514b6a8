#include "core/controller/live_dictation.h"

namespace orvix::core::controller {

std::pair<float, float> LiveDictationSession::meter_snapshot() const {
  return {std::bit_cast<float>(last_level_bits_.load()), std::bit_cast<float>(max_peak_bits_.load())};
}

void LiveDictationSession::record_level(float level, float peak) {
  last_level_bits_.store(std::bit_cast<uint32_t>(level));
  uint32_t current = max_peak_bits_.load();
  while (peak > std::bit_cast<float>(current) && !max_peak_bits_.compare_exchange_weak(current, std::bit_cast<uint32_t>(peak))) {
  }
}

}  // namespace orvix::core::controller
