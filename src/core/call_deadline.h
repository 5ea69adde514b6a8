// When the caller of a core request stops waiting for its answer. Work still going past that point
// must not act as if the caller looked on: the window host has told the page the call failed, so a
// voice-agent plan that is ready only then waits for the user's confirmation instead of running.
#pragma once

#include <chrono>

namespace orvix::core {

// A window's call is answered within this or not at all: the window host gives up on a call 120 s
// after the page made it, and up to 30 s of that may pass before the call reaches the core.
inline constexpr std::chrono::milliseconds kCallAnswerWindow{std::chrono::seconds(90)};

struct CallDeadline {
  std::chrono::steady_clock::time_point answer_by;

  // kCallAnswerWindow from now: for a call that has just come in.
  static CallDeadline from_now() { return CallDeadline{std::chrono::steady_clock::now() + kCallAnswerWindow}; }
  bool passed() const { return std::chrono::steady_clock::now() >= answer_by; }
};

}  // namespace orvix::core
