// Launching the application when the user logs in.
#pragma once

#include <expected>
#include <string>

namespace orvix::platform {

class LoginItems {
 public:
  virtual ~LoginItems() = default;

  virtual std::expected<bool, std::string> is_enabled() = 0;
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
};

}  // namespace orvix::platform
