// The GTK test window (tests/fixtures/test_window) as a child process: started on the current
// DISPLAY, waited for until it is mapped, and read back through the file where it keeps its
// entry's text. The same for two other receivers of typed text: a plain Xlib window that reads
// its keys late (tests/fixtures/late_reader) and xterm running a program that keeps what the
// terminal sends it (tests/fixtures/tty_recorder).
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
#if defined(ORVIX_LATE_READER_BIN)
inline constexpr const char* kLateReaderBin = ORVIX_LATE_READER_BIN;
#else
inline constexpr const char* kLateReaderBin = "";
#endif
#if defined(ORVIX_TTY_RECORDER_BIN)
inline constexpr const char* kTtyRecorderBin = ORVIX_TTY_RECORDER_BIN;
#else
inline constexpr const char* kTtyRecorderBin = "";
#endif

class TestWindow {
 public:
  enum class Kind { entry, button };

  TestWindow(const std::filesystem::path& root, Kind kind, const std::string& title)
      : output_(root / (title + ".text")) {
    base::ProcessSpec command;
    command.argv = {kTestWindowBin, kind == Kind::entry ? "entry" : "button", title, output_.string()};
    command.stderr_file = root / (title + ".err");
    // Without a session bus GTK's accessibility bridge would autolaunch one that outlives the test.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) command.env = {{"NO_AT_BRIDGE", "1"}};
    start_announcing(std::move(command));
  }

  // Whether the other receivers are built and installed.
  static bool have_late_reader() { return *kLateReaderBin != '\0'; }
  static bool have_terminal() { return *kTtyRecorderBin != '\0' && base::find_executable("xterm").has_value(); }

  // A window that looks at what came in only `late` after it came, then at all of it at once;
  // with `answers_pings`, it answers pings in turn with what came before them, as toolkits do.
  static std::unique_ptr<TestWindow> late_reader(const std::filesystem::path& root, const std::string& title,
                                                 std::chrono::milliseconds late, bool answers_pings = false) {
    auto window = std::unique_ptr<TestWindow>(new TestWindow(root / (title + ".text")));
    base::ProcessSpec command;
    command.argv = {kLateReaderBin, title, std::to_string(late.count()), window->output_.string()};
    if (answers_pings) command.argv.push_back("pings");
    command.stderr_file = root / (title + ".err");
    window->start_announcing(std::move(command));
    return window;
  }

  // xterm (UTF-8) with the recorder in it: its text is every byte the terminal sent, Return as CR.
  // Ready once the recorder runs, which xterm starts after making its window.
  static std::unique_ptr<TestWindow> terminal(const std::filesystem::path& root, const std::string& title) {
    auto window = std::unique_ptr<TestWindow>(new TestWindow(root / (title + ".text")));
    base::ProcessSpec command;
    command.argv = {"xterm", "-u8", "-title", title, "-e", kTtyRecorderBin, window->output_.string()};
    command.stdout_mode = base::StreamMode::kDiscard;
    command.stderr_mode = base::StreamMode::kFile;
    command.stderr_file = root / (title + ".err");
    auto child = base::Child::spawn(command);
    if (!child) return window;
    window->child_ = std::move(*child);
    std::error_code error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(window->output_, error) && std::chrono::steady_clock::now() < deadline &&
           window->child_->try_wait() == std::nullopt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    window->ready_ = std::filesystem::exists(window->output_, error);
    return window;
  }

  bool ready() const { return ready_; }
  int pid() const { return child_ ? child_->pid() : -1; }

  // The text now ("" before the first change).
  std::string text() const {
    std::error_code error;
    if (!std::filesystem::exists(output_, error)) return "";
    return read_text(output_);
  }

  // Waits until the text is `wanted`, at most `limit`, looking every `poll`; the text it has then.
  std::string wait_for_text(const std::string& wanted, std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                            std::chrono::microseconds poll = std::chrono::milliseconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string now = text();
    while (now != wanted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(poll);
      now = text();
    }
    return now;
  }

 private:
  explicit TestWindow(std::filesystem::path output) : output_(std::move(output)) {}

  // Starts the program and waits until it prints "ready".
  void start_announcing(base::ProcessSpec command) {
    command.stdout_mode = base::StreamMode::kPipe;
    command.stderr_mode = base::StreamMode::kFile;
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

  std::filesystem::path output_;
  std::unique_ptr<base::Child> child_;
  bool ready_ = false;
};

}  // namespace orvix::testing
