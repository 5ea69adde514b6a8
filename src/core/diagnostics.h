// Where the app keeps its files, and the one log sink every component writes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::diagnostics {

// $HOME when set and not empty, else the user database's home, else "/". Never cached.
std::filesystem::path home_dir();
// The rule of home_dir over its two sources (null: not set or no entry).
std::filesystem::path home_dir_from(const char* env_home, const char* database_home);
// ~/Library
std::filesystem::path app_home_dir();
// ~/Library/Application Support/Orvix (not created here)
std::filesystem::path support_dir();
// ~/Library/Logs/Orvix
std::filesystem::path log_dir();

// Appends `path` when it exists (following links) and no entry equals it component-wise.
void push_unique_path(std::vector<std::filesystem::path>& paths, std::filesystem::path path);
// Component-wise equality: repeated separators, a trailing separator and "." components past
// the first make no difference; letter case does, and links are not resolved.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The folders the app keeps to itself (application data and log) made private (0700) when they
// are folders of this user that others may enter: an older version or another tool may have
// made them wider. Links and folders of other users are left alone.
void secure_app_dirs();

// The log grows to this size, then is renamed to "orvix.log.1" (replacing an older one) and
// starts afresh, so that two files at most are kept.
inline constexpr uint64_t kLogRotateBytes = uint64_t{10} * 1024 * 1024;

// The one open log file behind every copy of a logger: lines are appended under its mutex
// through one descriptor, opened without following a link (a link planted at the log's path
// takes no lines), reopened when the file at the path is no longer the one open, and rotated at
// its size limit.
class LogFile;

// A small value: copies share the log file and may set their own redaction.
struct DiagnosticsLogger {
  std::filesystem::path path;
  bool redact = false;
  // None (a logger built field by field): each line opens, writes and closes the file, by the
  // same rules.
  std::shared_ptr<LogFile> file{};

  // Creates the log folder; the file is opened with the first line. One log file per path in
  // the process.
  static DiagnosticsLogger for_app_identifier(std::string_view app_identifier);
  // A logger over its own log file at `path`, rotated at `rotate_bytes`.
  static DiagnosticsLogger at(std::filesystem::path path, bool redact, uint64_t rotate_bytes = kLogRotateBytes);

  // Appends "[time] message\n"; failures are swallowed.
  void log(std::string_view message) const;
  // The text goes to the log only when redaction is off; otherwise its character count.
  void log_transcript(std::string_view label, std::string_view text) const;
  std::string log_path() const;
};

// "[redacted, chars=N]": how a transcript is shown where redaction hides it (N scalar values).
std::string redacted_text(std::string_view text);

// The redaction switch for an identifier and a raw value of ORVIX_DIAGNOSTICS_REDACT (absent: unset).
bool redaction_enabled(std::string_view app_identifier, const char* env_value);

}  // namespace orvix::core::diagnostics
