// Starting the controller's detached background threads (timers, meter, watchdog).
#pragma once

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

}  // namespace orvix::core::controller
