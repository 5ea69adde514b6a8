// The questions the dictation asks the main thread about the focused application, each with the
// caller's wait. The caller may hold the controller mutex: the queries take no controller lock.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/frontmost_app.h"
#include "platform/platform.h"

namespace orvix::core::controller {

// resolve_dictation_target on the main thread; none when the answer did not come in time (or
// could not be asked for).
std::optional<FrontmostAppResolution> query_dictation_target(const platform::Platform& app,
                                                             std::chrono::milliseconds wait);

// The focused element's state, with a fourth answer for a wait that ran out.
enum class FocusStateAnswer { Editable, NotEditable, Unresolved, TimedOut };
// "editable", "not_editable", "unresolved", "timed_out".
std::string_view as_str(FocusStateAnswer answer);

// resolve_focused_text_target_state on the main thread.
FocusStateAnswer query_focus_state(const platform::Platform& app, std::chrono::milliseconds wait);

}  // namespace orvix::core::controller
