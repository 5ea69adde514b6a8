#include "core/hotkey/mouse_position.h"

#include <bit>
#include <cmath>

namespace orvix::core::hotkey {

bool store_mouse_position(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  LAST_MOUSE_SEQ.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  LAST_MOUSE_X_BITS.store(std::bit_cast<uint64_t>(x), std::memory_order_relaxed);
  LAST_MOUSE_Y_BITS.store(std::bit_cast<uint64_t>(y), std::memory_order_relaxed);
  LAST_MOUSE_SEQ.fetch_add(1, std::memory_order_release);
  return true;
}

std::optional<MousePosition> last_mouse_position() {
  while (true) {
    const uint64_t before = LAST_MOUSE_SEQ.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    if (before % 2 == 1) continue;
    const uint64_t x = LAST_MOUSE_X_BITS.load(std::memory_order_relaxed);
    const uint64_t y = LAST_MOUSE_Y_BITS.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (LAST_MOUSE_SEQ.load(std::memory_order_relaxed) == before) {
      return MousePosition{std::bit_cast<double>(x), std::bit_cast<double>(y)};
    }
  }
}

}  // namespace orvix::core::hotkey
