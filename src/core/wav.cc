#include "core/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"

namespace orvix::core::audio_capture {

namespace {

void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::expected<void, std::string> write_all(int fd, const void* data, size_t size) {
  if (!base::write_all_fd(fd, std::string_view(static_cast<const char*>(data), size))) {
    return std::unexpected(io_error_text(errno));
  }
  return {};
}

std::expected<void, std::string> write_at(int fd, off_t offset, const uint8_t* data, size_t size) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return std::unexpected(io_error_text(errno));
  return write_all(fd, data, size);
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = base::read_regular_file(path, kMaxWavFileBytes);
  if (!bytes) return std::unexpected(bytes.error().text());
  return std::move(*bytes);
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// Where the audio of a WAV image lies: its "data" chunk body, or the message of why none was found.
std::expected<std::string_view, std::string> find_data_chunk(const std::string& bytes,
                                                             const std::filesystem::path& path) {
  if (bytes.size() < kWavHeaderBytes || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::unexpected(fmt::format("Invalid WAV file: {}", path.string()));
  }
  size_t header = 12;
  while (true) {
    const uint64_t body = header + 8;
    const uint32_t size = get_u32(bytes, header + 4);
    if (body + size > bytes.size()) return std::unexpected(fmt::format("Invalid WAV chunk: {}", path.string()));
    if (bytes.compare(header, 4, "data") == 0) {
      return std::string_view(bytes).substr(static_cast<size_t>(body), size);
    }
    uint64_t next = body + size + (size % 2);
    if (next > bytes.size() || bytes.size() - next < 8) {
      return std::unexpected(fmt::format("Missing WAV data chunk: {}", path.string()));
    }
    header = static_cast<size_t>(next);
  }
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> wav_header_bytes(uint32_t riff_size, uint32_t data_bytes) {
  std::array<uint8_t, kWavHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], riff_size);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);
  put_u32(&h[24], kWavSampleRate);
  put_u32(&h[28], kWavSampleRate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data_bytes);
  return h;
}

std::string io_error_text(int error) { return base::os_error_text(error); }

std::expected<int, std::string> create_recording_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error_text(errno));
  return fd;
}

std::expected<void, std::string> write_wav_header_placeholder(int fd) {
  const auto header = wav_header_bytes(0, 0);
  return write_all(fd, header.data(), header.size());
}

std::expected<void, std::string> update_wav_header(int fd, uint32_t data_bytes) {
  if (data_bytes > kMaxWavDataBytes) return std::unexpected(std::string("Recorded WAV too large."));
  const auto header = wav_header_bytes(data_bytes + 36, data_bytes);
  if (auto done = write_at(fd, 4, &header[4], 4); !done) return done;
  if (auto done = write_at(fd, 22, &header[22], 14); !done) return done;
  return write_at(fd, 40, &header[40], 4);
}

std::expected<void, std::string> concat_wav_files(const std::vector<std::filesystem::path>& inputs,
                                                  const std::filesystem::path& output) {
  auto opened = create_recording_file(output);
  if (!opened) return std::unexpected(opened.error());
  const int fd = *opened;
  FdCloser closer(fd);
  if (auto written = write_wav_header_placeholder(fd); !written) return written;

  uint32_t total = 0;
  for (const auto& input : inputs) {
    auto bytes = read_whole(input);
    if (!bytes) return std::unexpected(bytes.error());
    auto audio = find_data_chunk(*bytes, input);
    if (!audio) return std::unexpected(audio.error());
    if (audio->empty()) continue;
    if (auto written = write_all(fd, audio->data(), audio->size()); !written) return written;
    const uint64_t length = std::min<uint64_t>(audio->size(), std::numeric_limits<uint32_t>::max());
    if (length > std::numeric_limits<uint32_t>::max() - total) {
      return std::unexpected(std::string("Merged WAV too large."));
    }
    total += static_cast<uint32_t>(length);
  }
  return update_wav_header(fd, total);
}

}  // namespace orvix::core::audio_capture
