#include "core/controller/ui_queries.h"

#include "core/controller/services.h"

namespace orvix::core::controller {

std::optional<FrontmostAppResolution> query_dictation_target(const platform::Platform& app,
                                                             std::chrono::milliseconds wait) {
  return run_on_main_thread_with_timeout(app, wait, [app] { return resolve_dictation_target(app); });
}

std::string_view as_str(FocusStateAnswer answer) {
  switch (answer) {
    case FocusStateAnswer::Editable: return "editable";
    case FocusStateAnswer::NotEditable: return "not_editable";
    case FocusStateAnswer::Unresolved: return "unresolved";
    case FocusStateAnswer::TimedOut: return "timed_out";
  }
  return "timed_out";
}

FocusStateAnswer query_focus_state(const platform::Platform& app, std::chrono::milliseconds wait) {
  const auto state =
      run_on_main_thread_with_timeout(app, wait, [app] { return resolve_focused_text_target_state(app); });
  if (!state) return FocusStateAnswer::TimedOut;
  switch (*state) {
    case FocusedTextTargetState::Editable: return FocusStateAnswer::Editable;
    case FocusedTextTargetState::NotEditable: return FocusStateAnswer::NotEditable;
    case FocusedTextTargetState::Unresolved: return FocusStateAnswer::Unresolved;
  }
  return FocusStateAnswer::Unresolved;
}

}  // namespace orvix::core::controller
