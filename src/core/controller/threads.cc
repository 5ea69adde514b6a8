#include "core/controller/threads.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvix::core::controller {

using Clock = std::chrono::steady_clock;

struct DeadlineTimer::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> deadline;
  std::function<void()> action;
  bool running = false;
  bool stopped = false;
};

DeadlineTimer::DeadlineTimer() : shared_(std::make_shared<Shared>()) {}

DeadlineTimer::~DeadlineTimer() {
  {
    std::lock_guard hold(shared_->mutex);
    shared_->stopped = true;
    shared_->action = nullptr;
    shared_->deadline.reset();
  }
  shared_->changed.notify_all();
}

void DeadlineTimer::arm(Clock::duration delay, std::function<void()> action) {
  bool start = false;
  {
    std::lock_guard hold(shared_->mutex);
    shared_->deadline = Clock::now() + delay;
    shared_->action = std::move(action);
    start = !std::exchange(shared_->running, true);
  }
  if (start) {
    try {
      spawn_detached([shared = shared_] { run(shared); });
    } catch (...) {
      std::lock_guard hold(shared_->mutex);
      shared_->running = false;
      throw;
    }
  } else {
    shared_->changed.notify_all();
  }
}

void DeadlineTimer::disarm() {
  {
    std::lock_guard hold(shared_->mutex);
    if (!shared_->deadline) return;
    shared_->deadline.reset();
    shared_->action = nullptr;
  }
  shared_->changed.notify_all();
}

void DeadlineTimer::run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  while (!shared->stopped) {
    if (!shared->deadline) {
      shared->changed.wait(lock);
      continue;
    }
    if (Clock::now() < *shared->deadline) {
      shared->changed.wait_until(lock, *shared->deadline);
      continue;  // woken early, re-armed or disarmed: look again
    }
    std::function<void()> action = std::move(shared->action);
    shared->action = nullptr;
    shared->deadline.reset();
    lock.unlock();
    try {
      if (action) action();
    } catch (...) {
    }
    action = nullptr;  // what it holds goes before the timer's lock is taken again
    lock.lock();
  }
}

}  // namespace orvix::core::controller
