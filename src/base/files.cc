#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/uuid.h"

namespace orvix::base {

namespace fs = std::filesystem;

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

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("cannot create " + current.string() + ": " + errno_text(errno));
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(dir.string() + " is not a directory");
  }
  return {};
}

std::expected<void, std::string> create_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == ENOENT && dir.has_parent_path() && create_private_dirs(dir.parent_path())) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
  }
  return std::unexpected(os_error_text(errno));
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   mode_t mode) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const fs::path temp = dir / ("." + target.filename().string() + ".tmp-" + uuid_v4().substr(0, 8));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected("cannot create " + temp.string() + ": " + errno_text(errno));
  ::fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  const bool written = write_all_fd(fd, bytes) && ::fsync(fd) == 0;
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
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::expected<std::string, int> read_file_errno(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(EISDIR);
  }
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  auto bytes = read_file_errno(path);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == EISDIR) return std::unexpected(path.string() + " is a directory");
  return std::unexpected("cannot read " + path.string() + ": " + errno_text(bytes.error()));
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

}  // namespace orvix::base
