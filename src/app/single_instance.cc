#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/files.h"
#include "platform/headless/web_host.h"

namespace orvix::app::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr size_t kMaxLine = 4096;
// How long one client of the socket may take for its request and its answer.
constexpr std::chrono::milliseconds kClientTimeLimit{2000};
constexpr size_t kMaxClients = 16;

// A socket address for `path`. A path too long for sun_path is reached through the folder's
// descriptor in /proc (`dir_fd` is kept open by the caller for as long as the address is used).
std::optional<sockaddr_un> socket_address(const fs::path& path, int& dir_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    dir_fd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::nullopt;
    text = fmt::format("/proc/self/fd/{}/{}", dir_fd, path.filename().string());
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

using Clock = std::chrono::steady_clock;

// Whether `fd` is ready for `events` before `deadline`.
bool ready_by(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connection to `address` (a descriptor that does not block), made by `deadline`. A listener
// whose queue is full, as that of one that stopped taking connections fills up with the starts
// that gave up on it, is tried again until then and never waited on without end. The errno
// otherwise; ETIMEDOUT once the deadline passed.
std::expected<int, int> connect_by(const sockaddr_un& address, Clock::time_point deadline) {
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno);
    int error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      socklen_t size = sizeof error;
      if (!ready_by(fd, POLLOUT, deadline)) {
        error = ETIMEDOUT;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
    if (error == 0) return fd;
    ::close(fd);
    if (error != EAGAIN && error != EINTR) return std::unexpected(error);
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(ETIMEDOUT);
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - now));
  }
}

// Sends every byte by `deadline`; a peer that went away must not end the process with SIGPIPE.
bool send_by(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || !ready_by(fd, POLLOUT, deadline)))) {
      return false;
    }
  }
  return true;
}

// The first line that comes by `deadline`, without its line feed; none on a time-out, an error or
// an overlong line.
std::optional<std::string> receive_line_by(int fd, Clock::time_point deadline) {
  std::string line;
  char chunk[512];
  while (line.size() < kMaxLine) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      line.append(chunk, static_cast<size_t>(n));
      if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || !ready_by(fd, POLLIN, deadline)))) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One client of the socket: its request line must be whole, and its answer taken, within
// kClientTimeLimit of its connection.
struct Client {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string in;
  std::string out;
  bool answered = false;
};

// Serves the show requests until the listening socket is shut down, or the handler says that this
// instance is quitting. Clients are served side by side, each within its own time limit, so that
// one that sends slowly or not at all holds up nobody else; past kMaxClients the one connected
// longest makes room.
void serve_show_requests(int listen_fd, const ShowRequestHandler& handler, const std::function<void()>& stop) {
  std::vector<Client> clients;
  const auto drop = [&](size_t index) {
    ::close(clients[index].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
  };
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = clients.size(); i-- > 0;) {
      if (now >= clients[i].deadline) drop(i);
    }
    std::vector<pollfd> polls;
    polls.push_back({listen_fd, POLLIN, 0});
    auto wait = std::chrono::milliseconds(-1);
    for (const Client& client : clients) {
      polls.push_back({client.fd, static_cast<short>(client.answered ? POLLOUT : POLLIN), 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(client.deadline - now);
      if (wait.count() < 0 || left < wait) wait = left;
    }
    if (::poll(polls.data(), polls.size(), static_cast<int>(wait.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Clients first (from the back, as a finished one leaves the list), then newcomers.
    for (size_t i = clients.size(); i-- > 0;) {
      const short events = polls[i + 1].revents;
      if (events == 0) continue;
      Client& client = clients[i];
      if (!client.answered) {
        char chunk[512];
        const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          drop(i);
          continue;
        }
        client.in.append(chunk, static_cast<size_t>(n));
        const size_t newline = client.in.find('\n');
        if (newline == std::string::npos) {
          if (client.in.size() >= kMaxLine) drop(i);
          continue;
        }
        if (client.in.substr(0, newline + 1) != kShowRequest) {
          drop(i);
          continue;
        }
        std::optional<std::string> answer = handler();
        if (!answer) {
          // Quitting: no answer, and none to anyone after this; whoever asked waits for the lock.
          stop();
          for (const Client& other : clients) ::close(other.fd);
          return;
        }
        client.out = *answer + "\n";
        client.answered = true;
      }
      const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) client.out.erase(0, static_cast<size_t>(n));
      if (n <= 0 || client.out.empty()) drop(i);
    }
    if (polls[0].revents != 0) {
      const int peer = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        break;  // shut down by the lock's owner
      }
      // The folder is private already; the peer's user is checked as well.
      ucred credentials{};
      socklen_t size = sizeof credentials;
      if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
        ::close(peer);
        continue;
      }
      if (clients.size() >= kMaxClients) drop(0);
      clients.push_back(Client{peer, std::chrono::steady_clock::now() + kClientTimeLimit, {}, {}, false});
    }
  }
  for (const Client& client : clients) ::close(client.fd);
}

// Whether something listens on a socket at `address`: it takes a connection, or its queue of them
// is full. Asked once, without a wait.
bool answers(const sockaddr_un& address) {
  const auto connected = connect_by(address, Clock::now());
  if (connected) ::close(*connected);
  return connected || connected.error() == ETIMEDOUT;
}

// Frees the socket's name for the lock holder, which must serve it: later starts find the
// running instance only there. A socket that still answers is not served by the lock's holder
// (this process): something else listens there, perhaps an instance whose lock file was deleted
// and made anew, and the caller leaves the folder alone. A socket left by an ended instance goes
// without a word; anything else planted at the name (a file, a link, an empty folder) goes with
// a line for the log. A folder with something in it may be someone's files: it is moved aside
// under a free name, not deleted.
std::expected<std::optional<std::string>, std::monostate> clear_socket_name(const fs::path& path,
                                                                             const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISSOCK(info.st_mode)) {
    // An instance that was just killed lets go of its lock a moment before its socket: a socket
    // that answers is given that moment to go quiet.
    for (int look = 0; answers(address); ++look) {
      if (look == 5) return std::unexpected(std::monostate{});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ::unlink(path.c_str());
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return std::nullopt;  // bind then says why
    return fmt::format("removed the {} that stood at {}", S_ISLNK(info.st_mode) ? "link" : "file", path.string());
  }
  if (::rmdir(path.c_str()) == 0) return fmt::format("removed the empty folder that stood at {}", path.string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside = path;
    aside += attempt == 0 ? std::string(".moved") : fmt::format(".moved-{}", attempt + 1);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return fmt::format("moved the folder that stood at {} to {}", path.string(), aside.string());
    }
    if (errno != EEXIST) break;
  }
  return std::nullopt;  // bind then says why
}

// A write lock over the whole file, as fcntl takes it.
struct flock whole_file_write_lock() {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  return range;
}

// What the system says of the record lock that stands in the way of a write lock through `fd`:
// the process that holds it, 0 when that is out of sight (another pid namespace), kNoProcess for
// a lock of an open file description, which belongs to no process and which the app never takes;
// none when no lock does.
constexpr pid_t kNoProcess = -1;
std::optional<pid_t> record_lock_in_the_way(int fd) {
  struct flock range = whole_file_write_lock();
  if (::fcntl(fd, F_GETLK, &range) != 0 || range.l_type == F_UNLCK) return std::nullopt;
  return range.l_pid;
}

// Names this process as the holder to later starts: a flock lock is not reported to them, a
// record lock is. Like the flock lock it goes with the process, however it ends, and no child has
// it (record locks are not passed on by fork, and the descriptor closes on exec). Nothing else in
// the process may open the file meanwhile, as its closing would release the record lock. Fails
// when another process in sight holds one: later starts would take that process for the holder.
// Where the system takes no record lock, the holder is left to its list of locks.
std::expected<void, std::string> mark_holder(int fd, const fs::path& lock_path) {
  struct flock range = whole_file_write_lock();
  int marked;
  do {
    marked = ::fcntl(fd, F_SETLK, &range);
  } while (marked != 0 && errno == EINTR);
  if (marked == 0 || (errno != EAGAIN && errno != EACCES)) return {};
  // Where the file server keeps flock locks as record locks (NFS), this process's own stands in
  // the way, reported as none of this system's. An open file description's lock is no process's:
  // no flock of the app's explains it.
  const std::optional<pid_t> holder = record_lock_in_the_way(fd);
  if (holder == kNoProcess) {
    return std::unexpected(fmt::format("{} is locked by another program (a lock of an open file, held by no process)",
                                       lock_path.string()));
  }
  if (!holder || *holder <= 0 || *holder == ::getpid()) return {};
  return std::unexpected(fmt::format("{} is locked by process {}", lock_path.string(), *holder));
}

// The processes the system's list at `locks_table` names as holding the flock lock on the file
// `lock`; none when the list cannot be read or names no holder of that file (it leaves out the
// locks of processes in other pid namespaces).
std::optional<std::vector<std::string>> listed_holders(const struct stat& lock, const fs::path& locks_table) {
  // Some 60 bytes a lock: room for a quarter of a million.
  constexpr size_t kMaxLocksTableBytes = size_t{16} << 20;
  auto table = base::read_regular_file(locks_table, kMaxLocksTableBytes);
  if (!table) return std::nullopt;
  std::istringstream locks(std::move(*table));
  // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953114 0 EOF"; a waiter's line has "->" after the number.
  // The device is not compared: on btrfs stat() gives the subvolume's number and this file the
  // filesystem's, so the file's inode decides.
  const std::string inode = ":" + std::to_string(lock.st_ino);
  std::vector<std::string> holders;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (words.size() < 6 || words[1] != "FLOCK" || words[3] != "WRITE") continue;
    if (words[5].ends_with(inode)) holders.push_back(words[4]);
  }
  if (holders.empty()) return std::nullopt;
  return holders;
}

// Whether process `peer` (0: out of sight) holds the lock on `lock_path`; none when the system
// does not say who holds it.
std::optional<bool> holds_lock(pid_t peer, const fs::path& lock_path, const fs::path& locks_table) {
  // Only a start that does not hold the folder asks: a process's own record locks are not
  // reported to it, and closing the file would release them.
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd >= 0) {
    const std::optional<pid_t> holder = record_lock_in_the_way(fd);
    ::close(fd);
    // A holder in sight, and a peer that is not it or out of sight: not the same process.
    if (holder && *holder > 0) return *holder == peer;
    // The app takes no such lock: whoever took it is no instance of the app, and holds the file.
    if (holder == kNoProcess) return false;
  }
  struct stat lock {};
  if (::lstat(lock_path.c_str(), &lock) != 0) return std::nullopt;
  const auto holders = listed_holders(lock, locks_table);
  if (!holders) return std::nullopt;
  return std::ranges::find(*holders, std::to_string(peer)) != holders->end();
}

}  // namespace

bool is_own_answer(std::string_view answer) {
  if (answer.empty()) return true;
  constexpr std::string_view kScheme = "http://";
  if (!answer.starts_with(kScheme)) return false;
  // Printable ASCII with no blank, as the app's addresses are: nothing a terminal would act on.
  if (!std::ranges::all_of(answer, [](char c) { return c > ' ' && c < 0x7f; })) return false;
  answer.remove_prefix(kScheme.size());
  const std::string_view authority = answer.substr(0, answer.find('/'));
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return platform::is_loopback_address(host);
}

namespace {

std::string stranger_text(const fs::path& data_dir) {
  return fmt::format("something else answers at {}: it does not hold {}", (data_dir / kSocketFileName).string(),
                     (data_dir / kLockFileName).string());
}

constexpr const char* kNoAnswer = "the running instance did not answer";

// Why one request got no answer that counts.
struct NoAnswer {
  std::string why;
  bool not_ours = false;    // something that does not hold the lock answered
  bool no_socket = false;   // nobody listens (yet, or any more)
};

// One show request to whatever listens at the socket's name, answered by `deadline`.
std::expected<std::string, NoAnswer> ask_once(const fs::path& data_dir, std::chrono::steady_clock::time_point deadline,
                                              const fs::path& locks_table) {
  int dir_fd = -1;
  const auto address = socket_address(data_dir / kSocketFileName, dir_fd);
  if (!address) {
    close_fd(dir_fd);
    return std::unexpected(NoAnswer{"no socket address for the running instance"});
  }
  // The whole question, the connection included, by the one deadline.
  auto connected = connect_by(*address, deadline);
  close_fd(dir_fd);
  if (!connected) {
    const int error = connected.error();
    return std::unexpected(NoAnswer{error == ETIMEDOUT ? kNoAnswer : base::errno_text(error), false,
                                    error == ENOENT || error == ECONNREFUSED});
  }
  int fd = *connected;
  // The listener's process must be the one that holds the lock; where the system does not say,
  // the answer must at least read like one.
  ucred peer{};
  socklen_t size = sizeof peer;
  std::optional<bool> holder;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
    holder = holds_lock(peer.pid, data_dir / kLockFileName, locks_table);
  }
  if (holder == false) {
    close_fd(fd);
    return std::unexpected(NoAnswer{stranger_text(data_dir), true});
  }
  std::optional<std::string> answer;
  if (send_by(fd, kShowRequest, deadline)) answer = receive_line_by(fd, deadline);
  close_fd(fd);
  if (!answer) return std::unexpected(NoAnswer{kNoAnswer});
  if (!holder && !is_own_answer(*answer)) return std::unexpected(NoAnswer{stranger_text(data_dir), true});
  return *answer;
}

enum class Refused { kHeld, kStranger, kUnsafe };

}  // namespace

struct InstanceLock::State {
  int lock_fd = -1;
  int folder_fd = -1;  // the data folder, locked as well where the system allows
  std::once_flag served;
  std::vector<std::string> notes;

  std::mutex mutex;  // guards what follows
  int listen_fd = -1;
  bool serving = false;
  bool stopped = false;
  fs::path socket_path;
  struct stat socket_file {};  // the name as this instance bound it
  bool bound = false;

  void stop_listening() {
    std::lock_guard hold(mutex);
    if (stopped) return;
    stopped = true;
    // The name first: a start from now on finds no socket, and waits for the lock.
    struct stat now {};
    if (bound && ::lstat(socket_path.c_str(), &now) == 0 && now.st_dev == socket_file.st_dev &&
        now.st_ino == socket_file.st_ino) {
      ::unlink(socket_path.c_str());
    }
    if (listen_fd < 0) return;
    if (serving) {
      ::shutdown(listen_fd, SHUT_RDWR);  // wakes the serving thread, which closes it
    } else {
      close_fd(listen_fd);
    }
  }

  ~State() {
    close_fd(lock_fd);
    close_fd(folder_fd);
    close_fd(listen_fd);
  }
};

InstanceLock::InstanceLock(std::shared_ptr<State> state) : state_(std::move(state)) {}

struct LockMaker {
  static std::unique_ptr<InstanceLock> make(std::shared_ptr<InstanceLock::State> state) {
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(state)));
  }
};

InstanceLock::~InstanceLock() {
  if (!state_) return;
  // In this order: a start that takes the lock must not find this socket still answering.
  state_->stop_listening();
  close_fd(state_->lock_fd);
  close_fd(state_->folder_fd);
}

const std::vector<std::string>& InstanceLock::notes() const { return state_->notes; }

void InstanceLock::stop_serving() { state_->stop_listening(); }

void InstanceLock::serve(ShowRequestHandler handler) {
  std::call_once(state_->served, [&] {
    std::lock_guard hold(state_->mutex);
    if (state_->listen_fd < 0 || state_->stopped) return;
    try {
      std::thread([state = state_, fd = state_->listen_fd, handler = std::move(handler)] {
        serve_show_requests(fd, handler, [&state] { state->stop_listening(); });
        std::lock_guard hold(state->mutex);
        close_fd(state->listen_fd);
      }).detach();
      state_->serving = true;
    } catch (const std::system_error&) {
      // No thread: later starts get no answer and say so.
    }
  });
}

namespace {

std::expected<std::unique_ptr<InstanceLock>, std::pair<Refused, std::string>> take(const fs::path& data_dir) {
  const auto refuse = [](Refused why, std::string text) { return std::unexpected(std::pair(why, std::move(text))); };
  if (auto made = base::create_private_dirs(data_dir); !made) return refuse(Refused::kUnsafe, made.error());
  auto state = std::make_shared<InstanceLock::State>();
  const fs::path lock_path = data_dir / kLockFileName;
  // Only a regular file of our own is a lock: a link or anything else planted at that name could
  // be locked by two instances at once (each through another file), or by none.
  state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (state->lock_fd < 0) {
    const int error = errno;
    if (error == ELOOP) return refuse(Refused::kUnsafe, fmt::format("{} is a symbolic link", lock_path.string()));
    return refuse(Refused::kUnsafe, fmt::format("{}: {}", lock_path.string(), base::errno_text(error)));
  }
  struct stat lock_info {};
  if (::fstat(state->lock_fd, &lock_info) != 0) return refuse(Refused::kUnsafe, base::errno_text(errno));
  if (!S_ISREG(lock_info.st_mode)) {
    return refuse(Refused::kUnsafe, fmt::format("{} is not a regular file", lock_path.string()));
  }
  if (lock_info.st_uid != ::geteuid()) {
    return refuse(Refused::kUnsafe, fmt::format("{} belongs to another user", lock_path.string()));
  }
  int locked;
  do {
    locked = ::flock(state->lock_fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    close_fd(state->lock_fd);
    if (error == EWOULDBLOCK) return refuse(Refused::kHeld, kHeldByAnotherInstance);
    return refuse(Refused::kUnsafe, base::errno_text(error));
  }
  if (auto marked = mark_holder(state->lock_fd, lock_path); !marked) {
    close_fd(state->lock_fd);
    return refuse(Refused::kUnsafe, std::move(marked.error()));
  }
  // The folder itself as well: a start finds it held even after someone tidying the folder
  // removed the lock file (and the socket) while this instance runs. Where the system takes no
  // such lock on a folder (NFS, for a folder opened for reading), the lock file alone decides.
  state->folder_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state->folder_fd >= 0) {
    int folder_locked;
    do {
      folder_locked = ::flock(state->folder_fd, LOCK_EX | LOCK_NB);
    } while (folder_locked != 0 && errno == EINTR);
    if (folder_locked != 0) {
      const bool held = errno == EWOULDBLOCK;
      close_fd(state->folder_fd);
      if (held) {
        close_fd(state->lock_fd);
        return refuse(Refused::kHeld, kHeldByAnotherInstance);
      }
    }
  }

  const fs::path socket_path = data_dir / kSocketFileName;
  int dir_fd = -1;
  const auto address = socket_address(socket_path, dir_fd);
  if (address) {
    auto cleared = clear_socket_name(socket_path, *address);
    if (!cleared) {
      close_fd(dir_fd);
      close_fd(state->lock_fd);
      return refuse(Refused::kStranger, stranger_text(data_dir));
    }
    if (*cleared) state->notes.push_back(std::move(**cleared));
  }
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!address) {
    state->notes.push_back(fmt::format("no socket address for {}: later starts cannot reach this one",
                                       socket_path.string()));
  } else if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
             ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
    state->notes.push_back(fmt::format("cannot listen on {} ({}): later starts cannot reach this one",
                                       socket_path.string(), base::errno_text(errno)));
  } else {
    state->listen_fd = listen_fd;
    state->socket_path = socket_path;
    state->bound = ::lstat(socket_path.c_str(), &state->socket_file) == 0;
  }
  if (state->listen_fd < 0 && listen_fd >= 0) ::close(listen_fd);
  close_fd(dir_fd);
  return LockMaker::make(std::move(state));
}

}  // namespace

std::expected<std::unique_ptr<InstanceLock>, std::string> acquire(const fs::path& data_dir) {
  auto taken = take(data_dir);
  if (!taken) return std::unexpected(std::move(taken.error().second));
  return std::move(*taken);
}

std::expected<std::string, std::string> ask_to_show(const fs::path& data_dir, std::chrono::milliseconds timeout,
                                                    const fs::path& locks_table) {
  // The holder binds its socket just after it takes the lock: a start in between finds none yet.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto asked = ask_once(data_dir, deadline, locks_table);
    if (asked) return *asked;
    if (!asked.error().no_socket || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::move(asked.error().why));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Claim claim(const fs::path& data_dir, std::chrono::milliseconds wait, const fs::path& locks_table) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  NoAnswer last;
  while (true) {
    auto taken = take(data_dir);
    if (taken) return Claim{std::move(*taken), std::nullopt, {}};
    const auto& [why, text] = taken.error();
    if (why == Refused::kUnsafe) {
      return Claim{nullptr, std::nullopt,
                   fmt::format("cannot lock the data folder ({}); not starting, as another instance could be using it",
                               text)};
    }
    if (why == Refused::kStranger) return Claim{nullptr, std::nullopt, text + "; not starting"};
    auto asked = ask_once(data_dir, deadline, locks_table);
    if (asked) return Claim{nullptr, std::move(*asked), {}};
    last = std::move(asked.error());
    // Something that answers without holding the lock stays: asking again cannot help.
    if (last.not_ours || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (last.not_ours) return Claim{nullptr, std::nullopt, "already running, but " + last.why + "; not starting"};
  return Claim{nullptr, std::nullopt,
               fmt::format("already running, but the running instance cannot be reached ({}); not starting", last.why)};
}

}  // namespace orvix::app::single_instance
