// Helpers for the speech tests: the real whisper-cli built by scripts/setup, the scripted model
// made at run time, spoken WAV files and the stand-in program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/process.h"
#include "support/test_support.h"

namespace orvix::testing {

inline std::filesystem::path real_whisper_cli() { return ORVIX_WHISPER_CLI_PATH; }

inline std::filesystem::path whisper_standin() { return fixtures_dir() / "bin" / "whisper-cli-standin"; }

// The sherpa-onnx-offline stand-in (see its header for the variables it acts on).
inline std::filesystem::path sherpa_standin() { return fixtures_dir() / "bin" / "sherpa-onnx-offline-standin"; }

// The sherpa-onnx-offline stand-in's record of each run (SHERPA_STANDIN_RECORD), in order.
inline std::vector<base::Json> standin_runs(const std::filesystem::path& record) {
  std::vector<base::Json> out;
  if (!std::filesystem::exists(record)) return out;
  const std::string text = read_text(record);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // A line still being written does not parse yet.
    base::Json run = base::Json::parse(text.substr(start, end - start), nullptr, false);
    if (!run.is_discarded()) out.push_back(std::move(run));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A 16 kHz mono 16-bit WAV file holding a 440 Hz tone of the given peak amplitude (0 to 1).
inline void write_tone_wav(const std::filesystem::path& out, double seconds, double amplitude) {
  const uint32_t frames = static_cast<uint32_t>(seconds * 16000);
  std::string bytes;
  const auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i))); };
  const auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>(v >> (8 * i))); };
  bytes += "RIFF";
  put32(36 + frames * 2);
  bytes += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  bytes += "data";
  put32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const double sample = amplitude * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0);
    put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample * 32767.0))));
  }
  write_text(out, bytes);
}

// Runs a helper program and fails the test with its output when it does not succeed. Its
// temporary files go to `temp_dir` (espeak-ng's audio library leaves a folder behind).
inline void run_helper(const std::vector<std::string>& argv, const std::filesystem::path& temp_dir = {}) {
  base::ProcessSpec command;
  command.argv = argv;
  if (!temp_dir.empty()) command.env.emplace_back("TMPDIR", temp_dir.string());
  command.timeout = std::chrono::seconds(120);
  auto result = base::run_process(command);
  ASSERT_TRUE(result.has_value()) << argv[0] << ": " << result.error().text();
  ASSERT_TRUE(result->success()) << argv[0] << " " << result->status_text() << "\n"
                                 << result->stdout_text << result->stderr_text;
}

// A ggml model whose decoder emits `sentence` (1 to 27 words) whatever the audio.
inline void make_scripted_model(const std::filesystem::path& out, const std::string& sentence,
                                const std::string& end_seconds = "1.0") {
  run_helper({"python3", (fixtures_dir() / "make_scripted_ggml.py").string(), out.string(), sentence, end_seconds});
}

// Speech for `text` as a 16 kHz mono 16-bit WAV file.
inline void make_speech_wav(const std::filesystem::path& out, const std::string& text) {
  const auto raw = out.parent_path() / (out.stem().string() + "-raw.wav");
  run_helper({"espeak-ng", "-w", raw.string(), text}, out.parent_path());
  run_helper({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()}, out.parent_path());
  std::filesystem::remove(raw);
}

// Names in a folder, for checking that a run left nothing behind.
// What is in a temp folder; the app's private recordings folder counts only when something is in
// it (it is the user's, kept from run to run).
inline std::vector<std::string> entries_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "orvix-audio-" + std::to_string(::geteuid()) && std::filesystem::is_empty(entry.path())) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace orvix::testing

// The real program must be there: the build places it in the bundle.
#define REQUIRE_REAL_WHISPER_CLI()                                                               \
  ASSERT_TRUE(std::filesystem::is_regular_file(::orvix::testing::real_whisper_cli()))            \
      << "whisper-cli is missing at " << ::orvix::testing::real_whisper_cli().string()          \
      << "; scripts/build places it there"
