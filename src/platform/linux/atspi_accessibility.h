// Accessibility on a Linux desktop through AT-SPI2: the focused element of the application that
// owns the active window, with its role (mapped onto the AX role names the core classifies) and
// whether it is editable. Where the accessibility bus does not answer, or the application is not
// on it (a toolkit without AT-SPI support, such as xterm), the element is unknown and the core
// treats the target as unresolved. A bus address left behind by a bus that is gone (on the root
// window) is passed over for the launcher's, and every wait on a bus is bounded. There is no
// trust to grant here: the process is trusted.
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

// Where the accessibility bus may be: AT_SPI_BUS_ADDRESS, the AT_SPI_BUS property of the root
// window and what the launcher on the session bus says (each empty when absent).
struct A11yBusAddresses {
  std::string environment;
  std::string root_window;
  std::string launcher;
};
// Whether there is an accessibility bus to use, given which addresses answer: none when no bus
// can be used; an empty text when the one libatspi picks by itself answers; otherwise the
// launcher's address, to be named in AT_SPI_BUS_ADDRESS because the root window's is stale.
std::optional<std::string> usable_a11y_bus(const A11yBusAddresses& addresses,
                                           const std::function<bool(const std::string&)>& answers);

}  // namespace orvix::platform
