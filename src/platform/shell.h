// The application handle of the desktop shell: the event loop on the main thread, posting work
// to it, the pool for blocking jobs, managed state, and ending or restarting the application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/channel.h"
#include "base/thread_pool.h"
#include "platform/managed_state.h"

namespace orvix::platform {

class Shell {
 public:
  using Task = std::function<void()>;

  virtual ~Shell() = default;

  // Runs the event loop on the calling thread, which is the main thread from then on, until the
  // application is asked to end; returns the exit code given to exit().
  virtual int run() = 0;

  // Queues the task to the event loop; tasks run on the main thread one at a time in posting
  // order. Never blocks. Returns false (and drops the task) once the loop is ending or ended.
  virtual bool post(Task task) = 0;

  // True on the thread that runs (or will run) the event loop.
  virtual bool is_main_thread() const = 0;

  // Asks the event loop to end with the code once the tasks posted before this call have run.
  virtual void exit(int code) = 0;

  // Asks for the application to be ended and started again.
  virtual void restart() = 0;

  // The pool for blocking work (installs, agent runs, sign-in calls, request futures).
  virtual base::ThreadPool& blocking_pool() = 0;

  // Managed state: one shared value per type. manage() returns false, dropping the value, when a
  // value of that type is already held.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return managed_.manage<T>(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return managed_.get<T>();
  }
  // Shell-wide state that its users make on first use: one per shell, so per application.
  template <typename T>
  std::shared_ptr<T> state_or_make() {
    return managed_.get_or_make<T>();
  }

 private:
  ManagedState managed_;
};

// Asks a question on the main thread and waits for the answer at most `timeout`. On the main
// thread the query runs directly, without a time-out. Elsewhere it is posted; an answer that comes
// too late is dropped, but the query still runs to its end. A failed post, a query that throws
// and a time-out all give none. The query must not take locks that a waiting caller may hold.
template <typename Query>
auto run_on_main_thread_with_timeout(Shell& shell, std::chrono::milliseconds timeout, Query query)
    -> std::optional<std::invoke_result_t<Query&>> {
  using Answer = std::invoke_result_t<Query&>;
  static_assert(!std::is_void_v<Answer>, "the query must return its answer");
  if (shell.is_main_thread()) return query();

  auto reply = std::make_shared<base::Channel<Answer>>();
  // Closing the channel when the task is destroyed, run or not, ends the wait at once when the
  // loop drops the task or the query throws.
  struct CloseOnDrop {
    std::shared_ptr<base::Channel<Answer>> channel;
    ~CloseOnDrop() {
      if (channel) channel->close();
    }
  };
  auto closer = std::make_shared<CloseOnDrop>();
  closer->channel = reply;
  bool posted = shell.post([closer, query = std::move(query)]() mutable {
    closer->channel->send(query());
  });
  closer.reset();
  if (!posted) return std::nullopt;

  auto answer = reply->recv_timeout(timeout);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace orvix::platform
