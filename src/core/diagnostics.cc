#include "core/diagnostics.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "base/time.h"
#include "base/unicode.h"

namespace orvix::core::diagnostics {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return fs::path("/");
}

fs::path app_home_dir() { return home_dir() / "Library"; }

fs::path support_dir() { return app_home_dir() / "Application Support" / "Orvix"; }

fs::path log_dir() { return app_home_dir() / "Logs" / "Orvix"; }

namespace {

// Components as the comparison sees them: a leading root, then the names, "." dropped past the start.
std::vector<std::string> components(const fs::path& path) {
  const std::string text = path.string();
  std::vector<std::string> out;
  size_t pos = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    pos = 1;
  }
  bool first = true;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    if (!part.empty()) {
      if (part != "." || (first && out.empty())) out.push_back(std::move(part));
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

bool same_path_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

void push_unique_path(std::vector<fs::path>& paths, fs::path path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  for (const auto& existing : paths) {
    if (same_path_components(existing, path)) return;
  }
  paths.push_back(std::move(path));
}

bool redaction_enabled(std::string_view app_identifier, const char* env_value) {
  if (env_value != nullptr) {
    const std::string_view value(env_value);
    if (base::is_valid_utf8(value)) {
      if (value == "true" || value == "TRUE" || value == "1") return true;
      if (value == "false" || value == "FALSE" || value == "0") return false;
    }
  }
  return app_identifier == "com.orvix.app";
}

DiagnosticsLogger DiagnosticsLogger::for_app_identifier(std::string_view app_identifier) {
  const fs::path dir = log_dir();
  // The log can hold transcripts, so its folders are private to the user.
  (void)base::create_private_dirs(dir);
  DiagnosticsLogger logger;
  logger.path = dir / "orvix.log";
  logger.redact = redaction_enabled(app_identifier, std::getenv("ORVIX_DIAGNOSTICS_REDACT"));
  return logger;
}

void DiagnosticsLogger::log(std::string_view message) const {
  const std::string line = fmt::format("[{}] {}\n", base::now_rfc3339_millis(), message);
  (void)base::append_file(path, line, 0600);
}

std::string redacted_text(std::string_view text) { return fmt::format("[redacted, chars={}]", base::char_count(text)); }

void DiagnosticsLogger::log_transcript(std::string_view label, std::string_view text) const {
  if (redact) {
    log(fmt::format("{}: {}", label, redacted_text(text)));
  } else {
    log(fmt::format("{}: {}", label, text));
  }
}

std::string DiagnosticsLogger::log_path() const { return base::utf8_lossy(path.string()); }

}  // namespace orvix::core::diagnostics
