// What base::run_process adds to running a program: /bin/true through it against a bare
// fork, exec and waitpid. The wait sleeps on the child's process descriptor, so the overhead is
// the pipes and the bookkeeping, not a polling interval. And the same in a process the size of
// the app (tens of MB touched, a dozen threads), where a fork pays for copying its page tables.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/process.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration bare_spawn_run() {
  const auto started = Clock::now();
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, ::environ) != 0) return Clock::duration::zero();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Clock::now() - started;
}

Clock::duration bare_run() {
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv("/bin/true", argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return Clock::now() - started;
}

void BM_RunProcessTrue(benchmark::State& state) {
  const bool capture = state.range(0) != 0;
  double bare_ms = 0;
  for (auto _ : state) {
    bare_ms += std::chrono::duration<double, std::milli>(bare_run()).count();
    orvix::base::ProcessSpec command;
    command.argv = {"/bin/true"};
    command.stdout_mode = capture ? orvix::base::StreamMode::kCapture : orvix::base::StreamMode::kDiscard;
    command.stderr_mode = command.stdout_mode;
    command.timeout = std::chrono::seconds(10);
    const auto started = Clock::now();
    auto result = orvix::base::run_process(command);
    const auto took = Clock::now() - started;
    if (!result || !result->success()) {
      state.SkipWithError("/bin/true failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_fork_exec_wait_ms"] = bare_ms / runs;
  state.SetLabel(capture ? "captured output; goal: within ~1 ms of the bare run (was up to +13 ms)"
                         : "discarded output; goal: within ~1 ms of the bare run (was up to +13 ms)");
}
BENCHMARK(BM_RunProcessTrue)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// While it lives, the process holds `megabytes` of touched memory and `threads` idle threads.
class AppShapedProcess {
 public:
  AppShapedProcess(size_t megabytes, int threads) : memory_(megabytes << 20) {
    std::memset(memory_.data(), 1, memory_.size());
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    }
  }
  ~AppShapedProcess() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::vector<char> memory_;
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// /bin/true through run_process in a process shaped like the app (30 MB, 12 threads), against a
// bare fork and a bare posix_spawn in the same process, in turn.
void BM_RunProcessInAnAppSizedProcess(benchmark::State& state) {
  AppShapedProcess shape(30, 11);
  double fork_ms = 0;
  double spawn_ms = 0;
  for (auto _ : state) {
    fork_ms += std::chrono::duration<double, std::milli>(bare_run()).count();
    spawn_ms += std::chrono::duration<double, std::milli>(bare_spawn_run()).count();
    orvix::base::ProcessSpec command;
    command.argv = {"/bin/true"};
    command.stdout_mode = orvix::base::StreamMode::kDiscard;
    command.stderr_mode = orvix::base::StreamMode::kDiscard;
    command.timeout = std::chrono::seconds(10);
    const auto started = Clock::now();
    auto result = orvix::base::run_process(command);
    const auto took = Clock::now() - started;
    if (!result || !result->success()) {
      state.SkipWithError("/bin/true failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["bare_fork_exec_wait_ms"] = fork_ms / runs;
  state.counters["bare_posix_spawn_wait_ms"] = spawn_ms / runs;
  state.SetLabel("30 MB touched, 12 threads; goal: near the bare posix_spawn, well under the fork (was ~8 ms)");
}
BENCHMARK(BM_RunProcessInAnAppSizedProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
