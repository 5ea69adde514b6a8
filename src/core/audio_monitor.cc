#include "core/audio_monitor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/audio_capture.h"
#include "core/speech/temp_files.h"

namespace orvix::core {

namespace {

// The capture's peak (linear) since the previous reading, in decibels, as a recorder's peak power
// reads after each meter update.
float peak_db(audio_capture::AudioCaptureSession& session) {
  return audio_capture::peak_power_db(session.take_reading_peak());
}

}  // namespace

float level_from_db(float db) {
  if (!std::isfinite(db)) return 0.0f;
  return std::min(1.0f, std::pow(10.0f, db / 20.0f));
}

struct AudioMonitor::MonitorRecording {
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<audio_capture::AudioCaptureSession> session;
  std::thread level_thread;
};

AudioMonitor::AudioMonitor(AudioMonitorTimings timings)
    : timings_(timings), level_(std::make_shared<base::Guarded<float>>(0.0f)) {}
AudioMonitor::AudioMonitor(AudioMonitor&&) noexcept = default;
AudioMonitor& AudioMonitor::operator=(AudioMonitor&& other) noexcept {
  if (this != &other) {
    // A running monitor being replaced must not leave its thread and file behind.
    stop(platform::Platform{});
    timings_ = other.timings_;
    recording_ = std::move(other.recording_);
    level_ = std::move(other.level_);
  }
  return *this;
}
AudioMonitor::~AudioMonitor() { stop(platform::Platform{}); }

float AudioMonitor::level() const {
  if (!level_) return 0.0f;
  return *level_->lock_ignoring_poison();
}

std::expected<void, std::string> AudioMonitor::start(const platform::Platform& app, LevelCallback on_level) {
  stop(app);
  if (!level_) level_ = std::make_shared<base::Guarded<float>>(0.0f);

  auto path = audio_capture::temp_recording_path("mic-monitor");
  if (!path) return std::unexpected(path.error());
  // The system's default input, as a plain recorder would take it.
  auto session = audio_capture::AudioCaptureSession::start(*path, audio_capture::AudioCaptureOptions{});
  if (!session) return std::unexpected(session.error());

  auto recording = std::make_unique<MonitorRecording>();
  recording->path = *path;
  recording->session = std::make_shared<audio_capture::AudioCaptureSession>(std::move(*session));

  try {
    recording->level_thread = std::thread([session = recording->session, stop_flag = recording->stop_flag,
                                           level = level_, on_level = std::move(on_level),
                                           interval = timings_.interval] {
      while (!stop_flag->load()) {
        const float value = level_from_db(peak_db(*session));
        *level->lock_ignoring_poison() = value;
        if (on_level) {
          try {
            on_level(value);
          } catch (...) {
            // A failing callback costs that one reading, not the monitor.
          }
        }
        std::this_thread::sleep_for(interval);
      }
    });
  } catch (const std::system_error& error) {
    // Without a level thread the capture would only fill a file nobody reads.
    (void)recording->session->stop_inner(true);
    speech::temp_files::remove(recording->path);
    return std::unexpected(fmt::format("Failed to start mic monitor thread: {}", error.what()));
  }

  recording_ = std::move(recording);
  return {};
}

void AudioMonitor::stop(const platform::Platform&) {
  std::unique_ptr<MonitorRecording> recording = std::move(recording_);
  if (!recording) return;
  recording->stop_flag->store(true);
  if (recording->level_thread.joinable()) recording->level_thread.join();
  (void)recording->session->stop_inner(true);
  // The discard above keeps the file when the header could not be patched; it is not wanted either way.
  speech::temp_files::remove(recording->path);
}

}  // namespace orvix::core
