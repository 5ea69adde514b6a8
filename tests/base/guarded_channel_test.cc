#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

TEST(Guarded, OnlyTheFirstPoisoningIsReportedWithItsCause) {
  Guarded<int> value(0);
  std::vector<std::string> reports;
  const auto report = [&](const std::string& cause) { reports.push_back(cause); };
  const auto fail_inside = [&](auto failure) {
    return [&value, failure] {
      auto guard = value.lock_ignoring_poison();
      *guard += 1;
      throw failure;
    };
  };

  // A body that succeeds or fails outside the lock reports nothing.
  EXPECT_EQ(report_first_poisoning(value, report, [&] { return **value.lock() + 41; }), 41);
  EXPECT_THROW(report_first_poisoning(value, report, [] { throw std::runtime_error("outside"); }), std::runtime_error);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(value.claim_poison_report()) << "nothing to claim while not poisoned";

  EXPECT_THROW(report_first_poisoning(value, report, fail_inside(std::runtime_error("disk full"))), std::runtime_error);
  EXPECT_THROW(report_first_poisoning(value, report, fail_inside(std::logic_error("second"))), std::logic_error);
  EXPECT_EQ(reports, (std::vector<std::string>{"disk full"}));
  EXPECT_FALSE(value.claim_poison_report());

  Guarded<int> other(0);
  std::vector<std::string> other_reports;
  EXPECT_ANY_THROW(report_first_poisoning(
      other, [&](const std::string& cause) { other_reports.push_back(cause); },
      [&] {
        auto guard = other.lock_ignoring_poison();
        throw 7;
      }));
  EXPECT_EQ(other_reports, (std::vector<std::string>{"an exception of unknown type"}));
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
