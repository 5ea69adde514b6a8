#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/unicode.h"
#include "base/uuid.h"

namespace orvix::base {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTempSuffixLength = 8;

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

bool is_temp_suffix(std::string_view suffix) {
  if (suffix.size() != kTempSuffixLength) return false;
  for (const char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string errno_text(int error) { return std::strerror(error); }

std::string os_error_text(int error) { return errno_text(error) + " (os error " + std::to_string(error) + ")"; }

bool write_all_fd(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

struct DirFailure {
  int error = 0;
  fs::path part;       // the folder that could not be made
  bool check = false;  // the whole path exists but is no folder (or cannot be looked at)
};

// The folder and its missing parents, 0700.
std::expected<void, DirFailure> make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(DirFailure{errno, current});
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(DirFailure{errno, dir, true});
  if (!S_ISDIR(info.st_mode)) return std::unexpected(DirFailure{ENOTDIR, dir, true});
  return {};
}

}  // namespace

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  auto made = make_private_dirs(dir);
  if (made) return {};
  if (made.error().check) return std::unexpected(dir.string() + " is not a directory");
  return std::unexpected("cannot create " + made.error().part.string() + ": " + errno_text(made.error().error));
}

std::expected<void, int> create_private_dirs_errno(const fs::path& dir) {
  auto made = make_private_dirs(dir);
  if (made) return {};
  return std::unexpected(made.error().error);
}

bool tighten_private_dir(const fs::path& dir) {
  // Through a descriptor opened without following a link, so that the check and the change are
  // about the same folder.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool private_now = false;
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
    // The owner's own bits stay; group and others lose theirs (set-id and sticky bits too).
    private_now = (info.st_mode & 07077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0;
  }
  ::close(fd);
  return private_now;
}

std::expected<void, std::string> create_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && dir.has_parent_path() && create_private_dirs(dir.parent_path())) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
  }
  return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   mode_t mode, FlushToDisk flush) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path temp = dir / (temp_prefix(target) + uuid_v4().substr(0, kTempSuffixLength));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot create " + temp.string() + ": " + errno_text(errno));
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  const bool written = write_all_fd(fd, bytes) && (flush == FlushToDisk::kNo || ::fsync(fd) == 0);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temp.c_str());
    return std::unexpected("cannot write " + temp.string() + ": " + errno_text(written ? errno : write_error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected("cannot replace " + target.string() + ": " + errno_text(error));
  }
  if (flush == FlushToDisk::kNo) return {};
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

size_t remove_stale_temporaries(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = temp_prefix(target);
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return 0;
  size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !is_temp_suffix(std::string_view(name).substr(prefix.size()))) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

std::string file_type_text(mode_t type) {
  switch (type & S_IFMT) {
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a plain file";
  }
}

ReadFailure failure_of_errno(int error) {
  ReadFailure failure;
  failure.kind = error == ENOENT || error == ENOTDIR ? ReadFailure::Kind::kMissing : ReadFailure::Kind::kUnreadable;
  failure.error = error;
  return failure;
}

ReadFailure not_regular(mode_t mode) {
  ReadFailure failure;
  failure.kind = ReadFailure::Kind::kNotRegular;
  failure.type = mode & S_IFMT;
  return failure;
}

ReadFailure too_large(size_t bound) {
  ReadFailure failure;
  failure.kind = ReadFailure::Kind::kTooLarge;
  failure.bound = bound;
  return failure;
}

}  // namespace

std::string byte_bound_text(size_t bytes) {
  constexpr size_t kKiB = 1024;
  if (bytes >= kKiB * kKiB * kKiB && bytes % (kKiB * kKiB * kKiB) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string ReadFailure::text() const {
  switch (kind) {
    // A folder in the system's own words, as every other error.
    case Kind::kNotRegular:
      return S_ISDIR(type) ? os_error_text(EISDIR) : file_type_text(type) + ", not a regular file";
    case Kind::kTooLarge: return "larger than " + byte_bound_text(bound);
    case Kind::kMissing:
    case Kind::kUnreadable: break;
  }
  return os_error_text(error);
}

bool ReadFailure::left_a_file() const {
  return kind != Kind::kMissing && !(kind == Kind::kNotRegular && S_ISDIR(type));
}

std::expected<UniqueFd, ReadFailure> open_regular_file(const fs::path& path) {
  // Looked at before it is opened: a device is never opened at all. The descriptor is checked
  // again, as something else may stand at the name by then.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(failure_of_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(info.st_mode));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failure_of_errno(errno));
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure_of_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(info.st_mode));
  return fd;
}

std::expected<std::string, ReadFailure> read_regular_fd(int fd, size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(failure_of_errno(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(info.st_mode));
  const auto size = static_cast<uintmax_t>(std::max<off_t>(info.st_size, 0));
  if (size > max_bytes) return std::unexpected(too_large(max_bytes));
  // Straight into one buffer of the file's size (one byte more shows the end at once); a file
  // that tells no size grows its buffer up to the bound.
  const size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  std::string out;
  out.resize(size > 0 ? static_cast<size_t>(size) + (size < limit ? 1 : 0) : std::min<size_t>(limit, 65536));
  size_t used = 0;
  while (true) {
    if (used == out.size()) {
      if (out.size() >= limit) break;
      out.resize(out.size() > limit / 2 ? limit : out.size() * 2);
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure_of_errno(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > max_bytes) return std::unexpected(too_large(max_bytes));
  out.resize(used);
  return out;
}

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path, size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  return read_regular_fd(fd->get(), max_bytes);
}

std::expected<void, std::string> append_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot open " + path.string() + ": " + errno_text(errno));
  const bool ok = write_all_fd(fd, bytes);
  const int error = errno;
  ::close(fd);
  if (!ok) return std::unexpected("cannot write " + path.string() + ": " + errno_text(error));
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string quoted_name(const std::string& path) {
  std::filesystem::path named(path);
  if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
  const std::string name = named.filename().string();
  return "\"" + utf8_lossy(name.empty() ? path : name) + "\"";
}

std::string folder_named(const std::string& folder) { return "the folder " + quoted_name(folder); }

std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

}  // namespace orvix::base
