// The accessibility service: whether this process is trusted to use it, and what element has the
// keyboard focus. Queries run on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvix::platform {

// The focused element's attributes as the system gives them (texts not trimmed); each is absent
// when the element does not have it or it cannot be read. Roles and subroles use the AX names
// ("AXTextField", "AXTextArea", "AXComboBox", "AXSearchField", "AXSecureTextField", "AXButton",
// ...): a backend whose toolkit names roles otherwise maps them, since the core classifies text
// fields by these names.
struct FocusedElement {
  std::optional<int32_t> pid;  // of the owning application
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<bool> editable;
  bool operator==(const FocusedElement&) const = default;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Never prompts.
  virtual bool is_trusted() = 0;
  // Shows the system's prompt when not trusted; returns whether the process is trusted now.
  virtual bool request_trust() = 0;

  // The process id of the application that holds the keyboard focus, when it is above 0.
  virtual std::optional<int32_t> focused_app_pid() = 0;
  // The element that holds the keyboard focus, or none when there is none or it cannot be read.
  virtual std::optional<FocusedElement> focused_element() = 0;
};

}  // namespace orvix::platform
