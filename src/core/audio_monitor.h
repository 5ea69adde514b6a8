// The microphone level monitor behind the settings screen's level bar and the self-check: it
// records the default input into a throw-away temporary WAV file and, on a thread of its own,
// hands the input's peak level (linear, 0 to 1) to a callback about every 80 ms.
//
// The input is the process-wide one of core/audio_capture.h, as for every other capture.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/guarded.h"
#include "platform/platform.h"

namespace orvix::core {

// A peak power in decibels as a linear level: min(1, 10^(dB/20)); a non-finite value gives 0.
float level_from_db(float db);

struct AudioMonitorTimings {
  // Pause between two level readings.
  std::chrono::milliseconds interval{80};
};

class AudioMonitor {
 public:
  // Called with each level on the monitor's level thread, never on the caller's.
  using LevelCallback = std::function<void(float level)>;

  // A stopped monitor whose level is 0.
  explicit AudioMonitor(AudioMonitorTimings timings = {});
  AudioMonitor(AudioMonitor&&) noexcept;
  AudioMonitor& operator=(AudioMonitor&&) noexcept;
  ~AudioMonitor();

  // Stops a running monitor first, so a restart records into a new file. A failed start leaves
  // the monitor stopped.
  std::expected<void, std::string> start(const platform::Platform& app, LevelCallback on_level);
  // Ends the level thread (no callback runs after it returns), ends the capture and deletes the
  // file. Does nothing on a stopped monitor.
  void stop(const platform::Platform& app);

  bool running() const { return recording_ != nullptr; }
  // The last level the thread computed (0 before the first one).
  float level() const;

  struct MonitorRecording;

 private:
  AudioMonitorTimings timings_;
  std::unique_ptr<MonitorRecording> recording_;
  std::shared_ptr<base::Guarded<float>> level_;
};

}  // namespace orvix::core
