// The session bus of a desktop start. Where the desktop has none, the GUI libraries would launch
// one themselves (dbus-launch, its daemon, then the accessibility bus and its registry on it),
// and those stay behind on the display after the app has quit. So a start that finds no bus runs
// a private one, in a process group of its own that takes in what the bus activates, under a
// small watcher process that ends that group when the app ends, however it ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvix::app::session_bus {

inline constexpr const char* kAddressEnv = "DBUS_SESSION_BUS_ADDRESS";

// Whether a session bus can be reached without anyone launching one: DBUS_SESSION_BUS_ADDRESS,
// or the user's bus socket in XDG_RUNTIME_DIR.
bool reachable();

class PrivateBus {
 public:
  // Runs dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it. Call before any thread starts:
  // it changes the environment. None (with the reason logged) when the daemon cannot start.
  static std::unique_ptr<PrivateBus> start(const std::function<void(std::string)>& log);
  ~PrivateBus();  // stop()
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Ends the daemon and whatever it started (its process group), waiting a moment for them.
  // Later calls do nothing.
  void stop();
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }  // the daemon's, which leads its group; -1 when unknown

 private:
  PrivateBus(pid_t pid, pid_t watcher, int life_fd, std::string address)
      : pid_(pid), watcher_(watcher), life_fd_(life_fd), address_(std::move(address)) {}
  pid_t pid_;
  pid_t watcher_;
  int life_fd_;  // the one writing end of the watcher's pipe
  std::string address_;
  bool stopped_ = false;
};

// A start on a display (DISPLAY set) where no session bus can be reached gets a private one;
// everywhere else nothing changes.
std::unique_ptr<PrivateBus> start_if_missing(const char* display, const std::function<void(std::string)>& log);

// The environment for a program that replaces this one (a restart): the current one without the
// private bus's address, which dies with this process.
std::vector<std::string> environment_without(const PrivateBus* bus);

}  // namespace orvix::app::session_bus
