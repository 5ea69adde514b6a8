#include "app/session_bus.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/process.h"

extern char** environ;

namespace orvix::app::session_bus {

namespace {

using namespace std::chrono_literals;

// The daemon, kept for the life of the process; stop() reaps it.
std::unique_ptr<base::Child>& daemon_slot() {
  static std::unique_ptr<base::Child> slot;
  return slot;
}

// The first line the daemon prints (its address), or empty within the time limit.
std::string read_address(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return {};
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    line.append(buffer, static_cast<size_t>(got));
  }
  line.resize(line.find('\n'));
  return line;
}

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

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
  if (!base::find_executable("dbus-daemon")) {
    say("no session bus, and no dbus-daemon to run one: the tray and the accessibility bus stay off");
    return nullptr;
  }
  base::ProcessSpec command;
  command.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  if (!child) {
    say("no session bus, and dbus-daemon cannot start: " + child.error().text());
    return nullptr;
  }
  const std::string address = read_address((*child)->stdout_fd(), 5s);
  if (address.empty()) {
    say("no session bus, and dbus-daemon gave no address");
    (void)(*child)->kill_and_reap();
    return nullptr;
  }
  ::setenv(kAddressEnv, address.c_str(), 1);
  const pid_t pid = (*child)->pid();
  daemon_slot() = std::move(*child);
  say("no session bus on this display: running a private one for this session of the app");
  return std::unique_ptr<PrivateBus>(new PrivateBus(pid, address));
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() {
  if (stopped_) return;
  stopped_ = true;
  // The daemon leads its own process group, and what it activates (the accessibility bus
  // launcher, its bus and the registry) stays in that group.
  (void)::kill(-pid_, SIGTERM);
  if (auto& daemon = daemon_slot()) {
    if (!daemon->wait_for(2s)) (void)daemon->kill_and_reap();
    daemon.reset();
  }
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (group_alive(pid_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (group_alive(pid_)) (void)::kill(-pid_, SIGKILL);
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
