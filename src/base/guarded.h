// A mutex-guarded value that remembers whether a holder failed while holding it.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace orvix::base {

inline constexpr const char* kLockPoisoned = "Lock poisoned";

template <typename T>
class Guarded {
 public:
  // Holds the lock; when destroyed while an exception unwinds through the critical section the
  // value is marked poisoned, since the holder may have left it half-changed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    T& get() { return owner_->value_; }
    // Gives the mutex up early, e.g. before waiting on something that may take the same lock.
    void unlock() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  template <typename... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Fails with "Lock poisoned" when an earlier holder failed inside the lock.
  std::expected<Guard, std::string> lock() {
    Guard guard(this);
    if (poisoned_) return std::unexpected(std::string(kLockPoisoned));
    return guard;
  }

  // Takes the value whatever state an earlier holder left it in.
  Guard lock_ignoring_poison() { return Guard(this); }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  // True for exactly one caller once the value is poisoned, so that the failure behind it is
  // reported once and not by every later holder. Takes the mutex: never call it while holding.
  bool claim_poison_report() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!poisoned_ || poison_reported_) return false;
    poison_reported_ = true;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  bool poison_reported_ = false;
  T value_{};
};

// Runs `body`, which takes the lock of `guarded` itself. When an exception escapes it and has left
// the value poisoned for the first time, `report` receives the exception's text (the cause) before
// the exception goes on: a poisoning is never silent, and never reported twice.
template <typename T, typename Report, typename Body>
decltype(auto) report_first_poisoning(Guarded<T>& guarded, const Report& report, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    if (guarded.claim_poison_report()) report(std::string(error.what()));
    throw;
  } catch (...) {
    if (guarded.claim_poison_report()) report(std::string("an exception of unknown type"));
    throw;
  }
}

}  // namespace orvix::base
