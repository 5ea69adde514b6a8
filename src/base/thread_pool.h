// A pool for blocking jobs (downloads, child processes, sign-in calls): it grows when every
// worker is busy, so one long job never starves another, and idle workers retire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace orvix::base {

class ThreadPool {
 public:
  struct Options {
    size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{10000};
  };

  ThreadPool();
  explicit ThreadPool(Options options);
  ~ThreadPool();  // Waits for queued and running jobs.
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the job on a worker. An exception that escapes the job is caught and dropped there.
  void spawn(std::function<void()> job);

  // Runs the job and hands its result (or its exception) back through a future.
  template <typename F>
  auto submit(F job) -> std::future<decltype(job())> {
    using R = decltype(job());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto result = task->get_future();
    spawn([task] { (*task)(); });
    return result;
  }

  size_t thread_count() const;

 private:
  void worker_loop();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace orvix::base
