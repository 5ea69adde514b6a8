#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "support/test_support.h"

namespace orvix::base {
namespace {

using orvix::testing::TempDir;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(Files, AtomicWriteReplacesWholeFilePrivately) {
  // Whether or not it waits for the disk.
  for (const auto flush : {FlushToDisk::kYes, FlushToDisk::kNo}) {
    TempDir dir;
    const fs::path target = dir / "settings.json";
    orvix::testing::write_text(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, "new contents", 0600, flush).has_value());
    EXPECT_EQ(orvix::testing::read_text(target), "new contents");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(Files, FailedRenameLeavesTheTargetAndNoTemp) {
  TempDir dir;
  const fs::path target = dir / "blocked";
  fs::create_directories(target / "child");  // a non-empty directory cannot be renamed over
  auto result = write_file_atomic(target, "data");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("cannot replace"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, PrivateDirsAndAppends) {
  TempDir dir;
  ASSERT_TRUE(create_private_dirs(dir / "a/b/c").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);
  ASSERT_TRUE(append_file(dir / "log", "one\n").has_value());
  ASSERT_TRUE(append_file(dir / "log", "two\n").has_value());
  EXPECT_EQ(read_regular_file(dir / "log", 64).value(), "one\ntwo\n");
}

// A file read back is taken only as a regular file within its bound: whatever else stands at
// the name gives its reason at once, without a wait and without reading on and on.
TEST(Files, AFileReadBackIsARegularFileWithinItsBound) {
  using Kind = ReadFailure::Kind;
  struct Case {
    const char* what;
    std::function<void(const fs::path& path, const fs::path& dir)> plant;
    size_t bound;
    // Read: what it holds (none: whatever it holds within the bound). Refused: why.
    std::optional<std::string> holds;
    std::optional<std::pair<Kind, std::string>> refused;
  };
  const auto fifo = [](const fs::path& path, const fs::path&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  const auto sized = [](size_t size) {
    return [size](const fs::path& path, const fs::path&) {
      orvix::testing::write_text(path, "");
      fs::resize_file(path, size);
    };
  };
  const auto refused = [](Kind kind, std::string text) { return std::optional(std::pair(kind, std::move(text))); };
  const std::optional<std::string> anything;
  const std::optional<std::pair<Kind, std::string>> read;  // not refused
  const std::string missing = "No such file or directory (os error 2)";
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& path, const fs::path&) { orvix::testing::write_text(path, "{}\n"); }, 16, "{}\n",
       read},
      {"an empty file", sized(0), 16, "", read},
      {"a file of exactly the bound", sized(16), 16, std::string(16, '\0'), read},
      {"a file one byte past the bound", sized(17), 16, anything, refused(Kind::kTooLarge, "larger than 16 bytes")},
      {"a sparse file far past the bound", sized(size_t{8} << 30), size_t{1} << 20, anything,
       refused(Kind::kTooLarge, "larger than 1 MiB")},
      {"a link to a file",
       [](const fs::path& path, const fs::path& dir) {
         orvix::testing::write_text(dir / "target", "linked");
         fs::create_symlink(dir / "target", path);
       },
       16, "linked", read},
      {"nothing", [](const fs::path&, const fs::path&) {}, 16, anything, refused(Kind::kMissing, missing)},
      {"a dangling link", [](const fs::path& path, const fs::path& dir) { fs::create_symlink(dir / "none", path); },
       16, anything, refused(Kind::kMissing, missing)},
      {"a folder", [](const fs::path& path, const fs::path&) { fs::create_directories(path); }, 16, anything,
       refused(Kind::kNotRegular, "Is a directory (os error 21)")},
      {"a named pipe", fifo, 16, anything, refused(Kind::kNotRegular, "a named pipe, not a regular file")},
      {"a link to a named pipe",
       [&](const fs::path& path, const fs::path& dir) {
         fifo(dir / "pipe", dir);
         fs::create_symlink(dir / "pipe", path);
       },
       16, anything, refused(Kind::kNotRegular, "a named pipe, not a regular file")},
      {"a link to /dev/zero", [](const fs::path& path, const fs::path&) { fs::create_symlink("/dev/zero", path); },
       16, anything, refused(Kind::kNotRegular, "a character device, not a regular file")},
      // The system's own files tell no size: read up to the bound all the same.
      {"a file of /proc", [](const fs::path& path, const fs::path&) { fs::create_symlink("/proc/self/stat", path); },
       4096, anything, read},
      {"a file of /proc past the bound",
       [](const fs::path& path, const fs::path&) { fs::create_symlink("/proc/self/stat", path); }, 8, anything,
       refused(Kind::kTooLarge, "larger than 8 bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "read-back.json";
    c.plant(path, dir.path());
    if (HasFatalFailure()) return;
    auto got = read_regular_file(path, c.bound);
    if (!c.refused) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_LE(got->size(), c.bound);
      if (c.holds) {
        EXPECT_EQ(*got, *c.holds);
      }
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.refused->first);
    EXPECT_EQ(got.error().text(), c.refused->second);
    if (c.refused->first != Kind::kMissing) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "left where it is";
    }
  }
}

TEST(Files, ByteBoundsAreSaidInTheirLargestWholeUnit) {
  EXPECT_EQ(byte_bound_text(1000), "1000 bytes");
  EXPECT_EQ(byte_bound_text(64 * 1024), "64 KiB");
  EXPECT_EQ(byte_bound_text(size_t{16} << 20), "16 MiB");
  EXPECT_EQ(byte_bound_text((size_t{1} << 20) + 1), "1048577 bytes");
  EXPECT_EQ(byte_bound_text(size_t{4} << 30), "4 GiB");
}

TEST(Process, CapturesStreamsAndExitStatusWithoutAShell) {
  auto result = run_process({.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->stdout_text, "out\n");
  EXPECT_EQ(result->stderr_text, "err\n");
  EXPECT_EQ(result->status_text(), "exit status: 3");
  // Arguments reach the program verbatim: nothing is expanded.
  auto echo = run_process({.argv = {"echo", "$HOME", "*", "a;b"}});
  EXPECT_EQ(echo->stdout_text, "$HOME * a;b\n");
}

TEST(Process, MissingProgramIsASpawnError) {
  auto result = run_process({.argv = {"orvix-no-such-program"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "No such file or directory (os error 2)");
}

TEST(Process, FeedsStdinEnvironmentAndWorkingDirectory) {
  TempDir dir;
  auto result = run_process({.argv = {"sh", "-c", "cat; printf ' %s %s' \"$ORVIX_X\" \"$(pwd)\""},
                             .cwd = dir.path(),
                             .env = {{"ORVIX_X", "set"}},
                             .stdin_data = std::string(200000, 'a')});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_text, std::string(200000, 'a') + " set " + fs::canonical(dir.path()).string());
}

TEST(Process, TimeoutKillsTheWholeGroupAndReaps) {
  const auto start = std::chrono::steady_clock::now();
  // The shell's child `sleep` keeps the pipe open: only a group kill ends the wait.
  auto result = run_process({.argv = {"sh", "-c", "sleep 30; echo never"}, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->success());
  EXPECT_EQ(result->signal, 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Process, CancelFlagStopsAChild) {
  // Captured or discarded output: either kind of run notices the flag.
  for (StreamMode mode : {StreamMode::kCapture, StreamMode::kDiscard}) {
    auto cancel = std::make_shared<CancelFlag>();
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel->set();
    });
    ProcessSpec command{.argv = {"sleep", "30"}, .cancel = cancel};
    command.stdout_mode = mode;
    command.stderr_mode = mode;
    auto result = run_process(command);
    canceller.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->timed_out);
    EXPECT_FALSE(result->success());
  }
  // Set before the start: the child is stopped at once.
  auto early = std::make_shared<CancelFlag>();
  early->set();
  auto result = run_process({.argv = {"sleep", "30"}, .cancel = early});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->cancelled);
}

TEST(Process, WaitForEndsWithTheChildOrTheCancelFlag) {
  auto child = Child::spawn({.argv = {"sh", "-c", "exit 3"}});
  ASSERT_TRUE(child.has_value());
  auto status = (*child)->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 3);

  auto sleeper = Child::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_FALSE((*sleeper)->wait_for(std::chrono::milliseconds(20)).has_value());  // the time-out
  CancelFlag cancel;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.set();
  });
  EXPECT_FALSE((*sleeper)->wait_for(std::chrono::seconds(60), &cancel).has_value());
  canceller.join();
  EXPECT_TRUE((*sleeper)->running());
  EXPECT_EQ((*sleeper)->kill_and_reap().signal, SIGKILL);
}

// A program that leaves a background job holding its output open: the run ends with the program,
// its output read, instead of waiting for the job (or for the time-out).
TEST(Process, ARunEndsWithTheChildEvenWhenAGrandchildHoldsItsOutput) {
  auto result = run_process({.argv = {"sh", "-c", "echo started; sleep 60 & echo $!"},
                             .timeout = std::chrono::seconds(30)});
  ASSERT_TRUE(result.has_value());
  std::istringstream lines(result->stdout_text);
  std::string first, job;
  std::getline(lines, first);
  std::getline(lines, job);
  if (!job.empty()) ::kill(std::stoi(job), SIGKILL);
  EXPECT_EQ(first, "started");
  EXPECT_FALSE(result->timed_out);
  EXPECT_TRUE(result->success()) << result->status_text();
}

TEST(Process, ChildSeesOnlyStandardDescriptorsAndRedirectsToFiles) {
  TempDir dir;
  const int leaked = ::open("/dev/null", O_RDONLY);  // opened without close-on-exec on purpose
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo open || echo closed";
  auto result = run_process({.argv = {"sh", "-c", probe}});
  ::close(leaked);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_text, "closed\n");
  auto to_file = run_process({.argv = {"sh", "-c", "echo logged"}, .stdout_mode = StreamMode::kFile,
                              .stdout_file = dir / "out.log"});
  ASSERT_TRUE(to_file.has_value());
  EXPECT_EQ(orvix::testing::read_text(dir / "out.log"), "logged\n");
  EXPECT_EQ(mode_of(dir / "out.log"), 0600u);
}

// A NUL byte would cut the child's argument, variable or path short of what the caller checked:
// the command is refused before anything starts.
TEST(Process, ANulByteInAnArgumentTheEnvironmentOrAPathRefusesTheCommand) {
  using namespace std::string_literals;
  TempDir dir;
  const std::string marker = (dir / "ran").string();
  const std::vector<std::string> run_marker = {"sh", "-c", "echo ran > \"$0\"", marker};
  struct Case {
    std::string name;
    std::function<void(ProcessSpec&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"argument", [](ProcessSpec& c) { c.argv.push_back("a\0b"s); }, "Argument 4 holds a NUL byte."},
      {"program", [](ProcessSpec& c) { c.argv[0] = "/bin/sh\0x"s; }, "The program's name holds a NUL byte."},
      {"variable", [](ProcessSpec& c) { c.env.emplace_back("ORVIX_X", "v\0w"s); },
       "An environment variable holds a NUL byte."},
      {"variable name", [](ProcessSpec& c) { c.env.emplace_back("ORVIX\0X"s, std::nullopt); },
       "An environment variable holds a NUL byte."},
      {"working folder", [&](ProcessSpec& c) { c.cwd = dir.path().string() + "\0/x"s; },
       "The working folder's path holds a NUL byte."},
      {"output file",
       [&](ProcessSpec& c) {
         c.stdout_mode = StreamMode::kFile;
         c.stdout_file = (dir / "out").string() + "\0x"s;
       },
       "An output file's path holds a NUL byte."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec command{.argv = run_marker};
    c.change(command);
    auto result = run_process(command);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(result.error().code, EINVAL);
    auto child = Child::spawn(command);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().text(), c.error);
    EXPECT_FALSE(fs::exists(marker));
  }
  // The same command without the NUL runs.
  ASSERT_TRUE(run_process({.argv = run_marker}).has_value());
  EXPECT_TRUE(fs::exists(marker));
}

// Whatever this process blocks or ignores, a child starts with nothing blocked and every signal
// at its default: an ignored SIGINT or SIGTERM would make it deaf to a plain kill.
TEST(Process, AChildStartsWithNoBlockedSignalsAndDefaultDispositions) {
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  struct sigaction ignore {}, previous_int {}, previous_hup {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous_int);
  ::sigaction(SIGHUP, &ignore, &previous_hup);
  auto result = run_process({.argv = {"cat", "/proc/self/status"}});
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGHUP, &previous_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ASSERT_TRUE(result.has_value());
  const auto field = [&](const std::string& name) {
    const auto at = result->stdout_text.find("\n" + name + ":\t");
    if (at == std::string::npos) return std::string("missing");
    const auto start = at + name.size() + 3;
    return result->stdout_text.substr(start, result->stdout_text.find('\n', start) - start);
  };
  EXPECT_EQ(field("SigBlk"), "0000000000000000");
  EXPECT_EQ(field("SigIgn"), "0000000000000000");
}

// Whether the process runs: neither gone nor a zombie waiting to be reaped (whoever took it in
// may never reap it).
bool process_runs(pid_t pid) {
  const std::string stat = orvix::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Killed outright, the process that started a child takes the child with it: the child never
// outlives the app.
TEST(Process, AChildEndsWithTheProcessThatStartedItHoweverThatEnds) {
  orvix::testing::ForkedHelper starter([] {
    auto child = Child::spawn({.argv = {"sleep", "60"}});
    if (!child) return std::string("-1");
    // Kept for as long as the starter lives: its end would end the child.
    return std::to_string(child->release()->pid());
  });
  ASSERT_GT(starter.pid(), 0);
  const pid_t child = static_cast<pid_t>(std::atoi(starter.answer().c_str()));
  ASSERT_GT(child, 0) << starter.answer();
  EXPECT_TRUE(process_runs(child));
  starter.end(SIGKILL);
  EXPECT_TRUE(eventually([&] { return !process_runs(child); }, std::chrono::seconds(30)));
  ::kill(child, SIGKILL);
}

// The end of the thread that asked for a child is not the end of the child: a persistent worker
// started from a short-lived thread goes on.
TEST(Process, AChildStartedFromAThreadThatHasEndedKeepsRunning) {
  std::unique_ptr<Child> child;
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    auto spawned = Child::spawn({.argv = {"sleep", "60"}});
    if (spawned) child = std::move(*spawned);
  }).join();
  ASSERT_TRUE(child);
  // Gone from the task list once the system has dealt with its end, children included.
  const std::string task = "/proc/self/task/" + std::to_string(thread_id);
  ASSERT_TRUE(eventually([&] { return !fs::exists(task); }, std::chrono::seconds(30)));
  EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(500)).has_value()) << child->try_wait()->status_text();
}

TEST(Process, InteractiveChildAndSigpipeIsHarmless) {
  ProcessSpec command{.argv = {"head", "-n", "1"}, .pipe_stdin = true};
  command.stdout_mode = StreamMode::kPipe;
  auto child = Child::spawn(command);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE((*child)->write_stdin("first\n"));
  auto status = (*child)->wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0);
  // Writing to a pipe whose reader has gone fails instead of killing the process.
  EXPECT_FALSE((*child)->write_stdin(std::string(1 << 20, 'x')));
}

}  // namespace
}  // namespace orvix::base
