// Runs whisper.cpp's whisper-cli once over a WAV file: resolves the program and the model, builds
// the command line, runs it with a time limit and a cancellation check, and turns the outcome into
// the transcript or one error message. A failed run's whole output goes to the caller's failure
// log, if it gave one; the runner writes nothing itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/engine_support.h"

namespace orvix::core::speech {

// The Whisper engine's configuration, copied out of the effective settings without trimming.
struct WhisperConfig {
  std::string model_id;
  std::optional<std::string> model_path;   // a model file chosen by the user
  std::optional<std::string> binary_path;  // a whisper-cli chosen by the user
  std::string language_code = "auto";
  std::optional<std::string> preferred_input_id;
  std::optional<std::string> preferred_input_name;
  bool save_recordings = false;
};

// A run is cancelled as soon as the engine's generation counter moves off `expected`.
struct WhisperCancellation {
  std::shared_ptr<std::atomic<uint64_t>> generation;
  uint64_t expected = 0;

  bool cancelled() const { return generation && generation->load() != expected; }
};

inline constexpr std::chrono::seconds kWhisperTimeLimit = kRecogniserTimeLimit;

// Receives one line for a run that ended with a failure status: "whisper-cli failed ({how it
// ended}): {its error output, or its standard output when that is blank}".
using WhisperFailureLog = std::function<void(const std::string& line)>;

// At most this many characters of a failed run's output go to the failure log (the end).
inline constexpr size_t kLoggedOutputChars = 16000;

struct WhisperRunOpts {
  std::chrono::milliseconds time_limit = kWhisperTimeLimit;
  std::optional<WhisperCancellation> cancellation;
  // A failed run is shown as one sentence from the program's error output, or from its standard
  // output when the error output is blank. Standard output holds the transcript, so with
  // redaction on it is neither quoted in the sentence nor logged beyond its length.
  bool redact_output = true;
  WhisperFailureLog log_failure;
};

// The sentence shown for a run that ended with a failure status, from what the program printed
// and the signal that ended it, if one did: a model that did not load, or an abort (a failed ggml
// assertion) while it was being read, gives "The model file could not be loaded: {reason}."; a
// signal "Whisper could not transcribe the recording: whisper-cli was stopped by signal {n}
// ({what})."; anything else "Whisper could not transcribe the recording: {its decisive line}.",
// or that sentence without a line when nothing was printed. The backtrace that follows an abort
// is never quoted. One line, short enough for the HUD.
std::string whisper_failure_sentence(std::string_view output, std::optional<int> signal = std::nullopt);

namespace whisper_process {

// The wait for the child ends the moment it exits; only the cancellation is looked at this often.
inline constexpr std::chrono::milliseconds kCancelCheckInterval{100};

struct Outcome {
  std::optional<int> exit_code;  // empty when a signal ended the child
  std::optional<int> signal;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Starts argv[0] (no shell) with its standard output and error in two private files
// "orvix-whisper-{uuid}.stdout/.stderr" inside `capture_dir` and waits for it to end, kills and
// reaps it on cancellation ("Whisper process cancelled", noticed within kCancelCheckInterval) or
// after `time_limit` ("Whisper process timed out after {} seconds"), and returns the status with
// both outputs. The files are always removed.
std::expected<Outcome, std::string> run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                        const std::optional<WhisperCancellation>& cancellation,
                                        const std::filesystem::path& capture_dir);

// Removes both capture files, ignoring failures.
void cleanup(const std::filesystem::path& stdout_path, const std::filesystem::path& stderr_path);

}  // namespace whisper_process

// The language passed to whisper-cli: a catalog model's fixed language, else the trimmed code,
// with "auto" for a blank code or any letter case of "auto".
std::string whisper_language_argument(const WhisperConfig& config);

// The argument vector: binary -m model -f wav -l language -otxt -of output_base.
std::vector<std::string> whisper_cli_arguments(const std::filesystem::path& binary, const std::filesystem::path& model,
                                               const std::filesystem::path& wav, const std::string& language,
                                               const std::filesystem::path& output_base);

class WhisperRunner {
 public:
  // Resolves the model through the resources and the data directory, then runs with the
  // 900-second limit and the given cancellation.
  static std::expected<std::string, std::string> transcribe_session(const WhisperConfig& config,
                                                                    const std::filesystem::path& wav_path,
                                                                    const WhisperCancellation& cancellation,
                                                                    bool redact_output = true,
                                                                    WhisperFailureLog log_failure = {});

  static std::expected<std::string, std::string> run_whisper_cli(const WhisperConfig& config,
                                                                 const std::filesystem::path& model_path,
                                                                 const std::filesystem::path& wav_path,
                                                                 const WhisperRunOpts& opts);
};

}  // namespace orvix::core::speech
