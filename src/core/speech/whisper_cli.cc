#include "core/speech/whisper_cli.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/temp_files.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using base::os_error_text;

using speech_paths::path_text;
using speech_paths::program_text;

// What whisper-cli writes of one recording, its transcript and its log, stays far below this.
constexpr size_t kMaxOutputBytes = size_t{64} << 20;

std::string read_or_empty(const fs::path& path) {
  auto bytes = base::read_regular_file(path, kMaxOutputBytes);
  return bytes ? std::move(*bytes) : std::string();
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto bytes = base::read_regular_file(path, kMaxOutputBytes);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (!base::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// --- A failed run in words ---

// Lines that say the model did not load, and what the lines before them mean for the user. The
// first reason whose mark appears in the output decides.
constexpr std::string_view kModelNotLoaded[] = {"failed to load model", "failed to initialize whisper context"};
struct ModelLoadReason {
  std::string_view mark;
  std::string_view reason;
};
constexpr ModelLoadReason kModelLoadReasons[] = {
    {"invalid model data", "invalid model data"},
    {"failed to open", "the file could not be opened"},
    {"not all tensors loaded", "the file is incomplete or damaged"},
    {"has wrong size", "the file is incomplete or damaged"},
    {"has wrong shape", "the file is incomplete or damaged"},
    {"unknown tensor", "the file is incomplete or damaged"},
    {"insufficient memory", "there is not enough memory for it"},
    {"failed to allocate", "there is not enough memory for it"},
};
// A quoted line is cut to this many characters.
constexpr size_t kShownLineChars = 160;
// Lines after which the model file has been read whole: what goes wrong later is not the file's.
constexpr std::string_view kModelLoadedMarks[] = {"whisper_model_load: model size", "whisper_init_state:",
                                                  "system_info:"};

std::vector<std::string_view> printed_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at <= output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = base::trim(output.substr(at, end - at));
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The line begins with the word, in any letter case, followed by no further letter or digit.
bool starts_with_word(std::string_view line, std::string_view word) {
  if (line.size() < word.size() || base::ascii_lower(line.substr(0, word.size())) != word) return false;
  return line.size() == word.size() || !std::isalnum(static_cast<unsigned char>(line[word.size()]));
}

// A line as a person reads it: without the "function_name: " whisper.cpp puts first, an "error"
// word, and a full stop at the end; cut to kShownLineChars.
std::string plain_line(std::string_view line) {
  size_t name_end = 0;
  const auto in_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (name_end < line.size() && in_name(line[name_end])) ++name_end;
  const std::string_view name = line.substr(0, name_end);
  if (name.find('_') != std::string_view::npos && line.substr(name_end).starts_with(": ")) {
    line = base::trim(line.substr(name_end + 1));
  }
  if (starts_with_word(line, "error")) line = base::trim(line.substr(5));
  if (line.starts_with(':')) line = base::trim(line.substr(1));
  while (line.ends_with('.')) line = base::trim_end(line.substr(0, line.size() - 1));
  if (base::char_count(line) > kShownLineChars) return base::take_chars(line, kShownLineChars) + "…";
  return std::string(line);
}

// "{lead}: {line}." as a sentence; a line cut short ends it with its cut mark alone, not "….".
std::string sentence_with_line(std::string_view lead, std::string_view line) {
  const std::string shown = plain_line(line);
  return fmt::format("{}: {}{}", lead, shown, shown.ends_with("…") ? "" : ".");
}

// ggml's report of a failed assertion or an abort, "{source file}:{line}: {what}" (a
// GGML_ASSERT names itself), which the process follows with a debugger's backtrace and its end.
bool is_abort_report(std::string_view line) {
  if (line.find("GGML_ASSERT(") != std::string_view::npos) return true;
  const size_t end = line.find(": ");
  if (end == std::string_view::npos) return false;
  const std::string_view place = line.substr(0, end);
  const size_t colon = place.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == place.size()) return false;
  const std::string_view file = place.substr(0, colon);
  const std::string_view number = place.substr(colon + 1);
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  return file.find(' ') == std::string_view::npos && file.find('.') != std::string_view::npos &&
         std::all_of(number.begin(), number.end(), digit);
}

// "signal 9 (Killed)": the signal's English description, whatever the locale.
std::string signal_words(int signal) {
  const char* description = ::sigdescr_np(signal);
  if (description == nullptr) return fmt::format("signal {}", signal);
  return fmt::format("signal {} ({})", signal, description);
}

// "exit status N" or "signal N".
std::string how_it_ended(const whisper_process::Outcome& outcome) {
  if (outcome.exit_code) return fmt::format("exit status {}", *outcome.exit_code);
  if (outcome.signal) return fmt::format("signal {}", *outcome.signal);
  return "an unknown status";
}

class RemoveTreeOnExit {
 public:
  explicit RemoveTreeOnExit(fs::path dir) : dir_(std::move(dir)) {}
  ~RemoveTreeOnExit() { temp_files::remove(dir_); }
  RemoveTreeOnExit(const RemoveTreeOnExit&) = delete;
  RemoveTreeOnExit& operator=(const RemoveTreeOnExit&) = delete;

 private:
  fs::path dir_;
};

}  // namespace

namespace whisper_process {

void cleanup(const fs::path& stdout_path, const fs::path& stderr_path) {
  std::error_code ignored;
  fs::remove(stdout_path, ignored);
  fs::remove(stderr_path, ignored);
}

std::expected<Outcome, std::string> run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                        const std::optional<WhisperCancellation>& cancellation,
                                        const fs::path& capture_dir) {
  const std::string id = base::uuid_v4();
  const fs::path stdout_path = capture_dir / ("orvix-whisper-" + id + ".stdout");
  const fs::path stderr_path = capture_dir / ("orvix-whisper-" + id + ".stderr");

  base::ProcessSpec command;
  command.argv = argv;
  command.stdout_mode = base::StreamMode::kFile;
  command.stdout_file = stdout_path;
  command.stderr_mode = base::StreamMode::kFile;
  command.stderr_file = stderr_path;
  auto spawned = base::Child::spawn(command);
  if (!spawned) {
    cleanup(stdout_path, stderr_path);
    return std::unexpected(spawned.error().text());
  }
  base::Child& child = **spawned;

  const auto deadline = Clock::now() + time_limit;
  while (true) {
    // Cancellation first, then the limit, then the child: a child still running at the limit is
    // killed even when it would have ended a moment later.
    if (cancellation && cancellation->cancelled()) {
      child.kill_and_reap();
      cleanup(stdout_path, stderr_path);
      return std::unexpected(std::string("Whisper process cancelled"));
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      child.kill_and_reap();
      cleanup(stdout_path, stderr_path);
      return std::unexpected(fmt::format("Whisper process timed out after {} seconds",
                                         std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
    }
    // The child's exit ends this wait at once; the slice only bounds how late a cancellation is seen.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const auto slice = cancellation ? std::min(left, kCancelCheckInterval) : left;
    if (auto status = child.wait_for(slice)) {
      Outcome outcome;
      outcome.exit_code = status->exit_code;
      outcome.signal = status->signal;
      outcome.stdout_bytes = read_or_empty(stdout_path);
      outcome.stderr_bytes = read_or_empty(stderr_path);
      cleanup(stdout_path, stderr_path);
      return outcome;
    }
  }
}

}  // namespace whisper_process

std::string whisper_failure_sentence(std::string_view output, std::optional<int> signal) {
  auto lines = printed_lines(output);
  // What follows an abort report is the debugger's account of the stack, never the reason.
  const auto report = std::find_if(lines.begin(), lines.end(), is_abort_report);
  const bool aborted = report != lines.end() || signal == SIGABRT;
  if (report != lines.end()) lines.erase(report + 1, lines.end());
  const auto mentions = [&](std::string_view mark) {
    for (std::string_view line : lines) {
      if (line.find(mark) != std::string_view::npos) return true;
    }
    return false;
  };
  bool model_not_loaded = false;
  for (std::string_view mark : kModelNotLoaded) model_not_loaded = model_not_loaded || mentions(mark);
  if (model_not_loaded) {
    for (const auto& [mark, reason] : kModelLoadReasons) {
      if (mentions(mark)) return fmt::format("The model file could not be loaded: {}.", reason);
    }
    // Otherwise the loader's last word before it gave up, leaving out its "name = value" report.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->starts_with("whisper_model_load:") && line->find(" = ") == std::string_view::npos &&
          line->find("loading model") == std::string_view::npos) {
        return sentence_with_line("The model file could not be loaded", *line);
      }
    }
    return "The model file could not be loaded.";
  }
  // An abort while the file was being read: the loader trusts the file's sizes and types, so a
  // damaged file trips its assertions.
  bool loading = false;
  for (std::string_view line : lines) {
    if (line.find("loading model") != std::string_view::npos) loading = true;
    for (std::string_view mark : kModelLoadedMarks) loading = loading && !line.starts_with(mark);
  }
  if (aborted && loading) return "The model file could not be loaded: invalid model data.";
  constexpr std::string_view kNotTranscribed = "Whisper could not transcribe the recording";
  if (signal) return fmt::format("{}: whisper-cli was stopped by {}.", kNotTranscribed, signal_words(*signal));
  if (aborted) return fmt::format("{}: whisper-cli stopped on an internal error.", kNotTranscribed);
  // The program's own "error: ..." line, else the last thing it printed.
  for (std::string_view line : lines) {
    if (starts_with_word(line, "error")) return sentence_with_line(kNotTranscribed, line);
  }
  if (!lines.empty()) return sentence_with_line(kNotTranscribed, lines.back());
  return fmt::format("{}.", kNotTranscribed);
}

std::string whisper_language_argument(const WhisperConfig& config) {
  if (auto model = WhisperModelCatalog::model_for(config.model_id); model && model->language) {
    return *model->language;
  }
  const std::string_view code = base::trim(config.language_code);
  if (code.empty() || base::ascii_lower(code) == "auto") return "auto";
  return std::string(code);
}

std::vector<std::string> whisper_cli_arguments(const fs::path& binary, const fs::path& model, const fs::path& wav,
                                               const std::string& language, const fs::path& output_base) {
  return {program_text(binary), "-m", path_text(model), "-f", path_text(wav), "-l", language,
          "-otxt", "-of", path_text(output_base)};
}

std::expected<std::string, std::string> WhisperRunner::transcribe_session(const WhisperConfig& config,
                                                                         const fs::path& wav_path,
                                                                         const WhisperCancellation& cancellation,
                                                                         bool redact_output,
                                                                         WhisperFailureLog log_failure) {
  const ResolvedPath model = whisper_paths::resolve_model(config.model_id, config.model_path,
                                                          whisper_paths::resource_dir(), diagnostics::support_dir());
  if (!model.found()) return std::unexpected(std::string("Whisper model not found"));
  WhisperRunOpts opts;
  opts.time_limit = kWhisperTimeLimit;
  opts.cancellation = cancellation;
  opts.redact_output = redact_output;
  opts.log_failure = std::move(log_failure);
  return run_whisper_cli(config, *model.path, wav_path, opts);
}

std::expected<std::string, std::string> WhisperRunner::run_whisper_cli(const WhisperConfig& config,
                                                                      const fs::path& model_path,
                                                                      const fs::path& wav_path,
                                                                      const WhisperRunOpts& opts) {
  const ResolvedPath binary =
      whisper_paths::resolve_binary(config.binary_path, whisper_paths::resource_dir(), diagnostics::support_dir());
  if (!binary.found()) return std::unexpected(std::string("Whisper binary not found"));
  if (!speech_paths::is_file(model_path)) return std::unexpected(std::string("Whisper model not found"));

  // One private folder per run holds the transcript and the captured output, so nothing of the
  // recording's text is readable by other users.
  const fs::path output_dir = temp_files::noted_folder_path(temp_files::kWhisperOutputPrefix);
  RemoveTreeOnExit remove_output(output_dir);
  if (auto made = base::create_private_dir(output_dir); !made) return std::unexpected(made.error());
  const fs::path output_base = output_dir / ("orvix-" + base::uuid_v4());

  const auto argv =
      whisper_cli_arguments(*binary.path, model_path, wav_path, whisper_language_argument(config), output_base);
  auto outcome = whisper_process::run(argv, opts.time_limit, opts.cancellation, output_dir);
  if (!outcome) return std::unexpected(outcome.error());

  if (!outcome->success()) {
    // The program's error output is its own wording; standard output, which carries the
    // transcript, stands in for a blank one only without redaction. The user sees one sentence,
    // the log gets what was printed.
    const std::string err = base::utf8_lossy(outcome->stderr_bytes);
    const bool from_stderr = !base::trim(err).empty();
    const std::string printed = from_stderr ? err : base::utf8_lossy(outcome->stdout_bytes);
    const bool hidden = !from_stderr && opts.redact_output;
    if (opts.log_failure) {
      opts.log_failure(fmt::format("whisper-cli failed ({}): {}", how_it_ended(*outcome),
                                   quote_process_output(printed, hidden, kLoggedOutputChars)));
    }
    return std::unexpected(
        whisper_failure_sentence(hidden ? std::string_view() : std::string_view(printed), outcome->signal));
  }
  auto text = read_utf8_file(fs::path(output_base.native() + ".txt"));
  if (!text) return std::unexpected(text.error());
  return std::string(base::trim(*text));
}

}  // namespace orvix::core::speech
