// The app's recording format: 16-bit signed little-endian PCM, one channel, 16000 Hz, a fixed
// 44-byte header and nothing after the samples. A recording is created with zero sizes in its
// header and patched once its length is known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvix::core::audio_capture {

inline constexpr uint32_t kWavHeaderBytes = 44;
inline constexpr uint32_t kWavSampleRate = 16000;
// The largest data size whose RIFF size (data + 36) still fits 32 bits.
inline constexpr uint32_t kMaxWavDataBytes = 4294967259u;
// The longest WAV file of any kind: its RIFF size, after 8 bytes, is 32 bits.
inline constexpr size_t kMaxWavFileBytes = (size_t{1} << 32) + 7;

// The 44 header bytes for a data size; the RIFF size is data + 36, or 0 with the placeholder.
std::array<uint8_t, kWavHeaderBytes> wav_header_bytes(uint32_t riff_size, uint32_t data_bytes);

// "No such file or directory (os error 2)": how an input/output failure reads in our messages.
std::string io_error_text(int error);

// Creates (or truncates) a recording file for writing: mode 0600, close-on-exec, unbuffered.
// Returns the descriptor or the failure text.
std::expected<int, std::string> create_recording_file(const std::filesystem::path& path);

// Writes the header with zero sizes at the file's current position (its start); the position is
// then 44.
std::expected<void, std::string> write_wav_header_placeholder(int fd);

// Writes the RIFF size, the format fields and the data size for `data_bytes`. Above
// kMaxWavDataBytes nothing is written and the result is "Recorded WAV too large.".
std::expected<void, std::string> update_wav_header(int fd, uint32_t data_bytes);

// Joins the data chunks of the inputs, in order, into one recording at `output` (every input is
// taken as 16 kHz mono 16-bit whatever its header says). A failure leaves the output as far as it
// was written; the inputs are never changed.
std::expected<void, std::string> concat_wav_files(const std::vector<std::filesystem::path>& inputs,
                                                  const std::filesystem::path& output);

}  // namespace orvix::core::audio_capture
