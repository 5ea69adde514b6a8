// The application that receives a transcript, and the focused element it would be typed into.
// Both queries must run on the main thread.
//
// The accessibility-based target rules are not built yet: the dictation target is the
// workspace's frontmost application (source "frontmost"), and the focused target reports the
// focused element's editable attribute as it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace orvix::core {

struct FrontmostApp {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> localized_name;
  bool operator==(const FrontmostApp&) const = default;
};

struct FrontmostAppResolution {
  std::optional<FrontmostApp> app;  // none when no application could be found
  std::string source;               // how it was found, for the log
  bool operator==(const FrontmostAppResolution&) const = default;
};

FrontmostAppResolution resolve_dictation_target(platform::Workspace& workspace);

enum class FocusedTextTargetState { Editable, NotEditable, Unresolved };

// "editable", "not_editable", "unresolved".
std::string_view as_str(FocusedTextTargetState state);

struct FocusedTextTarget {
  std::optional<FrontmostApp> app;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool editable = false;
  FocusedTextTargetState state = FocusedTextTargetState::Unresolved;
  bool operator==(const FocusedTextTarget&) const = default;
};

FocusedTextTarget resolve_focused_text_target(platform::Accessibility& accessibility, platform::Workspace& workspace);

}  // namespace orvix::core
