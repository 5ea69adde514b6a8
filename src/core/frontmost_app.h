// Which application should receive a transcript, whether the element that has the keyboard focus
// is a text field, and where on the desktop the HUD should appear; also activating an
// application by process id and locking a window's proportions.
//
// Everything here asks the workspace, accessibility or window-list service and must run on the
// main thread; callers on other threads post it with run_on_main_thread_with_timeout and choose
// their own time limit. A service missing from the platform handle answers as if it had nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvix::core {

// The receiving application. Both texts are trimmed; an unreadable or blank value is absent.
struct FrontmostApp {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> localized_name;
  bool operator==(const FrontmostApp&) const = default;
};

// The route that produced the application, whichever route was tried first.
enum class FrontmostAppSource { Workspace, AxFallback, Unresolved };

// "workspace", "ax_fallback", "unresolved".
std::string_view as_str(FrontmostAppSource source);

struct FrontmostAppResolution {
  std::optional<FrontmostApp> app;
  FrontmostAppSource source = FrontmostAppSource::Unresolved;
  bool operator==(const FrontmostAppResolution&) const = default;
};

enum class FocusedTextTargetState { Editable, NotEditable, Unresolved };

// "editable", "not_editable", "unresolved".
std::string_view as_str(FocusedTextTargetState state);

// The application that owns the focused element, and what the element is. Its role and
// attributes are read only to classify it.
struct FocusedTextTarget {
  std::optional<FrontmostApp> app;
  FocusedTextTargetState state = FocusedTextTargetState::Unresolved;
  bool operator==(const FocusedTextTarget&) const = default;
};

// Brings the application to the front, ahead of all others: false for a pid of 0 or below, an
// application that is not running, or a refusal.
bool activate_pid(const platform::Platform& app, int32_t pid);

// The pid of the application that holds the keyboard focus, when it is above 0.
std::optional<int32_t> ax_focused_app_pid(const platform::Platform& app);

// A text of an application record: lossy UTF-8, trimmed; absent when missing or blank.
std::optional<std::string> app_record_text(const std::optional<std::string>& text);
std::optional<FrontmostApp> frontmost_app_from_running_application(const std::optional<platform::RunningApp>& running);
std::optional<FrontmostApp> frontmost_app_from_workspace(const platform::Platform& app);

// The workspace's frontmost application first, then the accessibility focused application.
FrontmostAppResolution resolve_frontmost_app(const platform::Platform& app);
// The accessibility focused application first, then the workspace's frontmost one.
FrontmostAppResolution resolve_dictation_target(const platform::Platform& app);

// The element that holds the keyboard focus, its application and its classification.
FocusedTextTarget resolve_focused_text_target(const platform::Platform& app);
FocusedTextTargetState resolve_focused_text_target_state(const platform::Platform& app);

// The first rule that applies: the editable attribute true; a role of exactly "AXTextArea",
// "AXComboBox", "AXSearchField" or "AXTextField" after trimming (letter case significant); a
// subrole: "AXSecureTextField" after trimming is editable, any other not; a role, or the editable
// attribute false, is not editable; else unresolved.
FocusedTextTargetState classify_focused_text_target(const std::optional<std::string>& role,
                                                    const std::optional<std::string>& subrole,
                                                    std::optional<bool> editable);

// The highest top edge (y + height) of the screens, NaN candidates ignored; none without screens.
std::optional<double> desktop_max_y(const std::vector<platform::DesktopRect>& screens);
// The centre of the largest (by area, the first of equals) layer-0 window of the pid with
// complete, finite bounds of positive size, its y flipped against the desktop top; none when no
// window qualifies.
std::optional<platform::DesktopPoint> frontmost_window_center(const std::vector<platform::ListedWindow>& windows,
                                                              int32_t pid, double desktop_top);
// The pointer, when both coordinates are finite.
std::optional<platform::DesktopPoint> current_mouse_position(const platform::Platform& app);

// Where the HUD should appear, in the screens' coordinates (y up): the centre of the frontmost
// application's largest window, else the pointer, else none.
std::optional<platform::DesktopPoint> preferred_hud_anchor_position(const platform::Platform& app);

// False for no window or a size that is not positive and finite; otherwise the window keeps its
// content at width:height from now on, and the answer is whether it took the ratio.
bool set_window_content_aspect_ratio(platform::Window* window, double width, double height);

}  // namespace orvix::core
