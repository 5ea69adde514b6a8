#include "core/audio_monitor.h"

namespace orvix::core {

AudioMonitor AudioMonitor::start(const platform::Platform&, LevelCallback on_level) {
  AudioMonitor monitor;
  monitor.on_level_ = std::move(on_level);
  monitor.running_ = true;
  return monitor;
}

void AudioMonitor::stop() {
  running_ = false;
  on_level_ = nullptr;
}

}  // namespace orvix::core
