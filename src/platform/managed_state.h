// Values the application hands to the shell, one per type, that any holder of the shell can
// fetch again by that type (the core state, for instance).
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace orvix::platform {

class ManagedState {
 public:
  // Keeps the value under its type. A second value of the same type is dropped and false is
  // returned; the first one stays.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value kept for the type; a default-made one, kept from now on, when none was handed over.
  template <typename T>
  std::shared_ptr<T> get_or_make() {
    std::lock_guard<std::mutex> hold(mutex_);
    auto [slot, made] = values_.try_emplace(std::type_index(typeid(T)));
    if (made) slot->second = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot->second);
  }

  // The value kept for the type, or null when none was handed over.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace orvix::platform
