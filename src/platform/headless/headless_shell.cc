#include "platform/headless/headless_shell.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

namespace orvix::platform {

namespace {

// A number no other thread of the process ever has: a thread's id may be given to a new thread
// once it has ended, and that one is no main thread.
uint64_t this_thread_serial() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t serial = next.fetch_add(1);
  return serial;
}

}  // namespace

HeadlessShell::HeadlessShell() : HeadlessShell(base::ThreadPool::Options{}) {}

HeadlessShell::HeadlessShell(base::ThreadPool::Options pool_options)
    : main_thread_(this_thread_serial()), pool_(pool_options) {}

HeadlessShell::~HeadlessShell() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    dropped.swap(queue_);
    ended_ = true;
  }
  // `dropped` goes out of scope here, outside the lock: a task's captures may post again.
}

int HeadlessShell::run() {
  main_thread_.store(this_thread_serial());
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ended_) return exit_code_.value_or(0);
    running_ = true;
  }
  changed_.notify_all();
  while (auto entry = next_entry(true)) {
    if (!entry->task) break;
    run_task(entry->task);
  }
  finish();
  std::lock_guard<std::mutex> hold(mutex_);
  return exit_code_.value_or(0);
}

size_t HeadlessShell::run_pending() {
  main_thread_.store(this_thread_serial());
  size_t ran = 0;
  while (auto entry = next_entry(false)) {
    if (!entry->task) {
      finish();
      break;
    }
    run_task(entry->task);
    ++ran;
  }
  return ran;
}

std::optional<HeadlessShell::Entry> HeadlessShell::next_entry(bool wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (ended_) return std::nullopt;
  if (wait) changed_.wait(hold, [&] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  return entry;
}

void HeadlessShell::run_task(Task& task) {
  try {
    task();
  } catch (...) {
    // A failing task must not end the loop.
  }
  Task finished = std::move(task);  // destroyed here, on the main thread, outside the lock
}

void HeadlessShell::finish() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
    ended_ = true;
    dropped.swap(queue_);
  }
  changed_.notify_all();
}

bool HeadlessShell::post(Task task) {
  if (!task) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  if (ended_ || exit_code_) return false;
  queue_.push_back(Entry{std::move(task)});
  // Notified under the lock: once another thread sees the task queued, this call no longer
  // touches the shell.
  changed_.notify_all();
  return true;
}

bool HeadlessShell::is_main_thread() const {
  return main_thread_.load() == this_thread_serial();
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (exit_code_ || ended_) return;
    exit_code_ = code;
    queue_.push_back(Entry{});
  }
  changed_.notify_all();
}

void HeadlessShell::restart() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (exit_code_ || ended_) return;
    restart_requested_ = true;
  }
  exit(0);
}

base::ThreadPool& HeadlessShell::blocking_pool() { return pool_; }

bool HeadlessShell::restart_requested() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return restart_requested_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return exit_code_;
}

bool HeadlessShell::is_running() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_;
}

bool HeadlessShell::has_ended() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}

size_t HeadlessShell::pending_tasks() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t count = 0;
  for (const auto& entry : queue_) {
    if (entry.task) ++count;
  }
  return count;
}

bool HeadlessShell::wait_until_running(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [&] { return running_ || ended_; }) && running_;
}

}  // namespace orvix::platform
