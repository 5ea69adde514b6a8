// The last pointer position the keyboard hook saw, shared process-wide with the HUD placement.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace orvix::core::hotkey {

// The coordinates as the bits of a double each. The counter is 0 until the first position is
// stored; each store raises it once before writing the coordinates and once after, so it is odd
// while a store is under way, and a reader that sees the same even count before and after
// reading them has a consistent pair.
inline std::atomic<uint64_t> LAST_MOUSE_X_BITS{0};
inline std::atomic<uint64_t> LAST_MOUSE_Y_BITS{0};
inline std::atomic<uint64_t> LAST_MOUSE_SEQ{0};

struct MousePosition {
  double x = 0;
  double y = 0;
  bool operator==(const MousePosition&) const = default;
};

// Stores a position with both coordinates finite; others are ignored. Returns whether stored.
// Called from one thread, the listener.
bool store_mouse_position(double x, double y);
// The last stored position; none before the first. Retries while a store overlaps the read.
std::optional<MousePosition> last_mouse_position();

}  // namespace orvix::core::hotkey
