// Where the app keeps its files, and the one log sink every component writes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::diagnostics {

// $HOME when set and not empty, else the user database's home, else "/". Never cached.
std::filesystem::path home_dir();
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

// A plain value: copies write to the same file independently, with no handle, buffer or lock.
struct DiagnosticsLogger {
  std::filesystem::path path;
  bool redact = false;

  static DiagnosticsLogger for_app_identifier(std::string_view app_identifier);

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
