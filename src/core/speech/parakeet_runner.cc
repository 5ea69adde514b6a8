#include "core/speech/parakeet_runner.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/json_text.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;
using speech_paths::path_text;

namespace {

// Visits the lines of `text` from the last to the first, each without its line end and trimmed,
// until `take` yields a transcript.
template <typename Take>
std::optional<std::string> last_line_with(std::string_view text, Take take) {
  size_t end = text.size();
  while (true) {
    const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto found = take(base::trim(line))) return found;
    if (newline == std::string_view::npos) return std::nullopt;
    end = newline;
  }
}

std::optional<std::string> non_blank(const std::string& text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first of "text", "transcript" and "result"."text" that is a string decides the line.
std::optional<std::string> json_line_transcript(std::string_view line) {
  if (line.empty() || line.front() != '{') return std::nullopt;
  const base::Json value = base::Json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  for (const char* key : {"text", "transcript"}) {
    if (auto it = value.find(key); it != value.end() && it->is_string()) return non_blank(it->get_ref<const std::string&>());
  }
  if (auto result = value.find("result"); result != value.end() && result->is_object()) {
    if (auto it = result->find("text"); it != result->end() && it->is_string()) {
      return non_blank(it->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

bool is_recogniser_chatter(std::string_view line) {
  if (line.empty()) return true;
  for (std::string_view prefix : {"/", "{", "[", "OfflineRecognizerConfig", "Creating recognizer",
                                  "recognizer created in ", "num threads:", "decoding method:", "Elapsed seconds:",
                                  "Real time factor"}) {
    if (line.starts_with(prefix)) return true;
  }
  if (line.find("parse-options.cc") != std::string_view::npos) return true;
  if (line == "----" || line == "Done!" || line == "Started") return true;
  for (std::string_view suffix : {".wav", ".mp3", ".m4a"}) {
    if (line.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

ParakeetModelKind parakeet_model_kind(std::string_view model_id) {
  const auto model = ParakeetModelCatalog::model_for(model_id);
  return model && model->is_sense_voice ? ParakeetModelKind::kSenseVoice : ParakeetModelKind::kTransducer;
}

std::vector<std::string> parakeet_model_files(ParakeetModelKind kind) {
  if (kind == ParakeetModelKind::kSenseVoice) return {"model.int8.onnx", "tokens.txt"};
  return {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
}

std::expected<void, std::string> check_parakeet_model_files(ParakeetModelKind kind, const fs::path& model_dir) {
  for (const std::string& name : parakeet_model_files(kind)) {
    if (!speech_paths::is_file(model_dir / name)) {
      return std::unexpected(fmt::format("Parakeet model is incomplete (missing {}).", name));
    }
  }
  return {};
}

std::string sense_voice_language(std::string_view code) {
  const std::string key = base::ascii_lower(base::trim(code));
  struct Entry {
    std::string_view code;
    std::string_view language;
  };
  static constexpr Entry kLanguages[] = {
      {"", "auto"},      {"auto", "auto"},  {"zh", "zh"},    {"zh-cn", "zh"},   {"zh-tw", "zh"},
      {"en", "en"},      {"en-us", "en"},   {"en-gb", "en"}, {"ko", "ko"},      {"ko-kr", "ko"},
      {"ja", "ja"},      {"jp", "ja"},      {"ja-jp", "ja"}, {"yue", "yue"},    {"yue-hk", "yue"},
  };
  for (const Entry& entry : kLanguages) {
    if (entry.code == key) return std::string(entry.language);
  }
  return "auto";
}

std::vector<std::string> parakeet_arguments(ParakeetModelKind kind, const fs::path& binary, const fs::path& model_dir,
                                            std::string_view language_code, const fs::path& wav) {
  const auto file = [&](std::string_view name) { return path_text(model_dir / std::string(name)); };
  if (kind == ParakeetModelKind::kSenseVoice) {
    return {speech_paths::program_text(binary),
            "--tokens=" + file("tokens.txt"),
            "--sense-voice-model=" + file("model.int8.onnx"),
            "--sense-voice-language=" + sense_voice_language(language_code),
            "--sense-voice-use-itn=1",
            "--num-threads=2",
            path_text(wav)};
  }
  return {speech_paths::program_text(binary),
          "--encoder=" + file("encoder.int8.onnx"),
          "--decoder=" + file("decoder.int8.onnx"),
          "--joiner=" + file("joiner.int8.onnx"),
          "--tokens=" + file("tokens.txt"),
          "--model-type=nemo_transducer",
          "--num-threads=2",
          path_text(wav)};
}

std::optional<std::string> parakeet_library_path(const fs::path& support_dir,
                                                 const std::optional<std::string>& inherited) {
  const fs::path lib = support_dir / "lib";
  if (!speech_paths::is_dir(lib)) return std::nullopt;
  std::string value = path_text(lib);
  if (inherited && !base::trim(*inherited).empty()) value += ":" + *inherited;
  return value;
}

std::optional<std::string> parse_json_transcript(std::string_view text) {
  return last_line_with(text, json_line_transcript);
}

std::optional<std::string> parse_plain_transcript(std::string_view text) {
  return last_line_with(text, [](std::string_view line) -> std::optional<std::string> {
    if (is_recogniser_chatter(line)) return std::nullopt;
    return std::string(line);
  });
}

std::expected<std::string, std::string> ParakeetRunner::transcribe(const ParakeetConfig& config,
                                                                   const fs::path& wav_path,
                                                                   const ParakeetRunOpts& opts) {
  const fs::path resources = parakeet_paths::resource_dir();
  const fs::path support = diagnostics::support_dir();
  const ResolvedPath binary = parakeet_paths::resolve_binary(config.binary_path, resources, support);
  if (!binary.found()) return std::unexpected(std::string("Parakeet binary not found"));
  const ResolvedPath model = parakeet_paths::resolve_model(config.model_id, config.model_path, resources, support);
  if (!model.found()) return std::unexpected(std::string("Parakeet model not found"));
  return run_resolved(config, *binary.path, *model.path, wav_path, opts);
}

std::expected<std::string, std::string> ParakeetRunner::run_resolved(const ParakeetConfig& config,
                                                                     const fs::path& binary, const fs::path& model_dir,
                                                                     const fs::path& wav_path,
                                                                     const ParakeetRunOpts& opts) {
  const ParakeetModelKind kind = parakeet_model_kind(config.model_id);
  if (auto complete = check_parakeet_model_files(kind, model_dir); !complete) {
    return std::unexpected(complete.error());
  }

  base::ProcessSpec command;
  command.argv = parakeet_arguments(kind, binary, model_dir, config.language_code, wav_path);
  const char* inherited = std::getenv(kLibraryPathVariable);
  if (auto library_path = parakeet_library_path(
          diagnostics::support_dir(), inherited ? std::optional<std::string>(inherited) : std::nullopt)) {
    command.env.emplace_back(kLibraryPathVariable, std::move(*library_path));
  }
  // Both streams are read as they come (a full pipe would stall the recogniser), under the time
  // limit and the caller's stop flag.
  command.stdout_mode = base::StreamMode::kCapture;
  command.stderr_mode = base::StreamMode::kCapture;
  command.timeout = opts.time_limit;
  command.cancel = opts.stop;
  auto result = base::run_process(command);
  if (!result) return std::unexpected(result.error().text());
  if (result->cancelled) return std::unexpected(std::string("Parakeet process cancelled"));
  if (result->timed_out) {
    return std::unexpected(fmt::format("Parakeet process timed out after {} seconds",
                                       std::chrono::duration_cast<std::chrono::seconds>(opts.time_limit).count()));
  }

  const std::string out = base::utf8_lossy(result->stdout_text);
  const std::string err = base::utf8_lossy(result->stderr_text);
  if (!result->success()) {
    if (const std::string_view shown = base::trim(err); !shown.empty()) {
      return std::unexpected("Parakeet process failed: " + quote_process_output(std::string(shown), false));
    }
    if (const std::string_view shown = base::trim(out); !shown.empty()) {
      return std::unexpected("Parakeet process failed: " + quote_process_output(std::string(shown), opts.redact_output));
    }
    return std::unexpected(std::string("Parakeet process failed"));
  }

  if (auto text = parse_json_transcript(out)) return std::move(*text);
  if (auto text = parse_json_transcript(err)) return std::move(*text);
  if (auto text = parse_plain_transcript(out)) return std::move(*text);
  if (auto text = parse_plain_transcript(err)) return std::move(*text);
  return std::unexpected(std::string("Parakeet produced no transcript"));
}

}  // namespace orvix::core::speech
