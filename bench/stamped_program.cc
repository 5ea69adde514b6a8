// Stands in for a program and runs it, writing for the benchmark that started it when the program
// began and when it ended, in nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock's clock):
//   ORVIX_STAMPED_PROGRAM  the program, run with this one's arguments
//   ORVIX_STAMP_FILE       receives "BEGAN ENDED\n" once it has ended
// It exits as the program did.
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int, char** argv) {
  char* program = getenv("ORVIX_STAMPED_PROGRAM");
  const char* stamp_file = getenv("ORVIX_STAMP_FILE");
  if (program == nullptr || stamp_file == nullptr) return 127;
  const long long began = now_ns();
  argv[0] = program;
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const long long ended = now_ns();
  if (FILE* out = fopen(stamp_file, "w")) {
    fprintf(out, "%lld %lld\n", began, ended);
    fclose(out);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
