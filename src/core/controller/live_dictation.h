// The running live (chunked) dictation, as far as the controller's meter reads it. The chunking,
// chunk transcription and typing are not built yet; a session only keeps its meter values.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>

namespace orvix::core::controller {

class LiveDictationSession {
 public:
  // (last level, running maximum peak).
  std::pair<float, float> meter_snapshot() const;
  // One level reading of the session's capture.
  void record_level(float level, float peak);

 private:
  std::atomic<uint32_t> last_level_bits_{0};
  std::atomic<uint32_t> max_peak_bits_{0};
};

}  // namespace orvix::core::controller
