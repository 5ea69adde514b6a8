// The private session bus and its watcher, as processes of their own: what they keep of the app.
#include "app/session_bus.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::app::session_bus {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

// What the process's descriptors lead to ("pipe:[...]", a path).
std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    out.push_back(fs::read_symlink(entry.path(), error).string());
  }
  return out;
}

// This process's child of that name.
pid_t child_named(const std::string& name) {
  for (const auto& process : orvix::testing::processes()) {
    if (process.name == name && process.parent == ::getpid()) return process.pid;
  }
  return -1;
}

// The watcher outlives the app by a moment and the bus runs for the whole session: neither keeps
// the app's files, sockets or streams open, the watcher nothing but the pipe it waits on.
TEST(PrivateBus, NeitherTheWatcherNorTheDaemonKeepsTheAppsDescriptors) {
  if (!base::find_executable("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is missing";
  TempDir dir;
  const fs::path kept = dir.path() / "kept-open";
  const fs::path closed_on_exec = dir.path() / "closed-on-exec";
  orvix::testing::write_text(kept, "");
  orvix::testing::write_text(closed_on_exec, "");
  const int kept_fd = ::open(kept.c_str(), O_RDONLY);
  const int cloexec_fd = ::open(closed_on_exec.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept_fd, 0);
  ASSERT_GE(cloexec_fd, 0);
  ScopedEnv address(kAddressEnv, std::nullopt);

  auto bus = PrivateBus::start(nullptr);
  ASSERT_NE(bus, nullptr);
  ASSERT_GT(bus->pid(), 0);
  const pid_t watcher = child_named("orvix-bus");
  ASSERT_GT(watcher, 0);
  // It lets go of the daemon's output once the daemon is started.
  std::vector<std::string> held;
  const auto only_its_pipe = [&] {
    held = descriptors_of(watcher);
    return held.size() == 1 && held.front().starts_with("pipe:");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!only_its_pipe() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(only_its_pipe()) << ::testing::PrintToString(held);
  for (const std::string& target : descriptors_of(bus->pid())) {
    EXPECT_NE(target, kept.string());
    EXPECT_NE(target, closed_on_exec.string());
  }

  bus->stop();
  EXPECT_NE(::kill(watcher, 0), 0) << "the watcher was not reaped";
  ::close(kept_fd);
  ::close(cloexec_fd);
}

}  // namespace
}  // namespace orvix::app::session_bus
