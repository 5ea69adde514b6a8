// The controller's background threads: detached ones for short timers and the meter, and one
// deadline timer that waits for the processing watchdog.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace orvix::core::controller {

// Starts the body on a new detached thread. The body must catch its own exceptions. A thread that
// cannot be started is fatal for the caller: it throws "failed to spawn thread".
template <typename Body>
void spawn_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

// Runs the last action armed once its delay has passed, on one thread of its own that sleeps
// until then: arming again replaces the action and its deadline, disarming drops it, and neither
// starts a thread (only the first arming does). The thread ends with the timer; it is not waited
// for, since the action itself may be what lets go of the timer's owner.
class DeadlineTimer {
 public:
  DeadlineTimer();
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // The action must catch its own exceptions (others are dropped). Throws "failed to spawn
  // thread" when the first arming cannot start the thread.
  void arm(std::chrono::steady_clock::duration delay, std::function<void()> action);
  void disarm();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvix::core::controller
