// What a headless backend keeps of the calls made to it: the newest entries up to a limit. The
// application runs on these backends where there is no desktop, so a record without a limit
// would hold every event and transcript for the life of the process. Not thread-safe: each
// backend uses it under its own mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace orvix::platform {

// Enough for any one test's sequence; small enough to be nothing in a long-running process.
inline constexpr size_t kDefaultRecordLimit = 256;

template <typename T>
class RecordRing {
 public:
  explicit RecordRing(size_t limit = kDefaultRecordLimit) : limit_(limit) {}

  // Drops the oldest entry when the ring is full; records nothing with a limit of 0.
  void push(T value) {
    if (limit_ == 0) return;
    if (items_.size() >= limit_) items_.pop_front();
    items_.push_back(std::move(value));
  }

  // Keeps the newest entries that fit the new limit.
  void set_limit(size_t limit) {
    limit_ = limit;
    while (items_.size() > limit_) items_.pop_front();
  }
  size_t limit() const { return limit_; }

  std::vector<T> items() const { return {items_.begin(), items_.end()}; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  size_t limit_;
  std::deque<T> items_;
};

}  // namespace orvix::platform
