// Child processes run from an argument vector (never a shell), with close-on-exec descriptors,
// captured or redirected streams, a time-out and cancellation that kill and reap. Every child
// ends when this process ends, however it ends (a parent-death SIGKILL); what it started itself
// is its own affair.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvix::base {

// Why a program could not be started; `text()` reads like "No such file or directory (os error 2)",
// or is the message when there is one (a command refused before anything was started).
struct SpawnError {
  int code = 0;
  std::string message = {};
  std::string text() const;
};

enum class StreamMode { kCapture, kDiscard, kFile, kInherit, kPipe };

// A cancellation that waits on child processes notice at once: set() marks it and wakes every
// wait that watches it (through an event descriptor, so that no wait has to poll for it).
class CancelFlag {
 public:
  CancelFlag();
  ~CancelFlag();
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  void set();
  bool is_set() const { return set_.load(); }
  // Readable once set; -1 when no event descriptor could be made (waits then look every few ms).
  int wait_fd() const { return fd_; }

 private:
  std::atomic<bool> set_{false};
  int fd_ = -1;
};

// Child::spawn and run_process refuse a command whose arguments, environment changes or paths
// hold a NUL byte, since the child would see them cut short there.
struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up on PATH
  std::optional<std::filesystem::path> cwd;
  // Changes on top of the current environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clear_env = false;
  std::optional<std::string> stdin_data;  // run_process feeds it through a pipe, then closes it
  bool pipe_stdin = false;                // Child::spawn: keep a pipe to the child's stdin open
  StreamMode stdout_mode = StreamMode::kCapture;
  StreamMode stderr_mode = StreamMode::kCapture;
  std::filesystem::path stdout_file;  // for kFile (truncated, 0600)
  std::filesystem::path stderr_file;
  std::optional<std::chrono::milliseconds> timeout;
  std::shared_ptr<CancelFlag> cancel;  // set to kill the child
  size_t max_capture_bytes = 64 * 1024 * 1024;
};

struct ProcessResult {
  std::optional<int> exit_code;  // empty when a signal ended the child
  std::optional<int> signal;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  bool cancelled = false;
  bool success() const { return exit_code && *exit_code == 0 && !timed_out && !cancelled; }
  // "exit status: 1" / "signal: 9 (SIGKILL)", as a status is shown in error texts.
  std::string status_text() const;
};

// Finds an executable by name on PATH (or checks a path containing '/').
std::optional<std::filesystem::path> find_executable(const std::string& name);

// A started child. The destructor kills and reaps it when it is still running.
class Child {
 public:
  static std::expected<std::unique_ptr<Child>, SpawnError> spawn(const ProcessSpec& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipes (stdin with pipe_stdin or stdin_data, the others with kCapture or
  // kPipe); -1 otherwise. Owned by this object.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  bool write_stdin(std::string_view bytes);
  // Writes every byte by `deadline`: a child that stops reading cannot hold the writer past it.
  // On failure the errno (ETIMEDOUT once the deadline has passed); the bytes already written stay
  // written.
  std::expected<void, int> write_stdin_until(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

  // Non-blocking: the exit status once the child has ended (and is reaped).
  std::optional<ProcessResult> try_wait();
  // Waits up to `timeout`, or until `cancel` is set; empty when still running. Sleeps in the
  // kernel on the child's process descriptor: the end of the child wakes it at once.
  std::optional<ProcessResult> wait_for(std::chrono::milliseconds timeout, const CancelFlag* cancel = nullptr);
  // SIGKILL to the child's process group, then reap.
  ProcessResult kill_and_reap();
  bool running();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int pidfd_ = -1;  // readable once the child has ended; -1 on kernels without pidfd_open
  std::optional<ProcessResult> status_;
  friend std::expected<ProcessResult, SpawnError> run_process(const ProcessSpec& command);
};

// Runs to the end (or the time-out / cancel) and returns the status with captured output.
// Without stdin_data the child reads /dev/null. kPipe is treated as kCapture here.
std::expected<ProcessResult, SpawnError> run_process(const ProcessSpec& command);

// Ignores SIGPIPE process-wide (once): a child that exits early must not kill us when we write.
void ignore_sigpipe();

}  // namespace orvix::base
