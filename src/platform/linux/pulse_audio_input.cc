#include "platform/linux/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvix::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kOperationTimeout = 3000ms;
constexpr auto kStreamReadyTimeout = 5000ms;
// How much audio one delivery holds at most, as a device buffer would.
constexpr pa_usec_t kFragmentUsec = 20 * 1000;
constexpr const char* kMicrophoneDisconnected = "The microphone was disconnected.";

// A one-shot completion that a server callback (on the loop thread) signals and a caller waits for
// with a time limit.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void finish() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      done = true;
    }
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, timeout, [&] { return done; });
  }
};

struct SourceEntry {
  std::string name;
  RawInputDevice device;
};

// The loop thread and the one context that lists sources and carries the streams. Every call into
// libpulse happens with the loop locked, or on the loop thread itself.
class PulseCore {
 public:
  PulseCore() : loop_(pa_threaded_mainloop_new()) {}
  ~PulseCore() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    drop_context();
    pa_threaded_mainloop_free(loop_);
  }
  PulseCore(const PulseCore&) = delete;
  PulseCore& operator=(const PulseCore&) = delete;

  std::expected<void, std::string> start(std::chrono::milliseconds timeout) {
    if (loop_ == nullptr) return std::unexpected(std::string("PulseAudio: cannot create the main loop"));
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return std::unexpected(std::string("PulseAudio: cannot start the main loop"));
    }
    return connect(timeout);
  }

  // Reconnects when the server went away since the last call.
  std::expected<void, std::string> ensure_connected() {
    if (context_state_.load() == PA_CONTEXT_READY) return {};
    return connect(kOperationTimeout);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  std::string last_error() {
    Lock hold(loop_);
    return context_ ? pa_strerror(pa_context_errno(context_)) : "not connected";
  }

  std::optional<std::vector<SourceEntry>> sources() {
    if (!ensure_connected()) return std::nullopt;
    struct Request {
      Completion completion;
      std::vector<SourceEntry> entries;
      bool failed = false;
    } request;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* req = static_cast<Request*>(data);
      if (eol != 0) {
        req->failed = eol < 0;
        req->completion.finish();
        return;
      }
      if (info == nullptr || info->name == nullptr) return;
      SourceEntry entry;
      entry.name = info->name;
      entry.device.id = pulse_source_id(info->name);
      if (info->description != nullptr && info->description[0] != '\0') {
        entry.device.name = std::string(info->description);
      } else {
        entry.device.name = std::string(info->name);
      }
      entry.device.input_channels = info->sample_spec.channels;
      entry.device.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      req->entries.push_back(std::move(entry));
    };
    if (!run_operation([&] { return pa_context_get_source_info_list(context_, on_source, &request); },
                       request.completion)) {
      return std::nullopt;
    }
    if (request.failed) return std::nullopt;
    return std::move(request.entries);
  }

  std::optional<std::string> default_source_name() {
    if (!ensure_connected()) return std::nullopt;
    struct Request {
      Completion completion;
      std::optional<std::string> name;
    } request;
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
      auto* req = static_cast<Request*>(data);
      if (info != nullptr && info->default_source_name != nullptr && info->default_source_name[0] != '\0') {
        req->name = std::string(info->default_source_name);
      }
      req->completion.finish();
    };
    if (!run_operation([&] { return pa_context_get_server_info(context_, on_info, &request); }, request.completion)) {
      return std::nullopt;
    }
    return request.name;
  }

  // Locks the loop for the scope unless the caller is the loop thread (whose callbacks already
  // hold it).
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop)
        : loop_(loop), taken_(loop != nullptr && !pa_threaded_mainloop_in_thread(loop)) {
      if (taken_) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (taken_) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
    bool taken_;
  };

 private:
  // Starts an operation with the loop locked, waits for its completion without the lock, and
  // cancels it when the server does not answer in time (a cancelled operation calls back no more).
  template <typename Start>
  bool run_operation(Start start_operation, Completion& completion) {
    pa_operation* operation = nullptr;
    {
      Lock hold(loop_);
      if (context_ == nullptr) return false;
      operation = start_operation();
    }
    if (operation == nullptr) return false;
    const bool finished = completion.wait(kOperationTimeout);
    Lock hold(loop_);
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
  }

  std::expected<void, std::string> connect(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> serial(connect_mutex_);
    if (context_state_.load() == PA_CONTEXT_READY) return {};
    {
      Lock hold(loop_);
      drop_context();
      pa_proplist* props = pa_proplist_new();
      pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvix");
      pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvix.app");
      context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Orvix", props);
      pa_proplist_free(props);
      if (context_ == nullptr) return std::unexpected(std::string("PulseAudio: cannot create a context"));
      context_state_ = PA_CONTEXT_UNCONNECTED;
      pa_context_set_state_callback(context_, &PulseCore::on_context_state, this);
      if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::string text = pa_strerror(pa_context_errno(context_));
        drop_context();
        return std::unexpected("PulseAudio: " + text);
      }
    }
    std::unique_lock<std::mutex> hold(state_mutex_);
    const bool settled = state_changed_.wait_for(hold, timeout, [&] {
      const int state = context_state_.load();
      return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    });
    hold.unlock();
    if (settled && context_state_.load() == PA_CONTEXT_READY) return {};
    std::string text = settled ? last_error() : "the server did not answer in time";
    Lock lock(loop_);
    drop_context();
    return std::unexpected("PulseAudio: " + text);
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseCore*>(data);
    {
      std::lock_guard<std::mutex> hold(self->state_mutex_);
      self->context_state_ = pa_context_get_state(context);
    }
    self->state_changed_.notify_all();
  }

  // With the loop locked (or stopped).
  void drop_context() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    context_state_ = PA_CONTEXT_TERMINATED;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::mutex connect_mutex_;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  std::atomic<int> context_state_{PA_CONTEXT_UNCONNECTED};
};

class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<PulseCore> core, AudioInput::SampleCallback callback)
      : core_(std::move(core)), callback_(std::move(callback)) {}
  ~PulseCaptureStream() override { stop(); }

  // Connects a record stream to the source (nullptr: the server's default) and waits until it runs.
  // Delivery starts with the connection: a source may hand over its first fragment (or, with a
  // long fixed latency, seconds of sound at once) before the stream reports that it is ready.
  std::expected<void, std::string> open(const char* source, const CaptureFormat& format) {
    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_FLOAT32LE;
    sample_format.rate = static_cast<uint32_t>(std::lround(format.sample_rate));
    sample_format.channels = static_cast<uint8_t>(format.channels);
    if (format.channels == 0 || format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_format)) {
      return std::unexpected(fmt::format("PulseAudio: unsupported capture format {} Hz, {} channels",
                                         format.sample_rate, format.channels));
    }
    {
      PulseCore::Lock hold(core_->loop());
      stream_ = pa_stream_new(core_->context(), "Dictation", &sample_format, nullptr);
      if (stream_ == nullptr) return std::unexpected("PulseAudio: " + std::string(pa_strerror(pa_context_errno(core_->context()))));
      pa_stream_set_state_callback(stream_, &PulseCaptureStream::on_state, this);
      pa_stream_set_read_callback(stream_, &PulseCaptureStream::on_read, this);
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample_format));
      // A chosen source stays the one recorded from; only the default may follow the server.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                        (source != nullptr ? PA_STREAM_DONT_MOVE : 0));
      // The format asked for is the one delivered: no flag lets the server choose another.
      channels_ = sample_format.channels;
      active_ = true;
      if (pa_stream_connect_record(stream_, source, &attr, flags) < 0) {
        std::string text = pa_strerror(pa_context_errno(core_->context()));
        release_locked();
        return std::unexpected("PulseAudio: " + text);
      }
    }
    std::unique_lock<std::mutex> hold(state_mutex_);
    const bool settled = state_changed_.wait_for(hold, kStreamReadyTimeout, [&] {
      return state_ == PA_STREAM_READY || state_ == PA_STREAM_FAILED || state_ == PA_STREAM_TERMINATED;
    });
    const bool ready = settled && state_ == PA_STREAM_READY;
    hold.unlock();

    PulseCore::Lock lock(core_->loop());
    if (!ready) {
      std::string text = settled ? pa_strerror(pa_context_errno(core_->context())) : "the stream did not start in time";
      release_locked();
      return std::unexpected("PulseAudio: " + text);
    }
    if (const pa_sample_spec* got = pa_stream_get_sample_spec(stream_)) {
      info_.format = CaptureFormat{static_cast<double>(got->rate), got->channels};
    }
    if (const char* device = pa_stream_get_device_name(stream_)) info_.device_id = pulse_source_id(device);
    info_.voice_processing_active = false;
    return {};
  }

  CaptureInfo info() const override { return info_; }

  // With the loop locked, no read callback runs; once the stream is gone none can run again.
  void stop() override {
    PulseCore::Lock hold(core_->loop());
    release_locked();
  }

  std::optional<std::string> failure() const override {
    std::lock_guard<std::mutex> hold(state_mutex_);
    return failure_;
  }

 private:
  void release_locked() {
    active_ = false;
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // On the loop thread. A stream that fails once it ran was ended by the server: its source was
  // removed (the microphone unplugged), or the server itself went away.
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCaptureStream*>(data);
    {
      std::lock_guard<std::mutex> hold(self->state_mutex_);
      const pa_stream_state_t was = self->state_;
      self->state_ = pa_stream_get_state(stream);
      const bool ended = self->state_ == PA_STREAM_FAILED || self->state_ == PA_STREAM_TERMINATED;
      if (was == PA_STREAM_READY && ended && !self->failure_) {
        const int error = pa_context_errno(pa_stream_get_context(stream));
        self->failure_ = error == PA_ERR_KILLED
                             ? std::string(kMicrophoneDisconnected)
                             : fmt::format("The microphone stopped recording (PulseAudio: {}).", pa_strerror(error));
      }
    }
    self->state_changed_.notify_all();
  }

  static void on_read(pa_stream* stream, size_t, void* data) {
    auto* self = static_cast<PulseCaptureStream*>(data);
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      if (bytes != nullptr && self->active_ && self->callback_) {
        const size_t frame_bytes = sizeof(float) * self->channels_;
        const size_t whole = size - size % frame_bytes;
        self->buffer_.resize(whole / sizeof(float));
        std::memcpy(self->buffer_.data(), bytes, whole);
        if (!self->buffer_.empty()) self->callback_(self->buffer_);
      }
      // A hole (no data) is dropped like the rest.
      if (self->stream_ == nullptr) return;  // the callback stopped its own stream
      pa_stream_drop(stream);
    }
  }

  std::shared_ptr<PulseCore> core_;
  AudioInput::SampleCallback callback_;
  pa_stream* stream_ = nullptr;
  bool active_ = false;  // read and written with the loop locked
  uint32_t channels_ = 1;
  std::vector<float> buffer_;
  CaptureInfo info_;
  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  pa_stream_state_t state_ = PA_STREAM_UNCONNECTED;
  std::optional<std::string> failure_;
};

class PulseAudioInput final : public AudioInput {
 public:
  explicit PulseAudioInput(std::shared_ptr<PulseCore> core) : core_(std::move(core)) {}

  std::vector<RawInputDevice> devices() override {
    std::vector<RawInputDevice> out;
    if (auto sources = core_->sources()) {
      for (auto& entry : *sources) out.push_back(std::move(entry.device));
    }
    return out;
  }

  std::optional<uint32_t> default_input_device() override {
    auto name = core_->default_source_name();
    if (!name) return std::nullopt;
    return pulse_source_id(*name);
  }

  std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture(const CaptureOptions& options,
                                                                          SampleCallback on_samples) override {
    if (auto connected = core_->ensure_connected(); !connected) return std::unexpected(connected.error());
    std::optional<std::string> source;
    if (options.device_id) {
      auto sources = core_->sources();
      if (!sources) return std::unexpected("PulseAudio: cannot list the sources: " + core_->last_error());
      for (const auto& entry : *sources) {
        if (entry.device.id == *options.device_id) {
          source = entry.name;
          break;
        }
      }
      if (!source) return std::unexpected(fmt::format("Input device {} not found", *options.device_id));
    }
    auto stream = std::make_unique<PulseCaptureStream>(core_, std::move(on_samples));
    if (auto opened = stream->open(source ? source->c_str() : nullptr, options.preferred_format); !opened) {
      return std::unexpected(opened.error());
    }
    return stream;
  }

 private:
  std::shared_ptr<PulseCore> core_;
};

}  // namespace

uint32_t pulse_source_id(std::string_view source_name) {
  uint32_t hash = 2166136261u;
  for (const char c : source_name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::expected<std::shared_ptr<AudioInput>, std::string> make_pulse_audio_input(std::chrono::milliseconds connect_timeout) {
  auto core = std::make_shared<PulseCore>();
  if (auto started = core->start(connect_timeout); !started) return std::unexpected(started.error());
  return std::make_shared<PulseAudioInput>(std::move(core));
}

}  // namespace orvix::platform
