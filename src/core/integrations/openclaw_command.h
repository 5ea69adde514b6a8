// How the app talks to the agent gateway ("openclaw"): the program runs as a child with an
// argument vector and a time limit, and its JSON answers are read from standard output; the
// gateway's own configuration file is read directly when the gateway is not asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/process.h"

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawProgram = "openclaw";
// Long enough for a gateway that starts cold; a hung gateway must not hold up core requests forever.
inline constexpr std::chrono::milliseconds kOpenClawCommandTimeout{60'000};
inline constexpr std::chrono::milliseconds kCommandProbeTimeout{10'000};
// What a gateway command, or the bridge, may print on each stream; beyond it the output is not
// read and the command counts as failed (kOpenClawOutputTooLarge).
inline constexpr size_t kOpenClawOutputLimit = 1024 * 1024;
inline constexpr const char* kOpenClawOutputTooLarge = "Its output was larger than 1 MiB.";

// True when a login shell finds the program (the user's profile sets the search path). The name is
// passed as a positional argument, never pasted into the shell text.
bool command_available(const std::string& program);

// The JSON document in a command's standard output: the whole output, else the first "{" or "["
// from which the rest of the text (trailing white space allowed) parses. Banner lines before the
// document are skipped; text after it spoils that start position. Linear in the output: only the
// bracket that opens the document that ends the text can begin one, so it alone is parsed.
std::optional<base::Json> extract_json_document(std::string_view output);

// Captures at most kOpenClawOutputLimit bytes, and one more to tell that it was more.
void cap_captured_output(base::ProcessSpec& child);
// A stream of the captured result went past kOpenClawOutputLimit.
bool output_too_large(const base::ProcessResult& result);

// Runs "openclaw" with `args` (empty standard input, both streams captured up to the limit) until
// it ends or `timeout` passes; the error is the system's text when it cannot start.
std::expected<base::ProcessResult, std::string> run_openclaw_command(const std::vector<std::string>& args,
                                                                     std::chrono::milliseconds timeout);

// Runs "openclaw" with `args` (empty standard input) and returns its JSON answer; none when it cannot
// start, does not finish within `timeout`, exits unsuccessfully, prints more than the limit or no JSON.
std::optional<base::Json> try_openclaw_json(const std::vector<std::string>& args,
                                            std::chrono::milliseconds timeout = kOpenClawCommandTimeout);

// "{message} {detail}": the detail is the trimmed standard error, else the trimmed standard output;
// the message alone when both are empty.
std::string command_error_message(std::string_view message, std::string_view stdout_bytes,
                                  std::string_view stderr_bytes);

// The failure text of a command that ran but did not succeed: command_error_message over its
// output, or, when it was stopped at its time limit, the message and how long it was given, or,
// when it printed too much, the message and kOpenClawOutputTooLarge.
std::string command_failure_text(std::string_view message, const base::ProcessResult& result,
                                 std::chrono::milliseconds timeout);

// The path names a regular file (links followed).
bool names_regular_file(const std::filesystem::path& path);

// ~/.openclaw/openclaw.json ("/" standing in for a missing home).
std::filesystem::path openclaw_config_path();

enum class OpenClawConfigSource { Gateway, File, None };
std::string_view config_source_text(OpenClawConfigSource source);  // "gateway", "file", "none"

struct OpenClawConfigSnapshot {
  std::optional<std::string> hash;   // only from the gateway, when its answer carried a text "hash"
  std::optional<base::Json> config;  // the whole document
  OpenClawConfigSource source = OpenClawConfigSource::None;
};

// With `ask_gateway_first`, "openclaw gateway call config.get --json" first; then the file at
// `config_path`. An unreadable or broken file gives source File without a config.
OpenClawConfigSnapshot load_openclaw_config_snapshot(bool ask_gateway_first, const std::filesystem::path& config_path);

// The object under `key`, made (replacing any other value) when it is missing or not an object.
base::Json& ensure_object(base::Json& object, const std::string& key);

}  // namespace orvix::core::integrations
