// The application's presence: a regular application with a Dock icon, or an accessory
// (menu-bar) application without one; and bringing the application to the front.
#pragma once

#include <expected>
#include <string>

namespace orvix::platform {

enum class ActivationPolicy { regular, accessory };

class Dock {
 public:
  virtual ~Dock() = default;

  virtual std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) = 0;
  virtual std::expected<void, std::string> set_dock_visible(bool visible) = 0;
  // Makes this application the active one, ahead of every other.
  virtual std::expected<void, std::string> activate() = 0;
};

}  // namespace orvix::platform
