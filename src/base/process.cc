#include "base/process.h"

#include "base/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvix::base {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string SpawnError::text() const { return message.empty() ? os_error_text(code) : message; }

std::string ProcessResult::status_text() const {
  if (exit_code) return "exit status: " + std::to_string(*exit_code);
  if (signal) {
    const char* name = sigabbrev_np(*signal);
    return "signal: " + std::to_string(*signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "unknown status";
}

CancelFlag::CancelFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelFlag::~CancelFlag() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelFlag::set() {
  if (set_.exchange(true)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);  // stays readable: nothing ever reads it back
  }
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::optional<fs::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return fs::path(name);
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    fs::path candidate = fs::path(dir) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// poll() on `fds` until one is ready or `deadline` passes (none: no limit); EINTR counts as a
// wake-up. Returns poll's result (0 at the deadline).
int poll_until(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
  timespec limit{};
  timespec* wait = nullptr;
  if (deadline) {
    const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    limit.tv_sec = static_cast<time_t>(secs.count());
    limit.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count());
    wait = &limit;
  }
  const int ready = ::ppoll(fds, count, wait, nullptr);
  return ready < 0 && errno == EINTR ? 1 : ready;
}

// Without a cancel descriptor or a process descriptor a wait has nothing to sleep on: it looks
// again after this long.
constexpr auto kFallbackSlice = std::chrono::milliseconds(5);

ProcessResult status_from(int raw) {
  ProcessResult result;
  if (WIFEXITED(raw)) result.exit_code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  return result;
}

std::vector<std::string> build_environment(const ProcessSpec& command) {
  std::vector<std::string> out;
  if (!command.clear_env) {
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  }
  for (const auto& [key, value] : command.env) {
    const std::string prefix = key + "=";
    std::erase_if(out, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) out.push_back(prefix + *value);
  }
  return out;
}

}  // namespace

namespace {

// A NUL byte ends a C string: the child would get a shorter argument, variable or path than the
// one the caller checked. Such a command is refused whole.
std::optional<std::string> nul_refusal(const ProcessSpec& command) {
  const auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  for (size_t i = 0; i < command.argv.size(); ++i) {
    if (holds_nul(command.argv[i])) {
      return i == 0 ? std::string("The program's name holds a NUL byte.")
                    : "Argument " + std::to_string(i) + " holds a NUL byte.";
    }
  }
  for (const auto& [key, value] : command.env) {
    if (holds_nul(key) || (value && holds_nul(*value))) return "An environment variable holds a NUL byte.";
  }
  if (command.cwd && holds_nul(command.cwd->native())) return "The working folder's path holds a NUL byte.";
  if ((command.stdout_mode == StreamMode::kFile && holds_nul(command.stdout_file.native())) ||
      (command.stderr_mode == StreamMode::kFile && holds_nul(command.stderr_file.native()))) {
    return "An output file's path holds a NUL byte.";
  }
  return std::nullopt;
}

// What a child does between its fork and its exec, all prepared beforehand: it runs on this
// process's memory (vfork) with every signal blocked, so it makes system calls and nothing else.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int streams[3] = {-1, -1, -1};  // what becomes 0, 1 and 2; -1 keeps the one it inherits
  const char* cwd = nullptr;
  pid_t parent = -1;
  int report_fd = -1;  // close-on-exec: the exec's error goes here, an end without a word is success
  unsigned int fd_limit = 0;
};

[[noreturn]] void fail_in_child(const ExecPlan& plan, int error) {
  (void)!::write(plan.report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] __attribute__((noinline)) void exec_child(const ExecPlan& plan) {
  // Every disposition back to its default before any signal is let through: a handler of the app
  // must never run on the app's memory in here, and an ignored SIGPIPE or SIGINT would survive
  // the exec. glibc's two signals of its own (32, 33) refuse a change; the exec resets them.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) (void)::sigaction(signal_number, &fallback, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Its own group, so a kill reaches the grandchildren a script may start.
  if (::setpgid(0, 0) != 0) fail_in_child(plan, errno);
  // It ends with the app, however the app ends. The signal follows the thread that forked, which
  // is the long-lived spawning thread; an app that died before this line is no longer the parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  int streams[3] = {plan.streams[0], plan.streams[1], plan.streams[2]};
  // A source among 0-2 would be overwritten by an earlier dup2 of the three.
  for (int& source : streams) {
    if (source >= 0 && source < 3 && (source = ::fcntl(source, F_DUPFD_CLOEXEC, 3)) < 0) fail_in_child(plan, errno);
  }
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0 && ::dup2(streams[target], target) < 0) fail_in_child(plan, errno);
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) fail_in_child(plan, errno);
  // Nothing but the three standard streams goes through, whatever a library opened without
  // close-on-exec; the report pipe closes with the exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (unsigned int fd = 3; fd < plan.fd_limit; ++fd) {
      if (static_cast<int>(fd) != plan.report_fd) (void)::close(static_cast<int>(fd));
    }
  }
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan, errno);
}

// Starts the child of `plan` from the calling thread; its pid, or the errno of the failed start.
std::expected<pid_t, int> fork_and_exec(ExecPlan plan) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  plan.report_fd = report[1];
  plan.parent = ::getpid();
  // vfork, not fork: the child borrows this process's memory until its exec, so a start costs the
  // same in a large process with many threads as in a small one.
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan);
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got <= 0) return pid;
  // It never ran the program: it is ours to reap.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(error != 0 ? error : ECHILD);
}

// Every child is started from one thread that lives as long as the process: the parent-death
// signal follows the thread that forked, and the threads that ask for children (a transcription's,
// a warm-up's, a pool's) end while their children should run on. Signals stay blocked in it, so
// none reaches a child before its exec.
class Spawner {
 public:
  static std::expected<pid_t, int> start(const ExecPlan& plan) {
    Spawner* spawner = current();
    if (spawner == nullptr) return std::unexpected(EAGAIN);
    Job job{plan};
    {
      std::lock_guard hold(spawner->mutex_);
      spawner->jobs_.push_back(&job);
    }
    spawner->wake_.notify_one();
    job.done.acquire();
    return job.result;
  }

 private:
  struct Job {
    const ExecPlan& plan;
    std::expected<pid_t, int> result = std::unexpected(0);
    std::binary_semaphore done{0};
  };

  // The spawner of this process: a child made by a fork has none of its parent's threads.
  static Spawner* current() {
    // Never destroyed: the thread runs until the process ends, and a detached thread may start a
    // child while the process exits.
    static auto* mutex = new std::mutex;
    static Spawner* made = nullptr;
    std::lock_guard hold(*mutex);
    if (made != nullptr && made->owner_ == ::getpid()) return made;
    auto* fresh = new Spawner;
    sigset_t all, previous;
    sigfillset(&all);
    // The thread starts with this mask.
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      std::thread thread([fresh] { fresh->run(); });
      (void)::pthread_setname_np(thread.native_handle(), "orvix-spawner");
      thread.detach();
    } catch (const std::system_error&) {
      delete fresh;
      fresh = nullptr;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fresh != nullptr) made = fresh;
    return fresh;
  }

  [[noreturn]] void run() {
    while (true) {
      Job* job = nullptr;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [&] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job->result = fork_and_exec(job->plan);
      job->done.release();
    }
  }

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;
};

unsigned int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<unsigned int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}  // namespace

std::expected<std::unique_ptr<Child>, SpawnError> Child::spawn(const ProcessSpec& command) {
  ignore_sigpipe();
  if (command.argv.empty()) return std::unexpected(SpawnError{EINVAL});
  if (auto refused = nul_refusal(command)) return std::unexpected(SpawnError{EINVAL, std::move(*refused)});
  const auto program = find_executable(command.argv[0]);
  if (!program) {
    const bool has_slash = command.argv[0].find('/') != std::string::npos;
    return std::unexpected(SpawnError{has_slash && ::access(command.argv[0].c_str(), F_OK) == 0 ? EACCES : ENOENT});
  }
  std::vector<char*> argv;
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env_storage = build_environment(command);
  std::vector<char*> envp;
  for (const auto& e : env_storage) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string program_path = program->string();

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int out_file = -1, err_file = -1, null_fd = -1;
  const auto close_all = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(null_fd);
    close_fd(out_file);
    close_fd(err_file);
  };
  const auto fail = [&](int error) {
    close_all();
    return std::unexpected(SpawnError{error});
  };
  const bool pipe_stdin = command.stdin_data.has_value() || command.pipe_stdin;
  const auto wants_pipe = [](StreamMode m) { return m == StreamMode::kCapture || m == StreamMode::kPipe; };
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno);
  if (wants_pipe(command.stdout_mode) && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno);
  if (wants_pipe(command.stderr_mode) && ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno);
  null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(errno);
  if (command.stdout_mode == StreamMode::kFile) {
    out_file = ::open(command.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_file < 0) return fail(errno);
  }
  if (command.stderr_mode == StreamMode::kFile) {
    err_file = ::open(command.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_file < 0) return fail(errno);
  }

  const auto source_of = [&](StreamMode mode, int pipe_end, int file_fd) {
    switch (mode) {
      case StreamMode::kCapture:
      case StreamMode::kPipe: return pipe_end;
      case StreamMode::kFile: return file_fd;
      case StreamMode::kDiscard: return null_fd;
      case StreamMode::kInherit: return -1;
    }
    return -1;
  };
  ExecPlan plan;
  plan.program = program_path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.streams[0] = pipe_stdin ? in_pipe[0] : null_fd;
  plan.streams[1] = source_of(command.stdout_mode, out_pipe[1], out_file);
  plan.streams[2] = source_of(command.stderr_mode, err_pipe[1], err_file);
  if (command.cwd && !command.cwd->empty()) plan.cwd = command.cwd->c_str();
  plan.fd_limit = descriptor_limit();
  // A program or working folder the child could not use comes back as the error.
  const auto started = Spawner::start(plan);
  if (!started) return fail(started.error());
  const pid_t pid = *started;

  close_fd(null_fd);
  close_fd(out_file);
  close_fd(err_file);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  auto child = std::unique_ptr<Child>(new Child());
  child->pid_ = pid;
  // The child is not reaped before this, so the id still names it. Close-on-exec by itself.
  child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child->stdin_fd_ = in_pipe[1];
  child->stdout_fd_ = out_pipe[0];
  child->stderr_fd_ = err_pipe[0];
  return child;
}

Child::~Child() {
  if (!status_) kill_and_reap();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(pidfd_);
}

void Child::close_stdin() { close_fd(stdin_fd_); }

bool Child::write_stdin(std::string_view bytes) {
  if (stdin_fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{stdin_fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::expected<void, int> Child::write_stdin_until(std::string_view bytes, Clock::time_point deadline) {
  if (stdin_fd_ < 0) return std::unexpected(EBADF);
  const int flags = ::fcntl(stdin_fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(stdin_fd_, F_SETFL, flags | O_NONBLOCK);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(errno);
    if (Clock::now() >= deadline) return std::unexpected(ETIMEDOUT);
    pollfd p{stdin_fd_, POLLOUT, 0};
    (void)poll_until(&p, 1, deadline);
  }
  return {};
}

std::optional<ProcessResult> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = status_from(raw);
  } else if (r < 0 && errno == ECHILD) {
    status_ = ProcessResult{};
  }
  return status_;
}

bool Child::running() { return !try_wait().has_value(); }

std::optional<ProcessResult> Child::wait_for(std::chrono::milliseconds timeout, const CancelFlag* cancel) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (auto status = try_wait()) return status;
    if (cancel && cancel->is_set()) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    pollfd fds[2];
    nfds_t count = 0;
    if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    if (cancel && cancel->wait_fd() >= 0) fds[count++] = {cancel->wait_fd(), POLLIN, 0};
    const bool sleeps_on_both = pidfd_ >= 0 && (!cancel || cancel->wait_fd() >= 0);
    const auto until = sleeps_on_both ? deadline : std::min(deadline, Clock::now() + kFallbackSlice);
    if (poll_until(fds, count, until) < 0) std::this_thread::sleep_for(kFallbackSlice);
  }
}

ProcessResult Child::kill_and_reap() {
  if (status_) return *status_;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? status_from(raw) : ProcessResult{};
  return *status_;
}

std::expected<ProcessResult, SpawnError> run_process(const ProcessSpec& command) {
  ProcessSpec adjusted = command;
  if (adjusted.stdout_mode == StreamMode::kPipe) adjusted.stdout_mode = StreamMode::kCapture;
  if (adjusted.stderr_mode == StreamMode::kPipe) adjusted.stderr_mode = StreamMode::kCapture;
  auto spawned = Child::spawn(adjusted);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = **spawned;

  const std::string input = command.stdin_data.value_or("");
  size_t input_done = 0;
  if (child.stdin_fd_ >= 0) {
    ::fcntl(child.stdin_fd_, F_SETFL, ::fcntl(child.stdin_fd_, F_GETFL) | O_NONBLOCK);
    if (input.empty()) child.close_stdin();
  }
  std::string out, err;
  const auto deadline = command.timeout ? std::optional(Clock::now() + *command.timeout) : std::nullopt;
  bool timed_out = false, cancelled = false;
  std::optional<Clock::time_point> drain_until;

  const CancelFlag* cancel = command.cancel.get();
  const auto cancel_requested = [&] { return cancel && cancel->is_set(); };
  // Grandchildren outside the group could hold the pipes open after the child has gone: once it
  // has ended (or been killed), what is left is read briefly, then given up.
  const auto kDrain = std::chrono::milliseconds(300);
  while (child.stdout_fd_ >= 0 || child.stderr_fd_ >= 0 || child.stdin_fd_ >= 0) {
    if (!drain_until) {
      if (deadline && Clock::now() >= *deadline) timed_out = true;
      if (cancel_requested()) cancelled = true;
      if (timed_out || cancelled) {
        child.kill_and_reap();
        child.close_stdin();
        drain_until = Clock::now() + kDrain;
      } else if (child.status_) {
        child.close_stdin();
        drain_until = Clock::now() + kDrain;
      }
    } else if (Clock::now() >= *drain_until) {
      break;
    }
    pollfd fds[5];
    nfds_t count = 0;
    int stdout_index = -1, stderr_index = -1, stdin_index = -1;
    if (child.stdout_fd_ >= 0) { stdout_index = static_cast<int>(count); fds[count++] = {child.stdout_fd_, POLLIN, 0}; }
    if (child.stderr_fd_ >= 0) { stderr_index = static_cast<int>(count); fds[count++] = {child.stderr_fd_, POLLIN, 0}; }
    if (child.stdin_fd_ >= 0) { stdin_index = static_cast<int>(count); fds[count++] = {child.stdin_fd_, POLLOUT, 0}; }
    bool sleeps_on_all = true;
    if (!drain_until) {
      // The child's end and a cancel wake the same poll that reads the output.
      if (child.pidfd_ >= 0) {
        fds[count++] = {child.pidfd_, POLLIN, 0};
      } else {
        sleeps_on_all = false;
      }
      if (cancel) {
        if (cancel->wait_fd() >= 0) {
          fds[count++] = {cancel->wait_fd(), POLLIN, 0};
        } else {
          sleeps_on_all = false;
        }
      }
    }
    std::optional<Clock::time_point> until = drain_until ? drain_until : deadline;
    if (!sleeps_on_all) {
      const auto slice = Clock::now() + kFallbackSlice;
      until = until ? std::min(*until, slice) : slice;
    }
    const int ready = poll_until(fds, count, until);
    if (ready < 0) break;
    if (!drain_until) (void)child.try_wait();
    if (ready == 0) continue;
    char buffer[65536];
    const auto drain = [&](int index, int& fd, std::string& sink) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sink.size() < command.max_capture_bytes) {
          sink.append(buffer, std::min(static_cast<size_t>(n), command.max_capture_bytes - sink.size()));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    };
    drain(stdout_index, child.stdout_fd_, out);
    drain(stderr_index, child.stderr_fd_, err);
    if (stdin_index >= 0 && (fds[stdin_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(child.stdin_fd_, input.data() + input_done, input.size() - input_done);
      if (n > 0) input_done += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input_done >= input.size()) child.close_stdin();
    }
  }

  ProcessResult result;
  if (timed_out || cancelled) {
    result = child.kill_and_reap();
  } else {
    // The output is complete; the child may still be running.
    const auto left = deadline ? std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                                          std::chrono::milliseconds(0))
                               : std::chrono::milliseconds(std::chrono::hours(24 * 365 * 10));
    if (auto status = child.wait_for(left, cancel)) {
      result = *status;
    } else {
      (cancel_requested() ? cancelled : timed_out) = true;
      result = child.kill_and_reap();
    }
  }
  result.stdout_text = std::move(out);
  result.stderr_text = std::move(err);
  result.timed_out = timed_out;
  result.cancelled = cancelled;
  return result;
}

}  // namespace orvix::base
