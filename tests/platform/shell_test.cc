#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_shell.h"
#include "platform/shell.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

// Runs the shell's loop on a thread of its own, which then is the main thread.
class LoopThread {
 public:
  explicit LoopThread(HeadlessShell& shell) : shell_(shell) {
    thread_ = std::thread([this] { code_.set_value(shell_.run()); });
    EXPECT_TRUE(shell_.wait_until_running(5s));
  }
  ~LoopThread() {
    shell_.exit(0);
    thread_.join();
  }
  int wait_for_exit() { return result_.get(); }

 private:
  HeadlessShell& shell_;
  std::promise<int> code_;
  std::future<int> result_ = code_.get_future();
  std::thread thread_;
};

TEST(HeadlessShellTest, RunsPostedTasksInOrderOnTheLoopThreadUntilExit) {
  HeadlessShell shell;
  std::vector<int> order;
  std::thread::id loop_thread;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(shell.post([&, i] {
      order.push_back(i);
      loop_thread = std::this_thread::get_id();
      EXPECT_TRUE(shell.is_main_thread());
    }));
  }
  shell.post([&] { shell.exit(7); });

  int code = -1;
  std::thread runner([&] { code = shell.run(); });
  std::thread::id runner_id = runner.get_id();
  runner.join();

  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(loop_thread, runner_id);
  EXPECT_FALSE(shell.is_main_thread());
  EXPECT_TRUE(shell.has_ended());
}

TEST(HeadlessShellTest, TasksPostedFromManyThreadsAllRunAndKeepEachThreadsOrder) {
  HeadlessShell shell;
  std::mutex seen_mutex;
  std::vector<std::vector<int>> seen(4);
  {
    LoopThread loop(shell);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          ASSERT_TRUE(shell.post([&, t, i] {
            std::lock_guard<std::mutex> hold(seen_mutex);
            seen[t].push_back(i);
          }));
        }
      });
    }
    for (auto& poster : posters) poster.join();
  }  // exit(0) queues behind every task posted above
  for (const auto& per_thread : seen) {
    ASSERT_EQ(per_thread.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(per_thread[i], i);
  }
}

TEST(HeadlessShellTest, ExitLetsEarlierTasksRunAndRefusesLaterOnes) {
  HeadlessShell shell;
  bool before = false;
  ASSERT_TRUE(shell.post([&] { before = true; }));
  shell.exit(3);
  shell.exit(9);  // the first request wins
  EXPECT_FALSE(shell.post([] {}));
  EXPECT_EQ(shell.run(), 3);
  EXPECT_TRUE(before);
  EXPECT_EQ(shell.exit_code(), 3);
  EXPECT_FALSE(shell.post([] {}));
  EXPECT_EQ(shell.run(), 3);  // an ended loop stays ended
}

TEST(HeadlessShellTest, ATaskThatThrowsDoesNotEndTheLoop) {
  HeadlessShell shell;
  bool after = false;
  shell.post([] { throw std::runtime_error("boom"); });
  shell.post([&] { after = true; });
  shell.exit(0);
  EXPECT_EQ(shell.run(), 0);
  EXPECT_TRUE(after);
}

TEST(HeadlessShellTest, RestartIsRecordedAndEndsTheLoop) {
  HeadlessShell shell;
  shell.post([&] { shell.restart(); });
  EXPECT_FALSE(shell.restart_requested());
  EXPECT_EQ(shell.run(), 0);
  EXPECT_TRUE(shell.restart_requested());
}

TEST(HeadlessShellTest, RunPendingStepsTheLoopOnTheCallingThread) {
  HeadlessShell shell;
  int ran = 0;
  shell.post([&] { ++ran; });
  shell.post([&] { ++ran; });
  EXPECT_EQ(shell.pending_tasks(), 2u);
  EXPECT_EQ(shell.run_pending(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(shell.is_main_thread());
  EXPECT_FALSE(shell.has_ended());
  shell.exit(0);
  EXPECT_EQ(shell.run_pending(), 0u);
  EXPECT_TRUE(shell.has_ended());
}

TEST(RunOnMainThreadWithTimeoutTest, OnTheMainThreadTheQueryRunsInlineWithoutPosting) {
  HeadlessShell shell;  // the constructing thread is the main thread before run()
  auto answer = run_on_main_thread_with_timeout(shell, 0ms, [] { return 42; });
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(shell.pending_tasks(), 0u);

  // Also inside the running loop: nothing is posted, so the nested call cannot wait on itself.
  std::optional<std::string> nested;
  shell.post([&] {
    nested = run_on_main_thread_with_timeout(shell, 10ms, [] { return std::string("inline"); });
    shell.exit(0);
  });
  shell.run();
  EXPECT_EQ(nested, "inline");
}

TEST(RunOnMainThreadWithTimeoutTest, FromAnotherThreadTheQueryRunsOnTheLoopAndAnswers) {
  HeadlessShell shell;
  LoopThread loop(shell);
  std::thread::id asked_on;
  auto answer = run_on_main_thread_with_timeout(shell, 5s, [&] {
    asked_on = std::this_thread::get_id();
    return shell.is_main_thread();
  });
  EXPECT_EQ(answer, true);
  EXPECT_NE(asked_on, std::this_thread::get_id());
}

TEST(RunOnMainThreadWithTimeoutTest, ABusyLoopGivesNoneAfterTheTimeoutAndTheLateQueryStillRuns) {
  HeadlessShell shell;
  LoopThread loop(shell);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  shell.post([released] { released.wait(); });  // keeps the main thread busy

  std::promise<void> late_ran;
  auto answer = run_on_main_thread_with_timeout(shell, 50ms, [&] {
    late_ran.set_value();
    return 1;
  });
  EXPECT_EQ(answer, std::nullopt);

  release.set_value();
  EXPECT_EQ(late_ran.get_future().wait_for(5s), std::future_status::ready);
}

TEST(RunOnMainThreadWithTimeoutTest, AnEndedLoopGivesNoneAtOnce) {
  HeadlessShell shell;
  std::thread runner([&] { shell.run(); });
  ASSERT_TRUE(shell.wait_until_running(5s));
  shell.exit(0);
  runner.join();

  auto started = std::chrono::steady_clock::now();
  auto answer = run_on_main_thread_with_timeout(shell, 10s, [] { return 1; });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Thread ids are given again once a thread has ended: a new thread that got the ended loop
// thread's id is no main thread, and its query is not run in its place.
TEST(RunOnMainThreadWithTimeoutTest, ANewThreadWithTheEndedLoopThreadsIdIsNoMainThread) {
  HeadlessShell shell;
  std::thread::id loop_id;
  std::thread runner([&] {
    loop_id = std::this_thread::get_id();
    shell.run();
  });
  ASSERT_TRUE(shell.wait_until_running(5s));
  shell.exit(0);
  runner.join();

  bool reused = false;
  for (int i = 0; i < 200 && !reused; ++i) {
    std::thread([&] {
      if (std::this_thread::get_id() != loop_id) return;
      reused = true;
      EXPECT_FALSE(shell.is_main_thread());
      bool ran = false;
      EXPECT_EQ(run_on_main_thread_with_timeout(shell, 10s, [&] {
                  ran = true;
                  return 1;
                }),
                std::nullopt);
      EXPECT_FALSE(ran);
    }).join();
  }
  if (!reused) GTEST_SKIP() << "no new thread was given the ended loop thread's id";
}

TEST(RunOnMainThreadWithTimeoutTest, AQueryThatThrowsGivesNoneWithoutWaitingOutTheTimeout) {
  HeadlessShell shell;
  LoopThread loop(shell);
  auto started = std::chrono::steady_clock::now();
  auto answer = run_on_main_thread_with_timeout(shell, 10s, []() -> int {
    throw std::runtime_error("no answer");
  });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RunOnMainThreadWithTimeoutTest, TasksDroppedWithTheShellEndTheWait) {
  auto shell = std::make_unique<HeadlessShell>();
  std::promise<std::optional<int>> answer;
  std::thread asker([&] {
    answer.set_value(run_on_main_thread_with_timeout(*shell, 10s, [] { return 5; }));
  });
  // The loop never runs; destroying the shell drops the queued query.
  while (shell->pending_tasks() == 0) std::this_thread::sleep_for(1ms);
  shell.reset();
  asker.join();
  EXPECT_EQ(answer.get_future().get(), std::nullopt);
}

TEST(HeadlessShellTest, BlockingPoolRunsJobsOffTheMainThread) {
  HeadlessShell shell;
  auto on_main = shell.blocking_pool().submit([&] { return shell.is_main_thread(); });
  EXPECT_FALSE(on_main.get());
}

struct CoreThing {
  int value = 0;
};
struct OtherThing {
  std::string name;
};

TEST(ManagedStateTest, KeepsOneValuePerTypeAndDropsASecondOne) {
  HeadlessShell shell;
  Shell& handle = shell;
  EXPECT_EQ(handle.state<CoreThing>(), nullptr);

  auto first = std::make_shared<CoreThing>(CoreThing{1});
  EXPECT_TRUE(handle.manage(first));
  EXPECT_FALSE(handle.manage(std::make_shared<CoreThing>(CoreThing{2})));
  EXPECT_TRUE(handle.manage(std::make_shared<OtherThing>(OtherThing{"other"})));

  ASSERT_NE(handle.state<CoreThing>(), nullptr);
  EXPECT_EQ(handle.state<CoreThing>().get(), first.get());
  EXPECT_EQ(handle.state<CoreThing>()->value, 1);
  EXPECT_EQ(handle.state<OtherThing>()->name, "other");
}

TEST(ManagedStateTest, IsReachableFromAnyThread) {
  HeadlessShell shell;
  shell.manage(std::make_shared<CoreThing>(CoreThing{11}));
  auto seen = shell.blocking_pool().submit([&] { return shell.state<CoreThing>()->value; });
  EXPECT_EQ(seen.get(), 11);
}

}  // namespace
}  // namespace orvix::platform
