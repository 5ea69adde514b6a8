#include "core/integrations/openclaw_command.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::core::integrations {

namespace fs = std::filesystem;

namespace {

// Lenient on purpose: this is the gateway's output, not one of our files (duplicate keys are its business).
std::optional<base::Json> parse_whole(std::string_view text) {
  base::Json value = base::Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

bool command_available(const std::string& program) {
  base::ProcessSpec child;
  child.argv = {"sh", "-lc", "command -v \"$1\" >/dev/null 2>&1", "sh", program};
  child.stdout_mode = base::StreamMode::kDiscard;
  child.stderr_mode = base::StreamMode::kDiscard;
  child.timeout = kCommandProbeTimeout;
  auto result = base::run_process(child);
  return result && result->success();
}

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A quote at `pos` ends or starts a JSON string unless an odd run of backslashes escapes it.
bool escaped(std::string_view text, size_t pos) {
  size_t backslashes = 0;
  while (pos > backslashes && text[pos - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// Where the object or array that ends the text (white space after it aside) opens: walking back
// from its closing bracket, strings skipped, to where the brackets balance. Any start from which
// the rest parses as one document is that bracket, so no other needs a try.
std::optional<size_t> opening_of_final_document(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && json_space(text[end - 1])) --end;
  if (end == 0 || (text[end - 1] != '}' && text[end - 1] != ']')) return std::nullopt;
  size_t depth = 0;
  bool in_string = false;
  for (size_t pos = end; pos-- > 0;) {
    const char c = text[pos];
    if (c == '"' && !escaped(text, pos)) {
      in_string = !in_string;
    } else if (!in_string) {
      if (c == '}' || c == ']') {
        ++depth;
      } else if (c == '{' || c == '[') {
        if (depth == 0) return std::nullopt;
        if (--depth == 0) return pos;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<base::Json> extract_json_document(std::string_view output) {
  if (auto whole = parse_whole(output)) return whole;
  const std::string text = base::utf8_lossy(output);
  const auto start = opening_of_final_document(text);
  if (!start) return std::nullopt;
  return parse_whole(std::string_view(text).substr(*start));
}

void cap_captured_output(base::ProcessSpec& child) { child.max_capture_bytes = kOpenClawOutputLimit + 1; }

bool output_too_large(const base::ProcessResult& result) {
  return result.stdout_text.size() > kOpenClawOutputLimit || result.stderr_text.size() > kOpenClawOutputLimit;
}

std::expected<base::ProcessResult, std::string> run_openclaw_command(const std::vector<std::string>& args,
                                                                     std::chrono::milliseconds timeout) {
  base::ProcessSpec child;
  child.argv.reserve(args.size() + 1);
  child.argv.push_back(kOpenClawProgram);
  child.argv.insert(child.argv.end(), args.begin(), args.end());
  child.stdout_mode = base::StreamMode::kCapture;
  child.stderr_mode = base::StreamMode::kCapture;
  child.timeout = timeout;
  cap_captured_output(child);
  auto result = base::run_process(child);
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

std::optional<base::Json> try_openclaw_json(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto result = run_openclaw_command(args, timeout);
  if (!result || !result->success() || output_too_large(*result)) return std::nullopt;
  return extract_json_document(result->stdout_text);
}

std::string command_error_message(std::string_view message, std::string_view stdout_bytes,
                                  std::string_view stderr_bytes) {
  std::string detail(base::trim(base::utf8_lossy(stderr_bytes)));
  if (detail.empty()) detail = std::string(base::trim(base::utf8_lossy(stdout_bytes)));
  if (detail.empty()) return std::string(message);
  return std::string(message) + " " + detail;
}

std::string command_failure_text(std::string_view message, const base::ProcessResult& result,
                                 std::chrono::milliseconds timeout) {
  if (result.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return std::string(message) + " It did not finish within " + std::to_string(seconds) + " seconds.";
  }
  if (output_too_large(result)) return std::string(message) + " " + kOpenClawOutputTooLarge;
  return command_error_message(message, result.stdout_text, result.stderr_text);
}

bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

fs::path openclaw_config_path() { return diagnostics::home_dir() / ".openclaw" / "openclaw.json"; }

std::string_view config_source_text(OpenClawConfigSource source) {
  switch (source) {
    case OpenClawConfigSource::Gateway:
      return "gateway";
    case OpenClawConfigSource::File:
      return "file";
    case OpenClawConfigSource::None:
      break;
  }
  return "none";
}

OpenClawConfigSnapshot load_openclaw_config_snapshot(bool ask_gateway_first, const fs::path& config_path) {
  if (ask_gateway_first) {
    if (auto answer = try_openclaw_json({"gateway", "call", "config.get", "--json"});
        answer && answer->is_object() && answer->contains("config")) {
      OpenClawConfigSnapshot snapshot;
      snapshot.config = (*answer)["config"];
      if (auto hash = answer->find("hash"); hash != answer->end() && hash->is_string()) {
        snapshot.hash = hash->get<std::string>();
      }
      snapshot.source = OpenClawConfigSource::Gateway;
      return snapshot;
    }
  }
  if (names_regular_file(config_path)) {
    OpenClawConfigSnapshot snapshot;
    snapshot.source = OpenClawConfigSource::File;
    // The user's own configuration of the gateway; a file past this is no configuration.
    constexpr size_t kMaxConfigBytes = size_t{16} << 20;
    if (auto text = base::read_regular_file(config_path, kMaxConfigBytes)) {
      if (base::is_valid_utf8(*text)) snapshot.config = parse_whole(*text);
    }
    return snapshot;
  }
  return {};
}

base::Json& ensure_object(base::Json& object, const std::string& key) {
  base::Json& slot = object[key];
  if (!slot.is_object()) slot = base::Json::object();
  return slot;
}

}  // namespace orvix::core::integrations
