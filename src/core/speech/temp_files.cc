#include "core/speech/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "core/audio_capture.h"

namespace orvix::core::speech::temp_files {

namespace fs = std::filesystem;

namespace {

// The notes of a run: "orvix-run-{uuid}" in the private temp folder, one path a line.
constexpr std::string_view kNotesPrefix = "orvix-run-";
// Past this size the notes are written anew with only the paths still noted.
constexpr off_t kNotesRewriteBytes = 64 * 1024;

// --- What also runs in a crash handler: system calls and plain memory only ---

bool named_by_us(const char* path) {
  if (path[0] != '/' || std::strstr(path, "/../") != nullptr) return false;
  const char* name = std::strrchr(path, '/') + 1;
  return std::strncmp(name, "orvix-", 6) == 0;
}

// A file, or a folder with the files in it (the recognisers' and the chunks' folders hold no
// folders; an empty one inside goes too). Links are removed, never followed.
void remove_now(const char* path) {
  if (::unlink(path) == 0 || errno != EISDIR) return;
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    // Entries removed while the folder is read may make it skip others: read it again until a
    // pass removes nothing.
    for (int pass = 0; pass < 16; ++pass) {
      bool removed = false;
      (void)::lseek(dir, 0, SEEK_SET);
      alignas(dirent64) char buffer[8192];
      long got;
      while ((got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
          at += entry->d_reclen;
          const char* name = entry->d_name;
          if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
          if (::unlinkat(dir, name, 0) == 0 || (errno == EISDIR && ::unlinkat(dir, name, AT_REMOVEDIR) == 0)) {
            removed = true;
          }
        }
      }
      if (!removed) break;
    }
    ::close(dir);
  }
  (void)::rmdir(path);
}

// Removes every path the notes at `fd` name.
void remove_listed(int fd) {
  char line[PATH_MAX];
  size_t length = 0;
  bool overlong = false;
  char chunk[4096];
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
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
      if (!overlong && named_by_us(line)) remove_now(line);
      length = 0;
      overlong = false;
    }
  }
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
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0) {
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

// However the process ends through exit(), it leaves nothing behind: what is noted goes, with
// what a thread made of it after the clean-up of the quit, and then the notes.
void at_exit() {
  Registry& all = registry();
  std::lock_guard hold(all.mutex);
  if (all.owner != ::getpid()) return;
  for (const fs::path& path : all.noted) remove_now(path.c_str());
  all.noted.clear();
  close_notes(all);
}

}  // namespace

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

void remove_all_from_signal_handler() {
  const int fd = g_notes_fd.exchange(-1);
  if (fd < 0) return;
  remove_listed(fd);
  ::unlink(g_notes_path);
}

size_t remove_left_by_ended_runs() {
  auto dir = audio_capture::private_audio_dir();
  if (!dir) return 0;
  size_t ended = 0;
  std::error_code error;
  for (fs::directory_iterator it(*dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    if (!path.filename().native().starts_with(kNotesPrefix)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // Locked: a run that lives, this one included.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_listed(fd);
      ::unlink(path.c_str());
      ++ended;
    }
    ::close(fd);
  }
  return ended;
}

}  // namespace orvix::core::speech::temp_files
