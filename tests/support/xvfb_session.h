// A private X desktop for a test: an Xvfb server on a display number it picks itself
// (-displayfd), optional RandR monitors on its screen, and a private session bus (dbus-launch)
// for the tray. Everything it starts is stopped by its pid when the object goes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"

namespace orvix::testing {

struct MonitorLayout {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

class XvfbSession {
 public:
  // Whether the programs it needs are installed.
  static bool available() {
    return base::find_executable("Xvfb") && base::find_executable("dbus-launch") && base::find_executable("xrandr");
  }

  XvfbSession(int width, int height, std::vector<MonitorLayout> monitors = {}, bool session_bus = true) {
    base::ProcessSpec xvfb;
    xvfb.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                 "-nolisten", "tcp", "+extension", "RANDR"};
    xvfb.stdout_mode = base::StreamMode::kPipe;
    xvfb.stderr_mode = base::StreamMode::kDiscard;
    auto started = base::Child::spawn(xvfb);
    if (!started) return;
    server_ = std::move(*started);
    std::string number;
    char c = 0;
    while (::read(server_->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    display_ = ":" + number;
    // The others first, without an output; then the primary one, which takes over the screen's
    // only output (and with it the place of the monitor the server made for it).
    for (bool primary : {false, true}) {
      for (const MonitorLayout& m : monitors) {
        if (m.primary != primary) continue;
        // Width/mm x height/mm + x + y; about 96 dots per inch.
        const std::string geometry = std::to_string(m.width) + "/" + std::to_string(m.width * 254 / 960) + "x" +
                                     std::to_string(m.height) + "/" + std::to_string(m.height * 254 / 960) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        (void)run({"xrandr", "--setmonitor", (primary ? "*" : "") + m.name, geometry, primary ? "screen" : "none"});
      }
    }
    if (session_bus) {
      auto bus = run({"dbus-launch", "--sh-syntax"});
      if (bus && bus->success()) {
        bus_address_ = value_of(bus->stdout_text, "DBUS_SESSION_BUS_ADDRESS='");
        const std::string pid = value_of(bus->stdout_text, "DBUS_SESSION_BUS_PID=");
        if (!pid.empty()) bus_pid_ = std::stoi(pid);
      }
    }
  }

  ~XvfbSession() {
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    if (server_) {
      ::kill(server_->pid(), SIGTERM);
      if (!server_->wait_for(std::chrono::seconds(5))) server_->kill_and_reap();
    }
  }
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

  // The environment changes a program on this desktop gets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> out{{"DISPLAY", display_},
                                                                         {"WAYLAND_DISPLAY", std::nullopt}};
    out.emplace_back("DBUS_SESSION_BUS_ADDRESS",
                     bus_address_.empty() ? std::optional<std::string>() : std::optional<std::string>(bus_address_));
    return out;
  }

  // Runs a tool on this desktop.
  std::expected<base::ProcessResult, base::SpawnError> run(std::vector<std::string> argv,
                                                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    base::ProcessSpec command;
    command.argv = std::move(argv);
    command.env = env();
    command.timeout = timeout;
    return base::run_process(command);
  }

 private:
  static std::string value_of(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return {};
    const size_t from = at + prefix.size();
    size_t end = text.find_first_of("';\n", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }

  std::unique_ptr<base::Child> server_;
  std::string display_;
  std::string bus_address_;
  int bus_pid_ = -1;
};

}  // namespace orvix::testing
