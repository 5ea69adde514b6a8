// An unbounded multi-producer queue with blocking and timed receive and an explicit close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>

namespace orvix::base {

enum class RecvError { kTimeout, kClosed };

template <typename T>
class Channel {
 public:
  // Returns false (and drops the value) once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Items already queued can still be received after close.
  void close() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return closed_;
  }

  // Blocks until an item arrives; empty once closed and drained.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> hold(mutex_);
    ready_.wait(hold, [&] { return !items_.empty() || closed_; });
    return take_locked();
  }

  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!ready_.wait_for(hold, timeout, [&] { return !items_.empty() || closed_; })) {
      return std::unexpected(RecvError::kTimeout);
    }
    if (auto item = take_locked()) return std::move(*item);
    return std::unexpected(RecvError::kClosed);
  }

  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> hold(mutex_);
    return take_locked();
  }

  size_t size() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace orvix::base
