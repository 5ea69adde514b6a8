#include "base/thread_pool.h"

#include <thread>

namespace orvix::base {

ThreadPool::ThreadPool() : ThreadPool(Options{}) {}

ThreadPool::ThreadPool(Options options) : options_(options) {}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  all_done_.wait(hold, [&] { return threads_ == 0; });
}

void ThreadPool::spawn(std::function<void()> job) {
  std::lock_guard<std::mutex> hold(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= options_.max_threads) {
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_loop(); }).detach();
}

size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return threads_;
}

void ThreadPool::worker_loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_ready_.wait_for(hold, options_.idle_timeout,
                                       [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    try {
      job();
    } catch (...) {
      // A failing job must not take the worker (and the process) down with it.
    }
    hold.lock();
  }
  --threads_;
  if (threads_ == 0) all_done_.notify_all();
}

}  // namespace orvix::base
