// Shared helpers for the test programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::testing {

// A fresh folder under the system temp dir, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the object's lifetime. Test programs
// run one test per process under ctest, so changes never leak into another test.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A forked copy of this test process that runs `body`, hands its answer back and then runs
// `afterwards` (serving a socket, say) or waits, until it is ended. It never outlives the test: the
// object kills and reaps it however the test ends, and the system kills it if the test process
// dies first.
class ForkedHelper {
 public:
  explicit ForkedHelper(const std::function<std::string()>& body, const std::function<void()>& afterwards = {});
  ~ForkedHelper();
  ForkedHelper(const ForkedHelper&) = delete;
  ForkedHelper& operator=(const ForkedHelper&) = delete;

  pid_t pid() const { return pid_; }
  // What `body` returned; empty when the fork failed or the child died before it answered.
  const std::string& answer() const { return answer_; }
  // Sends the signal and waits for the end (once: later calls, and the destructor, do nothing).
  void end(int signal_number = SIGKILL);

 private:
  pid_t pid_ = -1;
  std::string answer_;
};

// A missing or unreadable file reads as "".
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
std::filesystem::path fixtures_dir();
std::filesystem::path source_dir();

// Whether `condition` holds by `limit`, asked `every` so often until then: a test waits for a
// state so, never for a fixed time.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

// How many times `what` occurs in `text`, overlapping ones included.
size_t occurrences(std::string_view text, std::string_view what);

// A process as its /proc/PID/stat shows it.
struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;
  std::string name;
};
// Every process but this one, now; one that ends while it is read is left out.
std::vector<ProcessEntry> processes();
// Those whose environment holds name=value: what a child started with that variable ran.
std::vector<ProcessEntry> processes_with_env(std::string_view name, std::string_view value);
// Those whose command line holds `text`.
std::vector<ProcessEntry> processes_with_command_line(std::string_view text);

}  // namespace orvix::testing
