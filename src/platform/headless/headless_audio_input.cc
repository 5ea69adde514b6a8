#include "platform/headless/headless_audio_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "base/files.h"

namespace orvix::platform {

struct HeadlessAudioInput::StreamState {
  // Held while a delivery runs, so that stop() returns only once no callback runs. Recursive so
  // that a callback may stop its own stream.
  std::recursive_mutex mutex;
  SampleCallback callback;
  CaptureInfo info;
  bool stopped = false;
  // The thread delivering right now, so that a callback that stops its own stream is known.
  std::thread::id delivering;

  // The WAV player of this stream, when one plays.
  std::mutex wake_mutex;
  std::condition_variable wake;
  bool wake_stop = false;
  std::mutex player_mutex;
  std::thread player;

  // Runs the callback unless the stream was stopped; false once it is.
  bool deliver(std::span<const float> samples) {
    std::lock_guard<std::recursive_mutex> hold(mutex);
    if (stopped) return false;
    if (!callback) return true;
    const std::thread::id outer = delivering;
    delivering = std::this_thread::get_id();
    callback(samples);
    delivering = outer;
    return !stopped;
  }

  void stop() {
    bool inside_callback = false;
    {
      std::lock_guard<std::recursive_mutex> hold(mutex);
      stopped = true;
      inside_callback = delivering == std::this_thread::get_id();
    }
    {
      std::lock_guard<std::mutex> hold(wake_mutex);
      wake_stop = true;
    }
    wake.notify_all();
    std::lock_guard<std::mutex> hold(player_mutex);
    if (!player.joinable()) return;
    // A callback that stops its own stream cannot wait for the thread it runs on.
    if (inside_callback || player.get_id() == std::this_thread::get_id()) {
      player.detach();
    } else {
      player.join();
    }
  }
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

  void stop() override { state_->stop(); }

 private:
  std::shared_ptr<HeadlessAudioInput::StreamState> state_;
};

uint32_t read_le(const std::string& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Plays the samples into the stream block by block, each block once its time has come, until the
// stream stops (or, without trailing silence, the file ends).
void play_into(const std::shared_ptr<HeadlessAudioInput::StreamState>& state, std::vector<float> audio,
               WavPlayback playback, std::shared_ptr<HeadlessAudioInput::PlaybackProgress> progress) {
  const uint32_t channels = std::max<uint32_t>(1, state->info.format.channels);
  const double rate = state->info.format.sample_rate > 0 ? state->info.format.sample_rate : 16000.0;
  const size_t block = std::max<size_t>(1, playback.block_frames) * channels;
  const std::vector<float> silence(block, 0.0f);
  const bool paced = playback.speed > 0;
  const auto mark_complete = [&] {
    {
      std::lock_guard<std::mutex> hold(progress->mutex);
      ++progress->completed;
    }
    progress->changed.notify_all();
  };

  const auto start = std::chrono::steady_clock::now();
  size_t offset = 0;
  uint64_t frames = 0;
  if (audio.empty()) mark_complete();
  while (true) {
    std::span<const float> next;
    if (offset < audio.size()) {
      next = std::span<const float>(audio).subspan(offset, std::min(block, audio.size() - offset));
    } else if (playback.silence_after && paced) {
      next = silence;
    } else {
      return;
    }
    frames += next.size() / channels;
    {
      std::unique_lock<std::mutex> hold(state->wake_mutex);
      if (paced) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(frames) / (rate * playback.speed)));
        state->wake.wait_until(hold, due, [&] { return state->wake_stop; });
      }
      if (state->wake_stop) return;
    }
    if (!state->deliver(next)) return;
    if (offset < audio.size()) {
      offset += next.size();
      if (offset >= audio.size()) mark_complete();
    }
  }
}

}  // namespace

std::expected<DecodedWav, std::string> decode_wav_file(const std::filesystem::path& path) {
  // The longest WAV file of any kind: its RIFF size, after 8 bytes, is 32 bits.
  constexpr size_t kMaxWavFileBytes = (size_t{1} << 32) + 7;
  auto read = base::read_regular_file(path, kMaxWavFileBytes);
  if (!read) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), read.error().text()));
  const std::string& bytes = *read;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::unexpected(fmt::format("{} is not a WAV file", path.string()));
  }
  uint32_t format_tag = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  uint32_t bits = 0;
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const size_t body = at + 8;
    size_t size = read_le(bytes, at + 4, 4);
    if (id == "fmt " && size >= 16 && body + size <= bytes.size()) {
      format_tag = read_le(bytes, body, 2);
      channels = read_le(bytes, body + 2, 2);
      rate = read_le(bytes, body + 4, 4);
      bits = read_le(bytes, body + 14, 2);
      if (format_tag == 0xFFFE && size >= 26) format_tag = read_le(bytes, body + 24, 2);
      have_format = true;
    } else if (id == "data") {
      if (!have_format || channels == 0 || rate == 0) break;
      // A recording that was never finished declares 0 (or too much): take what the file holds.
      if (size == 0 || body + size > bytes.size()) size = bytes.size() - body;
      const size_t width = bits / 8;
      const bool is_float = format_tag == 3 && (bits == 32 || bits == 64);
      const bool is_pcm = format_tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      if (!is_float && !is_pcm) {
        return std::unexpected(fmt::format("{}: unsupported sample format {} with {} bits", path.string(), format_tag, bits));
      }
      DecodedWav out;
      out.sample_rate = rate;
      out.channels = channels;
      const size_t count = size / width;
      out.samples.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        const size_t p = body + i * width;
        if (is_float && bits == 32) {
          float v;
          std::memcpy(&v, bytes.data() + p, 4);
          out.samples.push_back(v);
        } else if (is_float) {
          double v;
          std::memcpy(&v, bytes.data() + p, 8);
          out.samples.push_back(static_cast<float>(v));
        } else if (bits == 8) {
          out.samples.push_back((static_cast<float>(static_cast<uint8_t>(bytes[p])) - 128.0f) / 128.0f);
        } else {
          const uint32_t raw = read_le(bytes, p, width) << (32 - bits);
          out.samples.push_back(static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0));
        }
      }
      out.samples.resize(out.samples.size() - out.samples.size() % channels);
      return out;
    }
    at = body + size + (size % 2);
  }
  return std::unexpected(fmt::format("{} has no audio data", path.string()));
}

std::vector<float> convert_samples(const DecodedWav& wav, const CaptureFormat& format) {
  const uint32_t in_channels = std::max<uint32_t>(1, wav.channels);
  const uint32_t out_channels = std::max<uint32_t>(1, format.channels);
  const size_t in_frames = wav.samples.size() / in_channels;
  std::vector<float> mixed;  // frames in the output's channel count
  if (in_channels == out_channels) {
    mixed.assign(wav.samples.begin(), wav.samples.begin() + static_cast<ptrdiff_t>(in_frames * in_channels));
  } else {
    mixed.reserve(in_frames * out_channels);
    for (size_t f = 0; f < in_frames; ++f) {
      float sum = 0.0f;
      for (uint32_t c = 0; c < in_channels; ++c) sum += wav.samples[f * in_channels + c];
      const float mono = sum / static_cast<float>(in_channels);
      for (uint32_t c = 0; c < out_channels; ++c) mixed.push_back(mono);
    }
  }
  if (wav.sample_rate <= 0 || format.sample_rate <= 0 || wav.sample_rate == format.sample_rate || in_frames == 0) {
    return mixed;
  }
  const auto out_frames =
      static_cast<size_t>(std::floor(static_cast<double>(in_frames) * format.sample_rate / wav.sample_rate));
  std::vector<float> out;
  out.reserve(out_frames * out_channels);
  for (size_t f = 0; f < out_frames; ++f) {
    const double position = static_cast<double>(f) * wav.sample_rate / format.sample_rate;
    const auto left = static_cast<size_t>(position);
    const size_t right = std::min(left + 1, in_frames - 1);
    const auto weight = static_cast<float>(position - static_cast<double>(left));
    for (uint32_t c = 0; c < out_channels; ++c) {
      const float a = mixed[left * out_channels + c];
      const float b = mixed[right * out_channels + c];
      out.push_back(a + (b - a) * weight);
    }
  }
  return out;
}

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
  if (failing_opens_ > 0) {
    --failing_opens_;
    return std::unexpected(failing_open_message_);
  }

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
  if (playback_ && playback_audio_) {
    std::vector<float> audio = convert_samples(*playback_audio_, state->info.format);
    std::lock_guard<std::mutex> hold_player(state->player_mutex);
    state->player = std::thread(play_into, state, std::move(audio), *playback_, progress_);
  }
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

void HeadlessAudioInput::fail_next_opens(size_t count, std::string message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failing_opens_ = count;
  failing_open_message_ = std::move(message);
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
    {
      std::lock_guard<std::recursive_mutex> hold(state->mutex);
      if (state->stopped || !state->callback) continue;
    }
    state->deliver(samples);
    ++delivered;
  }
  return delivered;
}

std::expected<void, std::string> HeadlessAudioInput::play_wav(const WavPlayback& playback) {
  auto decoded = decode_wav_file(playback.path);
  if (!decoded) return std::unexpected(decoded.error());
  std::lock_guard<std::mutex> hold(mutex_);
  playback_ = playback;
  playback_audio_ = std::make_shared<const DecodedWav>(std::move(*decoded));
  return {};
}

void HeadlessAudioInput::stop_wav() {
  std::lock_guard<std::mutex> hold(mutex_);
  playback_.reset();
  playback_audio_.reset();
}

size_t HeadlessAudioInput::completed_playbacks() const {
  std::lock_guard<std::mutex> hold(progress_->mutex);
  return progress_->completed;
}

bool HeadlessAudioInput::wait_for_completed_playbacks(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(progress_->mutex);
  return progress_->changed.wait_for(hold, timeout, [&] { return progress_->completed >= count; });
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
