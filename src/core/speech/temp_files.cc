#include "core/speech/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.h"
#include "core/audio_capture.h"

namespace orvix::core::speech::temp_files {

namespace fs = std::filesystem;

namespace {

// The notes of a run: "orvix-run-{uuid}" in the private temp folder, one path a line.
constexpr std::string_view kNotesPrefix = "orvix-run-";
// Past this size the notes are written anew with only the paths still noted.
constexpr off_t kNotesRewriteBytes = 64 * 1024;
// Notes never grow far past that: the paths noted since the last removal, each a line.
constexpr off_t kNotesMaxBytes = 1024 * 1024;
// How deep a removal goes into a folder: the app's own hold files only.
constexpr int kRemovalDepth = 4;

// --- What also runs in a crash handler: system calls and plain memory only ---

bool named_by_us(const char* path) {
  if (path[0] != '/' || std::strstr(path, "/../") != nullptr) return false;
  const char* name = std::strrchr(path, '/') + 1;
  return std::strncmp(name, "orvix-", 6) == 0;
}

// What stands at `name` in the folder `dir` (AT_FDCWD for a whole path): a file goes, a folder is
// emptied and goes. Nothing is followed: a link goes as a link, wherever it points. True once it
// is gone.
bool remove_at(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0) return true;
  if (errno != EISDIR) return errno == ENOENT;
  const int inner = depth > 0 ? ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (inner >= 0) {
    // Entries removed while the folder is read may make it skip others: read it again until a
    // pass removes nothing.
    for (int pass = 0; pass < 16; ++pass) {
      bool removed = false;
      (void)::lseek(inner, 0, SEEK_SET);
      alignas(dirent64) char buffer[8192];
      long got;
      while ((got = ::syscall(SYS_getdents64, inner, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          const char* entry_name = entry->d_name;
          if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
          if (remove_at(inner, entry_name, depth - 1)) removed = true;
        }
      }
      if (!removed) break;
    }
    ::close(inner);
  }
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

void remove_now(const char* path) { (void)remove_at(AT_FDCWD, path, kRemovalDepth); }

// Calls `each` with every whole line of the notes at `fd` within their first `limit` bytes (a line
// too long for a path is skipped).
template <typename Each>
void each_listed(int fd, Each&& each, off_t limit = kNotesMaxBytes) {
  char line[PATH_MAX];
  size_t length = 0;
  bool overlong = false;
  char chunk[4096];
  off_t offset = 0;
  while (offset < limit) {
    const ssize_t got = ::pread(fd, chunk, static_cast<size_t>(std::min<off_t>(sizeof chunk, limit - offset)), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    offset += got;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] != '\n') {
        if (length + 1 < sizeof line) {
          line[length++] = chunk[i];
        } else {
          overlong = true;
        }
        continue;
      }
      line[length] = '\0';
      if (!overlong) each(static_cast<const char*>(line), length);
      length = 0;
      overlong = false;
    }
  }
}

// Removes every path this run's own notes at `fd` name, however long they grew.
void remove_listed(int fd) {
  each_listed(
      fd,
      [](const char* path, size_t) {
        if (named_by_us(path)) remove_now(path);
      },
      std::numeric_limits<off_t>::max());
}

// This run's notes, for the crash handler.
std::atomic<int> g_notes_fd{-1};
char g_notes_path[PATH_MAX];

// --- The registry of this run ---

struct Registry {
  std::mutex mutex;
  std::set<fs::path> noted;
  int notes_fd = -1;  // locked for as long as it is open
  fs::path notes_path;
  pid_t owner = 0;
  bool exit_hook = false;
};

Registry& registry() {
  static Registry* all = new Registry;  // never destroyed: detached threads may still use it
  return *all;
}

void at_exit();

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The notes anew, with only the paths still noted.
void rewrite_notes(Registry& all) {
  if (all.notes_fd < 0 || ::ftruncate(all.notes_fd, 0) != 0) return;
  std::string text;
  for (const fs::path& path : all.noted) text += path.native() + "\n";
  write_all(all.notes_fd, text);
}

// Emptied before the name goes, while still locked: a start that opened them a moment ago and
// locks them once they are let go finds nothing to remove.
void close_notes(Registry& all) {
  if (all.notes_fd < 0) return;
  g_notes_fd.store(-1);
  (void)::ftruncate(all.notes_fd, 0);
  ::unlink(all.notes_path.c_str());
  ::close(all.notes_fd);
  all.notes_fd = -1;
}

// A forked child starts with none of its parent's files and notes.
void adopt(Registry& all) {
  if (all.owner == 0 || all.owner == ::getpid()) return;
  all.noted.clear();
  if (all.notes_fd >= 0) ::close(all.notes_fd);  // the parent's lock stays with the parent's copy
  all.notes_fd = -1;
  all.owner = 0;
}

// Fresh notes, locked, with all that is noted (a path noted and not made yet included; one that
// is gone costs nothing to remove). A start that clears ended runs may take the file in the moment
// between its creation and its lock, and remove it: then another is made. Notes that a temp
// cleaner removed (their folder and all) are made anew the same way.
bool open_notes(Registry& all) {
  struct stat held {};
  if (all.notes_fd >= 0) {
    if (::fstat(all.notes_fd, &held) == 0 && held.st_nlink > 0) return true;
    close_notes(all);
  }
  auto dir = audio_capture::private_audio_dir();
  if (!dir) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = *dir / (std::string(kNotesPrefix) + base::uuid_v4());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat info {};
    // Exactly what a start takes for notes, whatever the umask.
    if (::fchmod(fd, 0600) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 &&
        info.st_nlink > 0) {
      all.notes_fd = fd;
      all.notes_path = path;
      all.owner = ::getpid();
      rewrite_notes(all);
      if (path.native().size() < sizeof g_notes_path) {
        std::memcpy(g_notes_path, path.c_str(), path.native().size() + 1);
        g_notes_fd.store(fd);
      }
      if (!all.exit_hook) all.exit_hook = std::atexit(at_exit) == 0;
      return true;
    }
    ::close(fd);
  }
  return false;
}

// However the process ends through exit(), it leaves nothing behind.
void at_exit() { end_of_run(); }

}  // namespace

fs::path temp_dir() {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error || temp.empty()) temp = "/tmp";
  temp = fs::absolute(temp, error).lexically_normal();
  // "/tmp/" and "/tmp" alike: the notes' paths are compared as written.
  if (!temp.has_filename() && temp.has_relative_path()) temp = temp.parent_path();
  return temp;
}

fs::path noted_folder_path(std::string_view prefix) {
  fs::path path = temp_dir() / (std::string(prefix) + base::uuid_v4());
  note(path);
  return path;
}

void note(const fs::path& path) {
  Registry& all = registry();
  std::lock_guard hold(all.mutex);
  adopt(all);
  if (!all.noted.insert(path).second) return;
  // A path that could not be read back whole is kept in memory only.
  if (path.native().find('\n') != std::string::npos) return;
  const bool was_open = all.notes_fd >= 0;
  // Fresh notes hold every path already.
  if (open_notes(all) && was_open) write_all(all.notes_fd, path.native() + "\n");
}

void remove(const fs::path& path) {
  remove_now(path.c_str());
  Registry& all = registry();
  std::lock_guard hold(all.mutex);
  adopt(all);
  if (all.noted.erase(path) == 0) return;
  struct stat notes {};
  if (all.noted.empty()) {
    close_notes(all);
  } else if (all.notes_fd >= 0 && ::fstat(all.notes_fd, &notes) == 0 && notes.st_size > kNotesRewriteBytes) {
    // A file that lives on (the Qwen engine's) would keep them growing with every dictation.
    rewrite_notes(all);
  }
}

void remove_all() {
  Registry& all = registry();
  std::lock_guard hold(all.mutex);
  adopt(all);
  for (const fs::path& path : all.noted) remove_now(path.c_str());
}

// What is noted goes, with what a thread made of it after the clean-up of the quit, and then the
// notes.
void end_of_run() {
  {
    Registry& all = registry();
    std::lock_guard hold(all.mutex);
    if (all.owner == ::getpid()) {
      for (const fs::path& path : all.noted) remove_now(path.c_str());
      all.noted.clear();
      close_notes(all);
    }
  }
  // Empty now, if this process made one.
  audio_capture::remove_fallback_audio_dir();
}

void remove_all_from_signal_handler() {
  const int fd = g_notes_fd.exchange(-1);
  if (fd < 0) return;
  remove_listed(fd);
  ::unlink(g_notes_path);
}

namespace {

// --- The sweep of ended runs ---

// An open folder and its path as the notes write it.
struct Folder {
  int fd = -1;
  std::string path;
};

// A uuid as base::uuid_v4 writes it: lower-case.
bool is_lower_uuid(std::string_view text) {
  return base::is_uuid_text(std::string(text)) &&
         std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool is_notes_name(std::string_view name) {
  return name.starts_with(kNotesPrefix) && is_lower_uuid(name.substr(kNotesPrefix.size()));
}

// "orvix-{stem}-{uuid}.wav", the stem lower-case words joined by single hyphens.
bool is_recording_name(std::string_view name) {
  constexpr std::string_view kStart = "orvix-";
  constexpr std::string_view kEnd = ".wav";
  constexpr size_t kUuid = 36;
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  name.remove_prefix(kStart.size());
  name.remove_suffix(kEnd.size());
  if (name.size() < kUuid + 2 || name[name.size() - kUuid - 1] != '-') return false;
  if (!is_lower_uuid(name.substr(name.size() - kUuid))) return false;
  bool in_word = false;
  for (const char c : name.substr(0, name.size() - kUuid - 1)) {
    if (c >= 'a' && c <= 'z') {
      in_word = true;
    } else if (c == '-' && in_word) {
      in_word = false;
    } else {
      return false;
    }
  }
  return in_word;
}

bool is_app_folder_name(std::string_view name) {
  for (const std::string_view prefix : {kWhisperOutputPrefix, kLiveDictationPrefix}) {
    if (name.starts_with(prefix) && is_lower_uuid(name.substr(prefix.size()))) return true;
  }
  return false;
}

// Opened relative to `parent` without following a link: a folder of this user.
Folder open_own_folder(const Folder& parent, const std::string& name, struct stat& info) {
  const int fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return {};
  }
  return {fd, parent.path + "/" + name};
}

std::vector<std::string> names_in(const Folder& folder) {
  std::vector<std::string> names;
  // A description of its own: reading it moves no offset the caller shares.
  const int fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return names;
}

// Removes `name` in `folder` when it is what the app makes there: this user's, of that type
// (a link is not).
void remove_own(const Folder& folder, const std::string& name, mode_t type) {
  struct stat info {};
  if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if ((info.st_mode & S_IFMT) != type || info.st_uid != ::geteuid()) return;
  (void)remove_at(folder.fd, name.c_str(), kRemovalDepth);
}

// The paths an ended run's notes list, as far as they are the app's own: a recording directly in
// the folder of the notes, or one of the app's folders directly in the temp folder. Written as
// the run wrote them: a path through anything else is not one of these.
void remove_listed_own(int notes, const Folder& recordings, const Folder& temp) {
  each_listed(notes, [&](const char* line, size_t length) {
    const std::string_view path(line, length);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return;
    const std::string_view parent = path.substr(0, slash);
    const std::string name(path.substr(slash + 1));
    if (parent == recordings.path && is_recording_name(name)) {
      remove_own(recordings, name, S_IFREG);
    } else if (parent == temp.path && is_app_folder_name(name)) {
      remove_own(temp, name, S_IFDIR);
    }
  });
}

// The notes of ended runs in a private folder, counted in `left`.
void remove_notes_of_ended_runs(const Folder& recordings, const Folder& temp, LeftByEndedRuns& left) {
  for (const std::string& name : names_in(recordings)) {
    if (!is_notes_name(name)) continue;
    const int fd = ::openat(recordings.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) {
        left.notes_left_alone.push_back(fmt::format("left {}/{} alone: a symbolic link", recordings.path, name));
      }
      continue;
    }
    struct stat info {};
    const bool looked = ::fstat(fd, &info) == 0;
    if (looked && (!S_ISREG(info.st_mode) || info.st_size > kNotesMaxBytes)) {
      left.notes_left_alone.push_back(fmt::format(
          "left {}/{} alone: {}", recordings.path, name,
          S_ISREG(info.st_mode) ? "longer than the notes of a run grow" : "not a regular file"));
    } else if (looked && info.st_uid == ::geteuid() && info.st_nlink == 1 && (info.st_mode & 07777) == 0600 &&
               ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // As the app writes them: a file of this user alone, under one name. Locked: a run that
      // lives, this one included.
      remove_listed_own(fd, recordings, temp);
      ::unlinkat(recordings.fd, name.c_str(), 0);
      ++left.runs;
    }
    ::close(fd);
  }
}

}  // namespace

LeftByEndedRuns remove_left_by_ended_runs() {
  LeftByEndedRuns left;
  const fs::path temp_path = temp_dir();
  const Folder temp{::open(temp_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), temp_path.native()};
  if (temp.fd < 0) return left;
  const std::string usual = audio_capture::private_audio_dir_name();
  struct stat info {};
  if (const Folder recordings = open_own_folder(temp, usual, info); recordings.fd >= 0) {
    if ((info.st_mode & 07077) != 0) (void)audio_capture::private_audio_dir();  // made private now
    if ((info.st_mode & 07077) != 0 || audio_capture::was_made_private(recordings.path)) {
      left.untrusted.emplace_back(recordings.path);
    } else {
      remove_notes_of_ended_runs(recordings, temp, left);
    }
    ::close(recordings.fd);
  }
  // The fresh folders of runs whose maker is gone (it holds a lock on its own while it lives).
  for (const std::string& name : names_in(temp)) {
    if (name == usual || !audio_capture::is_fallback_audio_dir_name(name)) continue;
    const Folder recordings = open_own_folder(temp, name, info);
    if (recordings.fd < 0) continue;
    if ((info.st_mode & 07077) == 0 && ::flock(recordings.fd, LOCK_EX | LOCK_NB) == 0) {
      remove_notes_of_ended_runs(recordings, temp, left);
      // Only once empty: what is still in it was not the app's to remove.
      (void)::unlinkat(temp.fd, name.c_str(), AT_REMOVEDIR);
    }
    ::close(recordings.fd);
  }
  ::close(temp.fd);
  return left;
}

}  // namespace orvix::core::speech::temp_files
