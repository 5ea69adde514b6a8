#include "platform/headless/headless_audio_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace orvix::platform {

struct HeadlessAudioInput::StreamState {
  // Held while a delivery runs, so that stop() returns only once no callback runs. Recursive so
  // that a callback may stop its own stream.
  std::recursive_mutex mutex;
  SampleCallback callback;
  CaptureInfo info;
  bool stopped = false;
};

namespace {

class HeadlessCaptureStream final : public CaptureStream {
 public:
  explicit HeadlessCaptureStream(std::shared_ptr<HeadlessAudioInput::StreamState> state)
      : state_(std::move(state)) {}
  ~HeadlessCaptureStream() override { stop(); }

  CaptureInfo info() const override {
    std::lock_guard<std::recursive_mutex> hold(state_->mutex);
    return state_->info;
  }

  void stop() override {
    std::lock_guard<std::recursive_mutex> hold(state_->mutex);
    state_->stopped = true;
  }

 private:
  std::shared_ptr<HeadlessAudioInput::StreamState> state_;
};

}  // namespace

std::vector<RawInputDevice> HeadlessAudioInput::devices() {
  std::lock_guard<std::mutex> hold(mutex_);
  return devices_;
}

std::optional<uint32_t> HeadlessAudioInput::default_input_device() {
  std::lock_guard<std::mutex> hold(mutex_);
  return default_device_;
}

std::expected<std::unique_ptr<CaptureStream>, std::string> HeadlessAudioInput::open_capture(
    const CaptureOptions& options, SampleCallback on_samples) {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.push_back(options);
  if (open_failure_) return std::unexpected(*open_failure_);

  std::optional<uint32_t> device = options.device_id ? options.device_id : default_device_;
  if (options.device_id) {
    bool listed = std::any_of(devices_.begin(), devices_.end(), [&](const RawInputDevice& d) {
      return d.id == *options.device_id;
    });
    if (!listed) return std::unexpected(fmt::format("Input device {} not found", *options.device_id));
  }

  auto state = std::make_shared<StreamState>();
  state->callback = std::move(on_samples);
  state->info.device_id = device;
  state->info.format = format_.value_or(options.preferred_format);
  state->info.voice_processing_active = options.voice_processing && voice_processing_available_;
  std::erase_if(streams_, [](const std::weak_ptr<StreamState>& s) { return s.expired(); });
  streams_.push_back(state);
  return std::make_unique<HeadlessCaptureStream>(std::move(state));
}

void HeadlessAudioInput::set_devices(std::vector<RawInputDevice> devices) {
  std::lock_guard<std::mutex> hold(mutex_);
  devices_ = std::move(devices);
}

void HeadlessAudioInput::set_default_input_device(std::optional<uint32_t> id) {
  std::lock_guard<std::mutex> hold(mutex_);
  default_device_ = id;
}

void HeadlessAudioInput::set_capture_format(std::optional<CaptureFormat> format) {
  std::lock_guard<std::mutex> hold(mutex_);
  format_ = format;
}

void HeadlessAudioInput::set_voice_processing_available(bool available) {
  std::lock_guard<std::mutex> hold(mutex_);
  voice_processing_available_ = available;
}

void HeadlessAudioInput::set_open_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_failure_ = std::move(message);
}

std::vector<std::shared_ptr<HeadlessAudioInput::StreamState>> HeadlessAudioInput::live_streams()
    const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::shared_ptr<StreamState>> live;
  for (const auto& weak : streams_) {
    if (auto state = weak.lock()) live.push_back(std::move(state));
  }
  return live;
}

size_t HeadlessAudioInput::push_samples(std::span<const float> samples) {
  size_t delivered = 0;
  for (const auto& state : live_streams()) {
    std::lock_guard<std::recursive_mutex> hold(state->mutex);
    if (state->stopped || !state->callback) continue;
    state->callback(samples);
    ++delivered;
  }
  return delivered;
}

size_t HeadlessAudioInput::running_streams() const {
  size_t running = 0;
  for (const auto& state : live_streams()) {
    std::lock_guard<std::recursive_mutex> hold(state->mutex);
    if (!state->stopped) ++running;
  }
  return running;
}

std::vector<CaptureOptions> HeadlessAudioInput::open_requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

}  // namespace orvix::platform
