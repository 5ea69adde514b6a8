#include "support/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "orvix-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ForkedHelper::ForkedHelper(const std::function<std::string()>& body, const std::function<void()>& afterwards) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return;
  // Whatever is still buffered would otherwise be written twice.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(answer[0]);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    std::string text;
    try {
      text = body();
    } catch (...) {
      ::_exit(1);
    }
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(answer[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::close(answer[1]);
    try {
      if (afterwards) afterwards();
    } catch (...) {
      ::_exit(1);
    }
    while (true) ::pause();
  }
  ::close(answer[1]);
  if (pid_ > 0) {
    // Until the child closes its end: its answer is whole, or it died.
    char buffer[256];
    ssize_t got;
    while ((got = ::read(answer[0], buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      answer_.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(answer[0]);
}

ForkedHelper::~ForkedHelper() { end(); }

void ForkedHelper::end(int signal_number) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal_number);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

fs::path fixtures_dir() { return ORVIX_FIXTURES_DIR; }
fs::path source_dir() { return ORVIX_SOURCE_DIR; }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

namespace {

// The processes whose /proc folder `wanted` accepts.
std::vector<ProcessEntry> processes_where(const std::function<bool(const fs::path&)>& wanted) {
  std::vector<ProcessEntry> out;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    if (!wanted(entry.path())) continue;
    // "pid (name) state ppid pgrp ...": the name may hold blanks and brackets, the last ")" ends it.
    const std::string stat = read_text(entry.path() / "stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::stol(pid));
    process.name = stat.substr(open + 1, close - open - 1);
    int parent = 0;
    int group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &process.state, &parent, &group) != 3) continue;
    process.parent = parent;
    process.group = group;
    out.push_back(std::move(process));
  }
  return out;
}

}  // namespace

std::vector<ProcessEntry> processes() {
  return processes_where([](const fs::path&) { return true; });
}

std::vector<ProcessEntry> processes_with_env(std::string_view name, std::string_view value) {
  const std::string wanted = std::string(name) + "=" + std::string(value);
  return processes_where([&](const fs::path& dir) {
    const std::string environment = read_text(dir / "environ");
    for (size_t at = 0; at < environment.size();) {
      const size_t end = std::min(environment.find('\0', at), environment.size());
      if (std::string_view(environment).substr(at, end - at) == wanted) return true;
      at = end + 1;
    }
    return false;
  });
}

std::vector<ProcessEntry> processes_with_command_line(std::string_view text) {
  return processes_where([&](const fs::path& dir) { return read_text(dir / "cmdline").find(text) != std::string::npos; });
}

}  // namespace orvix::testing
