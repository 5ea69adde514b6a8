// Runs sherpa-onnx-offline once over a WAV file: resolves the program and the model directory,
// checks the model's files, runs the recogniser with the argument list of the model's kind
// (a NeMo transducer or SenseVoice) and picks the transcript out of what it printed. Writes no log
// lines and leaves the WAV file alone.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/engine_support.h"

namespace orvix::core::speech {

// The Parakeet engine's configuration, copied out of the effective settings without trimming.
struct ParakeetConfig {
  std::string model_id;
  std::optional<std::string> model_path;   // a model directory chosen by the user
  std::optional<std::string> binary_path;  // a recogniser chosen by the user
  std::string language_code = "auto";
  std::optional<std::string> preferred_input_id;
  std::optional<std::string> preferred_input_name;
  bool save_recordings = false;
  bool operator==(const ParakeetConfig&) const = default;
};

inline constexpr std::chrono::seconds kParakeetTimeLimit = kRecogniserTimeLimit;

// The variable that points the recogniser at the shared libraries the runtime installer placed in
// the data directory's "lib" folder.
#ifdef __APPLE__
inline constexpr const char* kLibraryPathVariable = "DYLD_LIBRARY_PATH";
#else
inline constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
#endif

struct ParakeetRunOpts {
  std::chrono::milliseconds time_limit = kParakeetTimeLimit;
  // Once set, the recogniser is killed and the run fails with "Parakeet process cancelled".
  std::shared_ptr<base::CancelFlag> stop;
  // A failure text quotes the recogniser's standard output (which may hold the transcript) only by
  // its length; its error output is quoted as it is.
  bool redact_output = true;
};

enum class ParakeetModelKind { kTransducer, kSenseVoice };

// SenseVoice when the catalog entry of the id says so; every other id, unknown ones included, is a
// NeMo transducer.
ParakeetModelKind parakeet_model_kind(std::string_view model_id);

// The files a model directory of that kind must hold, in the order they are checked.
std::vector<std::string> parakeet_model_files(ParakeetModelKind kind);

// "Parakeet model is incomplete (missing {name})." for the first file that is not a regular file.
std::expected<void, std::string> check_parakeet_model_files(ParakeetModelKind kind,
                                                            const std::filesystem::path& model_dir);

// The configured code trimmed and ASCII-lower-cased, mapped onto what SenseVoice knows: "auto",
// "zh", "en", "ko", "ja" or "yue"; anything unknown is "auto".
std::string sense_voice_language(std::string_view code);

// The argument vector, program first; two threads for both kinds.
std::vector<std::string> parakeet_arguments(ParakeetModelKind kind, const std::filesystem::path& binary,
                                            const std::filesystem::path& model_dir, std::string_view language_code,
                                            const std::filesystem::path& wav);

// The library path for the child: support_dir/lib when that folder exists, followed by ":" and
// the inherited value when that is not blank. None leaves the child's environment as inherited.
std::optional<std::string> parakeet_library_path(const std::filesystem::path& support_dir,
                                                 const std::optional<std::string>& inherited);

// The transcript of the last line (from the end) that is a JSON object whose "text", else
// "transcript", else "result"."text" string is not blank; the first of those strings that is
// present decides the line. Trimmed.
std::optional<std::string> parse_json_transcript(std::string_view text);

// The last line that none of the recogniser's banner, progress and statistics filters drops.
std::optional<std::string> parse_plain_transcript(std::string_view text);

class ParakeetRunner {
 public:
  // Resolves the program and the model afresh ("Parakeet binary not found", "Parakeet model not
  // found"), then runs as run_resolved does. Blocks until the recogniser has ended.
  static std::expected<std::string, std::string> transcribe(const ParakeetConfig& config,
                                                            const std::filesystem::path& wav_path,
                                                            const ParakeetRunOpts& opts = {});

  // Checks the model's files, runs the recogniser with both streams captured and returns the
  // transcript, or the launch failure's system text, "Parakeet process failed[: {}]", "Parakeet
  // process timed out after {} seconds", "Parakeet process cancelled" or "Parakeet produced no
  // transcript".
  static std::expected<std::string, std::string> run_resolved(const ParakeetConfig& config,
                                                              const std::filesystem::path& binary,
                                                              const std::filesystem::path& model_dir,
                                                              const std::filesystem::path& wav_path,
                                                              const ParakeetRunOpts& opts);
};

}  // namespace orvix::core::speech
