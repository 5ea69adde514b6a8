#include "core/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvix::core::audio_capture {
namespace {

namespace fs = std::filesystem;
using orvix::testing::read_text;
using orvix::testing::TempDir;
using orvix::testing::write_text;

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint16_t u16_at(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

std::string le32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string chunk(const std::string& id, const std::string& body, std::optional<uint32_t> declared = std::nullopt) {
  std::string out = id + le32(declared.value_or(static_cast<uint32_t>(body.size()))) + body;
  if (body.size() % 2 == 1 && !declared) out.push_back('\0');
  return out;
}

std::string fmt_body(uint16_t channels, uint32_t rate) {
  std::string body;
  body += std::string("\x01\x00", 2);
  body += std::string(1, static_cast<char>(channels)) + std::string(1, '\0');
  body += le32(rate) + le32(rate * channels * 2);
  body += std::string(1, static_cast<char>(channels * 2)) + std::string(1, '\0');
  body += std::string("\x10\x00", 2);
  return body;
}

// A RIFF/WAVE image made of the given chunks; the RIFF size is left as garbage on purpose, as the
// joiner ignores it.
std::string wav_of(const std::string& chunks) { return "RIFF" + le32(0xDEADBEEF) + "WAVE" + chunks; }

std::string pcm_wav(const std::string& samples, uint16_t channels = 1, uint32_t rate = 16000) {
  return wav_of(chunk("fmt ", fmt_body(channels, rate)) + chunk("data", samples));
}

void expect_header(const std::string& file, uint32_t data_bytes) {
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(file, 4), data_bytes + 36);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(file, 16), 16u);
  EXPECT_EQ(u16_at(file, 20), 1);
  EXPECT_EQ(u16_at(file, 22), 1);
  EXPECT_EQ(u32_at(file, 24), 16000u);
  EXPECT_EQ(u32_at(file, 28), 32000u);
  EXPECT_EQ(u16_at(file, 32), 2);
  EXPECT_EQ(u16_at(file, 34), 16);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(u32_at(file, 40), data_bytes);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(WavHeader, PlaceholderIsTheFixedHeaderWithZeroSizes) {
  TempDir dir;
  const fs::path path = dir / "a.wav";
  auto fd = create_recording_file(path);
  ASSERT_TRUE(fd.has_value()) << fd.error();
  ASSERT_TRUE(write_wav_header_placeholder(*fd).has_value());
  EXPECT_EQ(::lseek(*fd, 0, SEEK_CUR), 44);
  ::close(*fd);
  const std::string file = read_text(path);
  ASSERT_EQ(file.size(), 44u);
  const std::string expected = std::string("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(WavHeader, PatchWritesTheSizesAndTheFormatFieldsButNotTheIds) {
  TempDir dir;
  const fs::path path = dir / "a.wav";
  // A header whose format fields are wrong: the patch rewrites 22..35, never 20 or the ids.
  std::string image = pcm_wav(std::string(32000, '\x01'), 2, 44100);
  image[20] = '\x07';
  write_text(path, image);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(update_wav_header(fd, 32000).has_value());
  ::close(fd);
  const std::string file = read_text(path);
  EXPECT_EQ(u32_at(file, 4), 32036u);
  EXPECT_EQ(u32_at(file, 40), 32000u);
  EXPECT_EQ(u16_at(file, 20), 7);
  EXPECT_EQ(u16_at(file, 22), 1);
  EXPECT_EQ(u32_at(file, 24), 16000u);
  EXPECT_EQ(u32_at(file, 28), 32000u);
  EXPECT_EQ(u16_at(file, 32), 2);
  EXPECT_EQ(u16_at(file, 34), 16);
  EXPECT_EQ(file.size(), image.size());
}

TEST(WavHeader, PatchAcceptsTheLargestSizeAndRefusesOneMore) {
  TempDir dir;
  const fs::path path = dir / "a.wav";
  const std::string original = pcm_wav(std::string(8, '\x02'));
  write_text(path, original);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const auto refused = update_wav_header(fd, 4294967260u);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Recorded WAV too large.");
  EXPECT_EQ(read_text(path), original);

  ASSERT_TRUE(update_wav_header(fd, 4294967259u).has_value());
  ::close(fd);
  const std::string file = read_text(path);
  EXPECT_EQ(u32_at(file, 4), 4294967295u);
  EXPECT_EQ(u32_at(file, 40), 4294967259u);
}

TEST(WavHeader, PatchOfAReadOnlyDescriptorGivesThePlatformText) {
  TempDir dir;
  const fs::path path = dir / "a.wav";
  write_text(path, pcm_wav(""));
  const int fd = ::open(path.c_str(), O_RDONLY);
  const auto result = update_wav_header(fd, 2);
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Bad file descriptor (os error 9)");
}

TEST(WavConcat, NoInputsGiveAnEmptyRecording) {
  TempDir dir;
  const fs::path out = dir / "out.wav";
  ASSERT_TRUE(concat_wav_files({}, out).has_value());
  const std::string file = read_text(out);
  EXPECT_EQ(file.size(), 44u);
  expect_header(file, 0);
  EXPECT_EQ(mode_of(out), 0600u);
}

TEST(WavConcat, JoinsTheDataChunksInOrderWhateverTheirFormat) {
  TempDir dir;
  const std::string first = "\x01\x00\x02\x00";
  const std::string second = "\x10\x20\x30\x40\x50\x60";
  write_text(dir / "a.wav", pcm_wav(first));
  // Another rate and two channels: joined unchanged, the output still says 16 kHz mono.
  write_text(dir / "b.wav", pcm_wav(second, 2, 44100));
  // Exactly 44 bytes with an empty data chunk adds nothing.
  write_text(dir / "empty.wav", pcm_wav(""));
  ASSERT_EQ(read_text(dir / "empty.wav").size(), 44u);
  // An odd-sized chunk before the data is followed by its pad byte; chunks after the data are ignored.
  write_text(dir / "c.wav", wav_of(chunk("fmt ", fmt_body(1, 16000)) + chunk("LIST", "abc") +
                                   chunk("data", "\x7f\x7e") + chunk("junk", "zz")));
  const std::string c_image = read_text(dir / "c.wav");

  const fs::path out = dir / "out.wav";
  ASSERT_TRUE(concat_wav_files({dir / "a.wav", dir / "empty.wav", dir / "b.wav", dir / "c.wav"}, out).has_value());
  const std::string file = read_text(out);
  const std::string audio = first + second + "\x7f\x7e";
  expect_header(file, static_cast<uint32_t>(audio.size()));
  EXPECT_EQ(file.substr(44), audio);
  EXPECT_EQ(read_text(dir / "c.wav"), c_image);
}

TEST(WavConcat, TruncatesAnExistingOutput) {
  TempDir dir;
  write_text(dir / "a.wav", pcm_wav("\x01\x02"));
  write_text(dir / "out.wav", std::string(1000, 'x'));
  ASSERT_TRUE(concat_wav_files({dir / "a.wav"}, dir / "out.wav").has_value());
  EXPECT_EQ(read_text(dir / "out.wav").size(), 46u);
}

TEST(WavConcat, EveryMalformedInputFailsWithItsText) {
  TempDir dir;
  const std::string valid = pcm_wav("\x01\x02");
  write_text(dir / "ok.wav", valid);
  struct Case {
    const char* name;
    std::string image;
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"short.wav", valid.substr(0, 43), "Invalid WAV file: "},
      {"no-riff.wav", "RIFX" + valid.substr(4), "Invalid WAV file: "},
      {"no-wave.wav", valid.substr(0, 8) + "WAVF" + valid.substr(12), "Invalid WAV file: "},
      {"overstated.wav", wav_of(chunk("fmt ", fmt_body(1, 16000)) + chunk("data", "\x01\x02", 3)),
       "Invalid WAV chunk: "},
      {"long-fmt.wav", wav_of(chunk("fmt ", fmt_body(1, 16000), 400) + chunk("data", "\x01\x02")),
       "Invalid WAV chunk: "},
      {"no-data.wav", wav_of(chunk("fmt ", fmt_body(1, 16000)) + chunk("LIST", std::string(12, 'x'))),
       "Missing WAV data chunk: "},
      // After the odd chunk and its pad byte only 7 bytes remain: not enough for a chunk header.
      {"no-room.wav", wav_of(chunk("fmt ", fmt_body(1, 16000)) + chunk("LIST", "abc") + std::string(7, 'd')),
       "Missing WAV data chunk: "},
  };
  for (const auto& c : cases) {
    const fs::path input = dir / c.name;
    write_text(input, c.image);
    const auto result = concat_wav_files({dir / "ok.wav", input}, dir / "out.wav");
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.prefix + input.string()) << c.name;
  }
}

TEST(WavConcat, AFailureLeavesTheOutputAsFarAsItGot) {
  TempDir dir;
  write_text(dir / "a.wav", pcm_wav("\x05\x06\x07\x08"));
  write_text(dir / "bad.wav", "RIFF");
  const auto result = concat_wav_files({dir / "a.wav", dir / "bad.wav"}, dir / "out.wav");
  ASSERT_FALSE(result.has_value());
  const std::string file = read_text(dir / "out.wav");
  ASSERT_EQ(file.size(), 48u);
  EXPECT_EQ(u32_at(file, 40), 0u);  // never patched
  EXPECT_EQ(file.substr(44), "\x05\x06\x07\x08");
}

TEST(WavConcat, FileSystemFailuresGiveThePlatformText) {
  TempDir dir;
  write_text(dir / "a.wav", pcm_wav("\x01\x02"));
  const auto missing_input = concat_wav_files({dir / "a.wav", dir / "gone.wav"}, dir / "out.wav");
  ASSERT_FALSE(missing_input.has_value());
  EXPECT_EQ(missing_input.error(), "No such file or directory (os error 2)");

  const auto missing_folder = concat_wav_files({dir / "a.wav"}, dir / "no" / "out.wav");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");

  fs::create_directory(dir / "folder.wav");
  const auto directory_input = concat_wav_files({dir / "folder.wav"}, dir / "out.wav");
  ASSERT_FALSE(directory_input.has_value());
  EXPECT_EQ(directory_input.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvix::core::audio_capture
