// Accessibility on a Linux desktop through AT-SPI2: the focused element of the application that
// owns the active window, with its role (mapped onto the AX role names the core classifies) and
// whether it is editable. Where the accessibility bus does not answer, or the application is not
// on it (a toolkit without AT-SPI support, such as xterm), the element is unknown and the core
// treats the target as unresolved. There is no trust to grant here: the process is trusted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"

namespace orvix::platform {

class AtspiAccessibility final : public Accessibility {
 public:
  // `active_pid`: the process that owns the active window (from the window system); `timeout`
  // bounds each call on the accessibility bus.
  explicit AtspiAccessibility(std::function<std::optional<int32_t>()> active_pid,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(200));
  ~AtspiAccessibility() override;

  bool is_trusted() override { return true; }
  bool request_trust() override { return true; }
  std::optional<int32_t> focused_app_pid() override;
  std::optional<FocusedElement> focused_element() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The AX role and subrole for an AT-SPI role name ("entry", "password text", "push button",
// ...) and whether the element spans several lines; unknown roles become "AX" and the name in
// upper camel case ("tree table" → "AXTreeTable").
struct MappedRole {
  std::string role;
  std::optional<std::string> subrole;
  bool operator==(const MappedRole&) const = default;
};
MappedRole ax_role_for_atspi(std::string_view atspi_role, bool multi_line);

}  // namespace orvix::platform
