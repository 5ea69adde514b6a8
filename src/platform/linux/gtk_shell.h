// The desktop shell over GTK 3: the event loop is GTK's main loop on the thread that made the
// shell, posted tasks run there one at a time in posting order.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_pool.h"
#include "platform/shell.h"

namespace orvix::platform {

class GtkShell final : public Shell {
 public:
  // Opens the display (DISPLAY) and makes the calling thread the main thread. Fails when GTK
  // cannot be initialised there. GTK is initialised once per process; later shells reuse it.
  static std::expected<std::shared_ptr<GtkShell>, std::string> create(
      base::ThreadPool::Options pool_options = {});
  ~GtkShell() override;  // Drops tasks that never ran.

  // Runs GTK's main loop until exit() or restart(); an exception that escapes a task is caught
  // and dropped. A loop that has ended stays ended.
  int run() override;
  bool post(Task task) override;
  bool is_main_thread() const override;
  // The first request wins; later ones are ignored.
  void exit(int code) override;
  // Recorded for restart_requested(), then ends the loop like exit(0).
  void restart() override;
  base::ThreadPool& blocking_pool() override;

  bool restart_requested() const;
  std::optional<int> exit_code() const;

  struct Queue;

 private:
  GtkShell(base::ThreadPool::Options pool_options);

  std::thread::id main_thread_;
  std::shared_ptr<Queue> queue_;
  // Last, so that it is destroyed first: its jobs may still post while it waits for them.
  base::ThreadPool pool_;
};

}  // namespace orvix::platform
