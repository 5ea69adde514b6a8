#include "core/frontmost_app.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/unicode.h"

namespace orvix::core {

namespace {

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<FrontmostApp> running_application(const platform::Platform& app, int32_t pid) {
  if (!app.workspace) return std::nullopt;
  return frontmost_app_from_running_application(app.workspace->running_app(pid));
}

}  // namespace

std::string_view as_str(FrontmostAppSource source) {
  switch (source) {
    case FrontmostAppSource::Workspace: return "workspace";
    case FrontmostAppSource::AxFallback: return "ax_fallback";
    case FrontmostAppSource::Unresolved: return "unresolved";
  }
  return "unresolved";
}

std::string_view as_str(FocusedTextTargetState state) {
  switch (state) {
    case FocusedTextTargetState::Editable: return "editable";
    case FocusedTextTargetState::NotEditable: return "not_editable";
    case FocusedTextTargetState::Unresolved: return "unresolved";
  }
  return "unresolved";
}

bool activate_pid(const platform::Platform& app, int32_t pid) {
  if (pid <= 0 || !app.workspace) return false;
  if (!app.workspace->running_app(pid)) return false;
  return app.workspace->activate(pid);
}

std::optional<int32_t> ax_focused_app_pid(const platform::Platform& app) {
  if (!app.accessibility) return std::nullopt;
  const auto pid = app.accessibility->focused_app_pid();
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::string> app_record_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed_or_absent(base::utf8_lossy(*text));
}

std::optional<FrontmostApp> frontmost_app_from_running_application(const std::optional<platform::RunningApp>& running) {
  if (!running) return std::nullopt;
  return FrontmostApp{running->pid, app_record_text(running->bundle_id), app_record_text(running->name)};
}

std::optional<FrontmostApp> frontmost_app_from_workspace(const platform::Platform& app) {
  if (!app.workspace) return std::nullopt;
  return frontmost_app_from_running_application(app.workspace->frontmost_app());
}

FrontmostAppResolution resolve_frontmost_app(const platform::Platform& app) {
  if (auto found = frontmost_app_from_workspace(app)) return {std::move(found), FrontmostAppSource::Workspace};
  if (auto pid = ax_focused_app_pid(app)) {
    if (auto found = running_application(app, *pid)) return {std::move(found), FrontmostAppSource::AxFallback};
  }
  return {std::nullopt, FrontmostAppSource::Unresolved};
}

FrontmostAppResolution resolve_dictation_target(const platform::Platform& app) {
  if (auto pid = ax_focused_app_pid(app)) {
    if (auto found = running_application(app, *pid)) return {std::move(found), FrontmostAppSource::AxFallback};
  }
  if (auto found = frontmost_app_from_workspace(app)) return {std::move(found), FrontmostAppSource::Workspace};
  return {std::nullopt, FrontmostAppSource::Unresolved};
}

FocusedTextTarget resolve_focused_text_target(const platform::Platform& app) {
  if (!app.accessibility) return {};
  const auto element = app.accessibility->focused_element();
  if (!element) return {};
  FocusedTextTarget target;
  if (element->pid && *element->pid >= 1) target.app = running_application(app, *element->pid);
  target.state = classify_focused_text_target(trimmed_or_absent(element->role), trimmed_or_absent(element->subrole),
                                              element->editable);
  return target;
}

FocusedTextTargetState resolve_focused_text_target_state(const platform::Platform& app) {
  return resolve_focused_text_target(app).state;
}

FocusedTextTargetState classify_focused_text_target(const std::optional<std::string>& role,
                                                    const std::optional<std::string>& subrole,
                                                    std::optional<bool> editable) {
  static constexpr std::array<std::string_view, 4> kTextRoles = {"AXTextArea", "AXComboBox", "AXSearchField",
                                                                  "AXTextField"};
  if (editable == true) return FocusedTextTargetState::Editable;
  if (role) {
    const std::string_view trimmed = base::trim(*role);
    for (std::string_view text_role : kTextRoles) {
      if (trimmed == text_role) return FocusedTextTargetState::Editable;
    }
  }
  if (subrole) {
    return base::trim(*subrole) == "AXSecureTextField" ? FocusedTextTargetState::Editable
                                                       : FocusedTextTargetState::NotEditable;
  }
  if (role || editable == false) return FocusedTextTargetState::NotEditable;
  return FocusedTextTargetState::Unresolved;
}

std::optional<double> desktop_max_y(const std::vector<platform::DesktopRect>& screens) {
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& frame : screens) {
    const double candidate = frame.y + frame.height;
    if (std::isnan(candidate)) continue;
    if (candidate > top) top = candidate;
  }
  if (!std::isfinite(top)) return std::nullopt;
  return top;
}

std::optional<platform::DesktopPoint> frontmost_window_center(const std::vector<platform::ListedWindow>& windows,
                                                              int32_t pid, double desktop_top) {
  const platform::ListedWindow* best = nullptr;
  double best_area = 0;
  for (const auto& window : windows) {
    if (window.owner_pid != pid || window.layer != 0) continue;
    if (!window.x || !window.y || !window.width || !window.height) continue;
    if (!std::isfinite(*window.x) || !std::isfinite(*window.y) || !std::isfinite(*window.width)) continue;
    if (!(*window.width > 0) || !std::isfinite(*window.height) || !(*window.height > 0)) continue;
    const double area = *window.width * *window.height;
    if (best == nullptr || area > best_area) {
      best = &window;
      best_area = area;
    }
  }
  if (best == nullptr) return std::nullopt;
  return platform::DesktopPoint{*best->x + 0.5 * *best->width, desktop_top - (*best->y + 0.5 * *best->height)};
}

std::optional<platform::DesktopPoint> current_mouse_position(const platform::Platform& app) {
  if (!app.window_list) return std::nullopt;
  const auto point = app.window_list->mouse_location();
  if (!point || !std::isfinite(point->x) || !std::isfinite(point->y)) return std::nullopt;
  return point;
}

std::optional<platform::DesktopPoint> preferred_hud_anchor_position(const platform::Platform& app) {
  const auto window_anchor = [&]() -> std::optional<platform::DesktopPoint> {
    std::optional<FrontmostApp> frontmost = frontmost_app_from_workspace(app);
    if (!frontmost) {
      if (auto pid = ax_focused_app_pid(app)) frontmost = running_application(app, *pid);
    }
    if (!frontmost || !app.window_list) return std::nullopt;
    const auto screens = app.window_list->screen_frames();
    if (!screens) return std::nullopt;
    const auto top = desktop_max_y(*screens);
    if (!top) return std::nullopt;
    const auto windows = app.window_list->on_screen_windows();
    if (!windows || windows->empty()) return std::nullopt;
    return frontmost_window_center(*windows, frontmost->pid, *top);
  };
  if (auto anchor = window_anchor()) return anchor;
  return current_mouse_position(app);
}

bool set_window_content_aspect_ratio(platform::Window* window, double width, double height) {
  if (window == nullptr) return false;
  if (!std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0)) return false;
  return window->set_content_aspect_ratio(width, height);
}

}  // namespace orvix::core
