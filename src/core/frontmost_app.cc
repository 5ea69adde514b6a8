#include "core/frontmost_app.h"

namespace orvix::core {

namespace {

FrontmostApp from_running(const platform::RunningApp& app) { return {app.pid, app.bundle_id, app.name}; }

}  // namespace

FrontmostAppResolution resolve_dictation_target(platform::Workspace& workspace) {
  if (auto app = workspace.frontmost_app()) return {from_running(*app), "frontmost"};
  return {std::nullopt, "unresolved"};
}

std::string_view as_str(FocusedTextTargetState state) {
  switch (state) {
    case FocusedTextTargetState::Editable: return "editable";
    case FocusedTextTargetState::NotEditable: return "not_editable";
    case FocusedTextTargetState::Unresolved: return "unresolved";
  }
  return "unresolved";
}

FocusedTextTarget resolve_focused_text_target(platform::Accessibility& accessibility, platform::Workspace& workspace) {
  FocusedTextTarget target;
  auto element = accessibility.focused_element();
  if (!element) return target;
  if (element->pid) {
    if (auto app = workspace.running_app(*element->pid)) target.app = from_running(*app);
  }
  target.role = element->role;
  target.subrole = element->subrole;
  if (element->editable) {
    target.editable = *element->editable;
    target.state = *element->editable ? FocusedTextTargetState::Editable : FocusedTextTargetState::NotEditable;
  }
  return target;
}

}  // namespace orvix::core
