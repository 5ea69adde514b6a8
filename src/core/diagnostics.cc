#include "core/diagnostics.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/files.h"
#include "base/time.h"
#include "base/unicode.h"

namespace orvix::core::diagnostics {

namespace fs = std::filesystem;

fs::path home_dir_from(const char* env_home, const char* database_home) {
  if (env_home != nullptr && *env_home != '\0') return fs::path(env_home);
  if (database_home != nullptr && *database_home != '\0') return fs::path(database_home);
  return fs::path("/");
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home_dir_from(home, nullptr);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  const bool listed = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
  return home_dir_from(home, listed ? found->pw_dir : nullptr);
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

void secure_app_dirs() {
  for (const fs::path& dir : {support_dir(), log_dir()}) (void)base::tighten_private_dir(dir);
}

class LogFile {
 public:
  LogFile(fs::path path, uint64_t rotate_bytes) : path_(std::move(path)), rotate_bytes_(rotate_bytes) {}
  ~LogFile() { close_file(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void append(std::string_view line) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!open_current()) return;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) + line.size() > rotate_bytes_) {
      rotate();
      if (!open_current()) return;
    }
    (void)base::write_all_fd(fd_, line);
  }

 private:
  // Keeps the descriptor while it still is the file at the path; otherwise (the file was removed,
  // renamed or replaced) opens what is there now.
  bool open_current() {
    if (fd_ >= 0) {
      struct stat at_path {};
      struct stat open {};
      if (::lstat(path_.c_str(), &at_path) == 0 && ::fstat(fd_, &open) == 0 && at_path.st_dev == open.st_dev &&
          at_path.st_ino == open.st_ino) {
        return true;
      }
      close_file();
    }
    // Not through a link, and never anything but a plain file (a FIFO would block every writer).
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return false;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      close_file();
      return false;
    }
    return true;
  }

  void rotate() {
    fs::path older = path_;
    older += ".1";
    if (::rename(path_.c_str(), older.c_str()) == 0) {
      close_file();
    } else {
      // Without a place for the older lines the limit still holds: they go.
      (void)::ftruncate(fd_, 0);
    }
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const fs::path path_;
  const uint64_t rotate_bytes_;
  std::mutex mutex_;
  int fd_ = -1;
};

namespace {

// One log file per path in the process, so that every logger of the app shares one descriptor.
std::shared_ptr<LogFile> shared_log_file(const fs::path& path) {
  static std::mutex mutex;
  static std::map<fs::path, std::weak_ptr<LogFile>> files;
  std::lock_guard<std::mutex> hold(mutex);
  std::weak_ptr<LogFile>& slot = files[path];
  if (auto existing = slot.lock()) return existing;
  auto made = std::make_shared<LogFile>(path, kLogRotateBytes);
  slot = made;
  return made;
}

}  // namespace

DiagnosticsLogger DiagnosticsLogger::for_app_identifier(std::string_view app_identifier) {
  const fs::path dir = log_dir();
  // The log can hold transcripts, so its folders are private to the user.
  (void)base::create_private_dirs(dir);
  (void)base::tighten_private_dir(dir);
  DiagnosticsLogger logger;
  logger.path = dir / "orvix.log";
  logger.redact = redaction_enabled(app_identifier, std::getenv("ORVIX_DIAGNOSTICS_REDACT"));
  logger.file = shared_log_file(logger.path);
  return logger;
}

DiagnosticsLogger DiagnosticsLogger::at(fs::path path, bool redact, uint64_t rotate_bytes) {
  auto file = std::make_shared<LogFile>(path, rotate_bytes);
  return DiagnosticsLogger{std::move(path), redact, std::move(file)};
}

void DiagnosticsLogger::log(std::string_view message) const {
  const std::string line = fmt::format("[{}] {}\n", base::now_rfc3339_millis(), message);
  if (file) {
    file->append(line);
  } else {
    LogFile(path, kLogRotateBytes).append(line);
  }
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
