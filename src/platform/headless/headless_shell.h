// An in-memory shell: a real event loop on the thread that calls run(), with nothing drawn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/thread_pool.h"
#include "platform/shell.h"

namespace orvix::platform {

class HeadlessShell final : public Shell {
 public:
  // The constructing thread counts as the main thread until run() makes its caller the main one.
  HeadlessShell();
  explicit HeadlessShell(base::ThreadPool::Options pool_options);
  ~HeadlessShell() override;  // Drops tasks that never ran.

  // Runs posted tasks in order until exit() or restart(); an exception that escapes a task is
  // caught and dropped. A loop that has ended stays ended: a second run() returns the code at once.
  int run() override;
  bool post(Task task) override;
  bool is_main_thread() const override;
  // The first request wins; later ones are ignored.
  void exit(int code) override;
  // Recorded for restart_requested(), then ends the loop with code 0 like exit(0); whoever runs
  // the loop decides how to start again.
  void restart() override;
  base::ThreadPool& blocking_pool() override;

  // Runs the tasks queued so far on the calling thread, which becomes the main thread, without
  // waiting for more; stops early at an exit request. Returns how many ran. For tests that step
  // the loop by hand.
  size_t run_pending();

  bool restart_requested() const;
  // Set once exit() or restart() was called.
  std::optional<int> exit_code() const;
  bool is_running() const;
  bool has_ended() const;
  size_t pending_tasks() const;
  // Waits until a thread has entered run(); false on time-out.
  bool wait_until_running(std::chrono::milliseconds timeout) const;

 private:
  struct Entry {
    Task task;  // empty for the end-of-loop marker
  };
  // Takes the next entry, waiting when `wait` is set; none when nothing is queued.
  std::optional<Entry> next_entry(bool wait);
  void run_task(Task& task);
  void finish();

  std::atomic<uint64_t> main_thread_;  // by a serial number of its own, never reused
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> queue_;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
  bool running_ = false;
  bool ended_ = false;
  // Last, so that it is destroyed first: its jobs may still post while it waits for them.
  base::ThreadPool pool_;
};

}  // namespace orvix::platform
