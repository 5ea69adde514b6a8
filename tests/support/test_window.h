// The GTK test window (tests/fixtures/test_window) as a child process: started on the current
// DISPLAY, waited for until it is mapped, and read back through the file where it keeps its
// entry's text.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::testing {

#if defined(ORVIX_TEST_WINDOW_BIN)
inline constexpr bool kHaveTestWindow = true;
inline constexpr const char* kTestWindowBin = ORVIX_TEST_WINDOW_BIN;
#else
inline constexpr bool kHaveTestWindow = false;
inline constexpr const char* kTestWindowBin = "";
#endif

class TestWindow {
 public:
  enum class Kind { entry, button };

  TestWindow(const std::filesystem::path& root, Kind kind, const std::string& title)
      : output_(root / (title + ".text")) {
    base::ProcessSpec command;
    command.argv = {kTestWindowBin, kind == Kind::entry ? "entry" : "button", title, output_.string()};
    command.stdout_mode = base::StreamMode::kPipe;
    command.stderr_mode = base::StreamMode::kFile;
    command.stderr_file = root / (title + ".err");
    // Without a session bus GTK's accessibility bridge would autolaunch one that outlives the test.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) command.env = {{"NO_AT_BRIDGE", "1"}};
    auto child = base::Child::spawn(command);
    if (!child) return;
    child_ = std::move(*child);
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t got = ::read(child_->stdout_fd(), buffer, sizeof buffer);
      if (got <= 0) break;
      seen.append(buffer, static_cast<size_t>(got));
    }
    ready_ = seen.find("ready\n") != std::string::npos;
  }

  bool ready() const { return ready_; }
  int pid() const { return child_ ? child_->pid() : -1; }

  // The entry's text now ("" before the first change).
  std::string text() const {
    std::error_code error;
    if (!std::filesystem::exists(output_, error)) return "";
    return read_text(output_);
  }

  // Waits until the entry holds `wanted`, at most `limit`; the text it has then.
  std::string wait_for_text(const std::string& wanted,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string now = text();
    while (now != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = text();
    }
    return now;
  }

 private:
  std::filesystem::path output_;
  std::unique_ptr<base::Child> child_;
  bool ready_ = false;
};

}  // namespace orvix::testing
