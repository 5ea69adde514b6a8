// What base::run_process adds to running a program: /bin/true through it against a bare
// fork, exec and waitpid. The wait sleeps on the child's process descriptor, so the overhead is
// the pipes and the bookkeeping, not a polling interval.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/process.h"

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace
