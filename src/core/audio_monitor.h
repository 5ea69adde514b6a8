// The microphone level monitor behind the diagnostics screen's level bar.
//
// Capture is not wired in yet: a monitor runs no stream and never calls back.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace orvix::core {

class AudioMonitor {
 public:
  // Called with each linear level (at most 1) while the monitor runs, on the audio thread.
  using LevelCallback = std::function<void(float level)>;

  static AudioMonitor start(const platform::Platform& app, LevelCallback on_level);
  void stop();
  bool running() const { return running_; }

 private:
  LevelCallback on_level_;
  bool running_ = false;
};

}  // namespace orvix::core
