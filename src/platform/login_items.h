// Launching the application when the user logs in.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace orvix::platform {

class LoginItems {
 public:
  // Puts the item back as it was when the restore point was taken.
  using Restore = std::function<std::expected<void, std::string>()>;

  virtual ~LoginItems() = default;

  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;

  // Taken before a change that may have to be undone, and used while this object lives. By
  // default it sets the enabled state read now again; an item with more to it than that state
  // keeps the rest as well.
  virtual std::expected<Restore, std::string> restore_point() {
    auto enabled = is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Restore([this, state = *enabled] { return set_enabled(state); });
  }
};

}  // namespace orvix::platform
