#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/guarded.h"
#include "base/thread_pool.h"

namespace orvix::base {
namespace {

TEST(Guarded, ExceptionInsideTheLockPoisonsIt) {
  Guarded<int> value(5);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 6;
    throw std::runtime_error("failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Lock poisoned");
  // The other policy takes the value anyway, as left by the failed holder.
  EXPECT_EQ(*value.lock_ignoring_poison(), 6);
}

TEST(Guarded, GuardCreatedDuringUnwindingOnlyPoisonsForItsOwnFailure) {
  Guarded<int> value(1);
  struct Cleanup {
    Guarded<int>& v;
    ~Cleanup() { *v.lock_ignoring_poison() += 1; }  // runs while an exception unwinds
  };
  try {
    Cleanup cleanup{value};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 2);
}

TEST(Channel, DeliversInOrderAcrossThreadsAndDrainsAfterClose) {
  Channel<int> channel;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) channel.send(i);
    channel.close();
  });
  int expected = 0;
  while (auto item = channel.recv()) EXPECT_EQ(*item, expected++);
  producer.join();
  EXPECT_EQ(expected, 100);
  EXPECT_FALSE(channel.send(1));
}

TEST(Channel, TimedReceiveTellsTimeoutFromClosed) {
  Channel<std::string> channel;
  auto nothing = channel.recv_timeout(std::chrono::milliseconds(10));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), RecvError::kTimeout);
  channel.send("a");
  channel.close();
  EXPECT_EQ(channel.recv_timeout(std::chrono::milliseconds(10)).value(), "a");
  EXPECT_EQ(channel.recv_timeout(std::chrono::milliseconds(10)).error(), RecvError::kClosed);
}

TEST(ThreadPool, BlockingJobsDoNotStarveEachOther) {
  ThreadPool pool;
  Channel<int> release;
  // The first job blocks until the second has run: a fixed single worker would deadlock.
  auto first = pool.submit([&] { return release.recv().value_or(-1); });
  auto second = pool.submit([&] {
    release.send(7);
    return 1;
  });
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(first.get(), 7);
}

TEST(ThreadPool, ExceptionReachesTheFutureAndTheWorkerSurvives) {
  ThreadPool pool({.max_threads = 1});
  auto failing = pool.submit([]() -> int { throw std::runtime_error("job failed"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  pool.spawn([] { throw 1; });
  EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
}

}  // namespace
}  // namespace orvix::base
