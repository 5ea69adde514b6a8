#include "core/audio_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/uuid.h"
#include "core/audio_devices.h"
#include "core/speech/temp_files.h"
#include "core/wav.h"

namespace orvix::core::audio_capture {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoInputDevice = "No input device available.";

// Stands in until start-up installs a real backend: nothing to list, nothing to record.
class NoAudioInput final : public platform::AudioInput {
 public:
  std::vector<platform::RawInputDevice> devices() override { return {}; }
  std::optional<uint32_t> default_input_device() override { return std::nullopt; }
  std::expected<std::unique_ptr<platform::CaptureStream>, std::string> open_capture(
      const platform::CaptureOptions&, SampleCallback) override {
    return std::unexpected(std::string(kNoInputDevice));
  }
};

struct InputSlot {
  std::mutex mutex;
  std::shared_ptr<platform::AudioInput> input;
};

InputSlot& input_slot() {
  static InputSlot slot;
  return slot;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folders found open to other users and made private by this process.
struct MadePrivate {
  std::mutex mutex;
  std::set<fs::path> folders;
};

MadePrivate& made_private() {
  static MadePrivate* all = new MadePrivate;  // never destroyed: detached threads may still record
  return *all;
}

// A folder of ours alone: a directory (not a link), owned by this user, closed to everyone else.
bool usable_private_dir(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 07077) == 0) return true;
  if (!base::tighten_private_dir(dir)) return false;
  std::lock_guard hold(made_private().mutex);
  made_private().folders.insert(dir);
  return true;
}

// The folder this process made because another user holds the usual name. Locked for as long as
// the process lives, so that a later start tells it from one whose maker is gone.
struct Fallback {
  std::mutex mutex;
  fs::path path;
  int lock_fd = -1;
  pid_t maker = 0;
  bool exit_hook = false;
};

Fallback& fallback_dir() {
  static Fallback* made = new Fallback;  // never destroyed: used at exit
  return *made;
}

void remove_fallback_at_exit() { remove_fallback_audio_dir(); }

// A fresh folder, locked. A start that removes ended runs' folders may take it in the moment
// between its creation and its lock, and remove it: then another is made.
std::expected<void, std::string> make_fallback(Fallback& made, const fs::path& temp) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string pattern = (temp / "orvix-audio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(fmt::format("cannot create {}: {}", pattern, io_error_text(errno)));
    }
    const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    struct stat there {};
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(pattern.c_str(), &there) == 0 && held.st_ino == there.st_ino && held.st_dev == there.st_dev) {
      if (made.lock_fd >= 0) ::close(made.lock_fd);
      made.path = pattern;
      made.lock_fd = fd;
      made.maker = ::getpid();
      if (!made.exit_hook) made.exit_hook = std::atexit(remove_fallback_at_exit) == 0;
      return {};
    }
    if (fd >= 0) ::close(fd);
  }
  return std::unexpected(fmt::format("cannot create a private folder in {}", temp.string()));
}

// Empties the file again after samples of a stream that was opened and then given up.
void reset_capture(CaptureShared& shared) {
  if (auto writer = shared.writer.lock()) {
    if (::ftruncate((*writer)->fd, kWavHeaderBytes) == 0) ::lseek((*writer)->fd, kWavHeaderBytes, SEEK_SET);
    (*writer)->data_bytes = 0;
  }
  if (auto level = shared.level.lock()) **level = 0.0f;
  if (auto peak = shared.peak.lock()) **peak = 0.0f;
  if (auto peak = shared.reading_peak.lock()) **peak = 0.0f;
  shared.heard.store(false);
}

}  // namespace

void set_audio_input(std::shared_ptr<platform::AudioInput> input) {
  std::lock_guard<std::mutex> hold(input_slot().mutex);
  input_slot().input = std::move(input);
}

std::shared_ptr<platform::AudioInput> audio_input() {
  std::lock_guard<std::mutex> hold(input_slot().mutex);
  if (!input_slot().input) input_slot().input = std::make_shared<NoAudioInput>();
  return input_slot().input;
}

std::string private_audio_dir_name() { return fmt::format("orvix-audio-{}", ::geteuid()); }

bool is_fallback_audio_dir_name(std::string_view name) {
  constexpr std::string_view kPrefix = "orvix-audio-";
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  // mkdtemp's letters and digits.
  return std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool was_made_private(const fs::path& dir) {
  std::lock_guard hold(made_private().mutex);
  return made_private().folders.contains(dir);
}

std::expected<fs::path, std::string> private_audio_dir() {
  const fs::path temp = speech::temp_files::temp_dir();
  const fs::path dir = temp / private_audio_dir_name();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), io_error_text(errno)));
  }
  if (usable_private_dir(dir)) return dir;

  // Someone else holds the usual name: use a fresh folder of this process instead.
  Fallback& made = fallback_dir();
  std::lock_guard<std::mutex> hold(made.mutex);
  if (!made.path.empty() && made.path.parent_path() == temp && usable_private_dir(made.path)) return made.path;
  if (auto fresh = make_fallback(made, temp); !fresh) return std::unexpected(fresh.error());
  return made.path;
}

void remove_fallback_audio_dir() {
  Fallback& made = fallback_dir();
  std::lock_guard<std::mutex> hold(made.mutex);
  if (made.path.empty() || made.maker != ::getpid()) return;
  // Only once empty: what is still in it was not the app's to remove.
  if (::rmdir(made.path.c_str()) != 0 && errno != ENOENT) return;
  ::close(made.lock_fd);
  made.lock_fd = -1;
  made.path.clear();
}

std::expected<fs::path, std::string> temp_recording_path(std::string_view stem) {
  auto dir = private_audio_dir();
  if (!dir) return std::unexpected(dir.error());
  fs::path path = *dir / fmt::format("orvix-{}-{}.wav", stem, base::uuid_v4());
  speech::temp_files::note(path);
  return path;
}

WavWriter::~WavWriter() {
  if (fd >= 0) ::close(fd);
}

int16_t float_to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, -1.0f, 1.0f);
  const float scaled = std::round(clamped * 32767.0f);  // std::round rounds half away from zero
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

void CaptureShared::deliver(std::span<const float> samples) {
  thread_local std::vector<uint8_t> bytes;
  bytes.resize(samples.size() * 2);
  float block_peak = 0.0f;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    if (!std::isnan(x)) block_peak = std::max(block_peak, std::fabs(std::clamp(x, -1.0f, 1.0f)));
    const auto sample = static_cast<uint16_t>(float_to_pcm16(x));
    bytes[2 * i] = static_cast<uint8_t>(sample);
    bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
  }
  heard.store(true);
  if (auto held = level.lock()) **held = block_peak;
  if (auto held = peak.lock()) {
    if (block_peak > **held) **held = block_peak;
  }
  if (auto held = reading_peak.lock()) {
    if (block_peak > **held) **held = block_peak;
  }
  if (auto held = writer.lock()) {
    WavWriter& out = **held;
    if (!write_all(out.fd, bytes.data(), bytes.size())) return;
    const uint64_t added = bytes.size();
    if (added <= std::numeric_limits<uint32_t>::max() - out.data_bytes) out.data_bytes += static_cast<uint32_t>(added);
  }
}

float peak_power_db(float linear_peak) {
  constexpr float kSilenceDb = -160.0f;
  if (!(linear_peak > 0.0f)) return kSilenceDb;
  return std::max(kSilenceDb, 20.0f * std::log10(linear_peak));
}

std::optional<uint32_t> parse_device_id(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::expected<AudioCaptureSession, std::string> AudioCaptureSession::start(const fs::path& path,
                                                                           const AudioCaptureOptions& options) {
  const auto resolved =
      audio_devices::resolve_input_device(options.preferred_input_id, options.preferred_input_name);
  const std::optional<uint32_t> device_id =
      resolved.device ? parse_device_id(resolved.device->id) : std::nullopt;
  // The plain input needs a device; only a voice-processing input may fall back to the system's.
  if (!options.voice_processing && !device_id) return std::unexpected(std::string(kNoInputDevice));

  auto fd = create_recording_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto shared = std::make_shared<CaptureShared>(*fd);
  {
    auto writer = shared->writer.lock_ignoring_poison();
    if (auto written = write_wav_header_placeholder(writer->fd); !written) return std::unexpected(written.error());
  }
  const auto on_samples = [shared](std::span<const float> samples) { shared->deliver(samples); };

  const std::shared_ptr<platform::AudioInput> input = audio_input();
  const platform::CaptureFormat wanted{static_cast<double>(kWavSampleRate), 1};
  std::unique_ptr<platform::CaptureStream> stream;
  bool hal_input = true;
  if (options.voice_processing) {
    platform::CaptureOptions request{device_id, true, wanted};
    auto opened = input->open_capture(request, on_samples);
    if (!opened && device_id) {
      // A device the voice-processing input cannot select: it records from the system's default.
      request.device_id = std::nullopt;
      opened = input->open_capture(request, on_samples);
    }
    if (opened) {
      const platform::CaptureInfo got = (*opened)->info();
      if (got.voice_processing_active) {
        stream = std::move(*opened);
        hal_input = false;
      } else if (device_id && got.device_id == device_id) {
        // No voice processing here, but it is the plain input on the chosen device all the same.
        stream = std::move(*opened);
      } else {
        (*opened)->stop();
        opened->reset();
        reset_capture(*shared);
      }
    }
  }
  if (!stream) {
    if (!device_id) return std::unexpected(std::string(kNoInputDevice));
    auto opened = input->open_capture(platform::CaptureOptions{device_id, false, wanted}, on_samples);
    if (!opened) return std::unexpected(opened.error());
    stream = std::move(*opened);
  }

  const platform::CaptureFormat format = stream->info().format;
  if (format.channels > 1) {
    stream->stop();
    return std::unexpected(
        fmt::format("Non-interleaved input supports only one channel; the device delivers {}", format.channels));
  }
  if (format.channels != 1 || format.sample_rate != wanted.sample_rate) {
    stream->stop();
    return std::unexpected(fmt::format(
        "Callback buffer format does not match the stream format: {} Hz, {} channels instead of 16000 Hz mono",
        format.sample_rate, format.channels));
  }

  AudioCaptureResolvedInfo info;
  info.requested_id = resolved.requested_id;
  info.requested_name = resolved.requested_name;
  if (resolved.device) {
    info.active_device_id = resolved.device->id;
    info.active_device_name = resolved.device->name;
  }
  info.fallback_reason = resolved.fallback_reason;
  info.used_fallback = resolved.used_fallback;
  info.hal_input = hal_input;
  info.voice_processing_requested = options.voice_processing;
  info.voice_processing_active = !hal_input;
  return AudioCaptureSession(path, std::move(info), std::move(shared), std::move(stream));
}

AudioCaptureSession::~AudioCaptureSession() { end_stream(); }

void AudioCaptureSession::end_stream() {
  if (!stream_) return;
  stream_->stop();
  stream_.reset();
}

bool AudioCaptureSession::stream_failed() const { return stream_ && stream_->failure().has_value(); }

std::pair<float, float> AudioCaptureSession::meter_snapshot() const {
  if (!shared_) return {0.0f, 0.0f};
  float level = 0.0f;
  float peak = 0.0f;
  if (auto held = shared_->level.lock()) level = **held;
  if (auto held = shared_->peak.lock()) peak = **held;
  if (stream_failed()) level = 0.0f;
  return {level, peak};
}

bool AudioCaptureSession::heard() const { return shared_ && shared_->heard.load(); }

std::optional<std::string> AudioCaptureSession::failure() const {
  if (!stream_) return std::nullopt;
  if (auto failed = stream_->failure()) return failed;
  if (!heard() && std::chrono::steady_clock::now() - started_ >= kSilentStreamLimit) {
    return std::string(kNoSoundFromMicrophone);
  }
  return std::nullopt;
}

float AudioCaptureSession::take_reading_peak() {
  if (!shared_) return 0.0f;
  auto held = shared_->reading_peak.lock();
  if (!held) return 0.0f;
  return std::exchange(**held, 0.0f);
}

std::expected<void, std::string> AudioCaptureSession::stop_inner(bool discard) {
  end_stream();
  if (!shared_) return {};
  if (auto held = shared_->level.lock()) **held = 0.0f;
  {
    auto writer = shared_->writer.lock();
    if (!writer) return std::unexpected(writer.error());
    if (auto patched = update_wav_header((*writer)->fd, (*writer)->data_bytes); !patched) return patched;
  }
  if (discard) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  return {};
}

std::expected<AudioCaptureResolvedInfo, std::string> AudioCaptureSession::stop() && {
  auto stopped = stop_inner(false);
  shared_.reset();
  if (!stopped) return std::unexpected(stopped.error());
  return info_;
}

}  // namespace orvix::core::audio_capture
