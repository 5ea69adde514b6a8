#include "app/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace orvix::app::session_bus {

namespace {

using namespace std::chrono_literals;

// The first `count` lines the pipe gives within the time limit (fewer when it ends or the time
// runs out).
std::vector<std::string> read_lines(int fd, size_t count, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto lines = [&] { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); };
  while (lines() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> out;
  for (size_t at = 0, end; out.size() < count && (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// What follows runs in the watcher, a fork of the app, and in the daemon before its exec: plain
// system calls only, no heap and no lock, which another thread of the app might have held.

void sleep_ms(long ms) {
  timespec span{0, ms * 1'000'000};
  while (::nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// The daemon leads its own process group, and what it activates (the accessibility bus
// launcher, its bus and the registry) stays in that group: a moment to end on SIGTERM, then
// SIGKILL for what is left. The watcher reaps the daemon, its child, as it goes.
void end_group(pid_t group, bool reap_leader) {
  (void)::kill(-group, SIGTERM);
  const long deadline = now_ms() + 3000;
  while (now_ms() < deadline) {
    if (reap_leader && ::waitpid(group, nullptr, WNOHANG) == group) reap_leader = false;
    if (!reap_leader && !group_alive(group)) return;
    sleep_ms(10);
  }
  (void)::kill(-group, SIGKILL);
  if (reap_leader) (void)::waitpid(group, nullptr, 0);
}

// Closes every descriptor but these three: the watcher outlives the app by a moment and the bus
// runs for the whole session, and neither may hold what the app had open (its streams, files,
// sockets), nor hand it on to what the bus starts.
void close_all_but(int a, int b, int c) {
  int keep[] = {a, b, c};
  std::sort(std::begin(keep), std::end(keep));
  unsigned int first = 0;
  for (const int fd : keep) {
    if (fd < 0 || static_cast<unsigned int>(fd) < first) continue;
    if (static_cast<unsigned int>(fd) > first) (void)::close_range(first, static_cast<unsigned int>(fd) - 1, 0);
    first = static_cast<unsigned int>(fd) + 1;
  }
  (void)::close_range(first, ~0U, 0);
}

void write_line(int fd, long value) {
  char digits[24];
  size_t at = sizeof digits;
  digits[--at] = '\n';
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  (void)!::write(fd, digits + at, sizeof digits - at);
}

// The watcher starts the daemon (which tells the app its pid on its output before the exec), then
// waits for the end of the pipe only the app writes to. That end closes when the app ends,
// however it ends (a kill, a crash, an exec), with no race at the start; a parent-death signal
// would follow the thread that forked, not the process, and reach the daemon alone, not what it
// started.
[[noreturn]] void watch(const int (&life)[2], const int (&output)[2], int null_fd, const char* program,
                        char* const* argv) {
  // The app's handlers write to its own quit pipe; and a kill of every "orvix" must not take the
  // watcher before it has ended the bus.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal_number, &ignore, nullptr);
  close_all_but(life[0], output[1], null_fd);
  // Out of the app's group: a kill of that group leaves the watcher to do its work.
  (void)::setpgid(0, 0);
  (void)::prctl(PR_SET_NAME, "orvix-bus", 0, 0, 0);
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    (void)::setpgid(0, 0);
    // Every signal at its default and none blocked, as for any program the app starts.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    write_line(STDOUT_FILENO, ::getpid());
    ::execve(program, argv, environ);
    ::_exit(127);
  }
  ::close(output[1]);
  ::close(null_fd);
  if (daemon < 0) ::_exit(1);
  // Here too, so that the group exists before a kill is sent to it.
  (void)::setpgid(daemon, daemon);
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(life[0], &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  end_group(daemon, true);
  ::_exit(0);
}

}  // namespace

bool reachable() {
  const char* address = std::getenv(kAddressEnv);
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

std::unique_ptr<PrivateBus> PrivateBus::start(const std::function<void(std::string)>& log) {
  const auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  const auto program = base::find_executable("dbus-daemon");
  if (!program) {
    say("no session bus, and no dbus-daemon to run one: the tray and the accessibility bus stay off");
    return nullptr;
  }
  // Made before the fork: the watcher only reads them.
  const std::string path = program->string();
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
  int life[2] = {-1, -1};
  int output[2] = {-1, -1};
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const bool made = null_fd >= 0 && ::pipe2(life, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0;
  const pid_t watcher = made ? ::fork() : -1;
  if (watcher == 0) watch(life, output, null_fd, path.c_str(), const_cast<char* const*>(argv));
  const int error = errno;
  for (const int fd : {null_fd, life[0], output[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (watcher < 0) {
    for (const int fd : {life[1], output[0]}) {
      if (fd >= 0) ::close(fd);
    }
    say("no session bus, and dbus-daemon cannot start: " + base::os_error_text(error));
    return nullptr;
  }
  // The daemon's pid (from the watcher), then its address (from the daemon).
  const std::vector<std::string> lines = read_lines(output[0], 2, 5s);
  ::close(output[0]);
  const pid_t pid = lines.empty() ? -1 : static_cast<pid_t>(std::atol(lines[0].c_str()));
  std::string address = lines.size() > 1 ? lines[1] : "";
  auto bus = std::unique_ptr<PrivateBus>(new PrivateBus(pid > 0 ? pid : -1, watcher, life[1], std::move(address)));
  if (bus->address_.empty()) {
    say("no session bus, and dbus-daemon gave no address");
    return nullptr;  // gone, the bus has its watcher end whatever did start
  }
  ::setenv(kAddressEnv, bus->address_.c_str(), 1);
  say("no session bus on this display: running a private one for this session of the app");
  return bus;
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() {
  if (stopped_) return;
  stopped_ = true;
  ::close(life_fd_);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::waitpid(watcher_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)::kill(watcher_, SIGKILL);
      (void)::waitpid(watcher_, nullptr, 0);
      break;
    }
    sleep_ms(10);
  }
  // A watcher that was itself killed left the group as it was.
  if (pid_ > 0 && group_alive(pid_)) end_group(pid_, false);
}

std::unique_ptr<PrivateBus> start_if_missing(const char* display, const std::function<void(std::string)>& log) {
  if (display == nullptr || *display == '\0' || reachable()) return nullptr;
  return PrivateBus::start(log);
}

std::vector<std::string> environment_without(const PrivateBus* bus) {
  std::vector<std::string> out;
  const std::string prefix = std::string(kAddressEnv) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (bus != nullptr && text.starts_with(prefix)) continue;
    out.emplace_back(text);
  }
  return out;
}

}  // namespace orvix::app::session_bus
