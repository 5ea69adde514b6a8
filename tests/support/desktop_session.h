// A private X desktop for tests: Xvfb on a display number it picks itself (-displayfd), and on
// request a session bus with the accessibility bus launcher, so that GTK programs show up on
// AT-SPI. DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them while the object lives; every
// process is stopped by its pid, the last started first.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::testing {

class DesktopSession {
 public:
  struct Options {
    bool accessibility_bus = false;
  };

  explicit DesktopSession(const std::filesystem::path& root) : DesktopSession(root, Options{}) {}
  DesktopSession(const std::filesystem::path& root, Options options) {
    base::ProcessSpec xvfb;
    xvfb.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    xvfb.stdout_mode = base::StreamMode::kPipe;
    xvfb.stderr_mode = base::StreamMode::kFile;
    xvfb.stderr_file = root / "xvfb.err";
    auto number = start_and_read_line(xvfb);
    if (!number) return;
    display_ = ":" + *number;
    display_env_.emplace("DISPLAY", display_);
    if (!options.accessibility_bus) return;

    base::ProcessSpec bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    bus.stdout_mode = base::StreamMode::kPipe;
    bus.stderr_mode = base::StreamMode::kFile;
    bus.stderr_file = root / "dbus.err";
    auto address = start_and_read_line(bus);
    if (!address) return;
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", *address);
    // GTK looks for the accessibility bus through this launcher on the session bus.
    no_bridge_env_.emplace("NO_AT_BRIDGE", std::nullopt);
    base::ProcessSpec launcher;
    launcher.argv = {"/usr/libexec/at-spi-bus-launcher"};
    launcher.stdout_mode = base::StreamMode::kDiscard;
    launcher.stderr_mode = base::StreamMode::kFile;
    launcher.stderr_file = root / "at-spi.err";
    auto started = base::Child::spawn(launcher);
    if (!started) {
      error_ = "cannot start at-spi-bus-launcher: " + started.error().text();
      return;
    }
    children_.push_back(std::move(*started));
  }

  ~DesktopSession() {
    using namespace std::chrono_literals;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      ::kill((*it)->pid(), SIGTERM);
      if (!(*it)->wait_for(3000ms)) (*it)->kill_and_reap();
    }
  }

  // Empty when something could not start (error() says what).
  const std::string& display() const { return display_; }
  bool ready() const { return error_.empty() && !display_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // Starts the program and reads the first line it prints (its display number or bus address).
  std::optional<std::string> start_and_read_line(const base::ProcessSpec& command) {
    auto child = base::Child::spawn(command);
    if (!child) {
      error_ = "cannot start " + command.argv.front() + ": " + child.error().text();
      return std::nullopt;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{(*child)->stdout_fd(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read((*child)->stdout_fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    children_.push_back(std::move(*child));
    const size_t end = line.find('\n');
    if (end == std::string::npos || end == 0) {
      error_ = command.argv.front() + " did not start";
      return std::nullopt;
    }
    return line.substr(0, end);
  }

  std::string display_;
  std::string error_;
  std::vector<std::unique_ptr<base::Child>> children_;
  std::optional<ScopedEnv> display_env_;
  std::optional<ScopedEnv> bus_env_;
  std::optional<ScopedEnv> no_bridge_env_;
};

}  // namespace orvix::testing
