// The UI's one request command and the router behind it. The command times a request, writes its
// request log lines around CoreState::request (defined in core_router.cc) and hands back the
// router's outcome. The router parses the request, serves installs, install-status queries, the
// voice-agent methods and the integration requests itself, asks for a permission with the controller mutex released while
// the system's prompt is open, and hands every other method to the dispatcher with the
// controller mutex held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/thread_pool.h"
#include "core/agent_runs.h"
#include "core/controller/controller.h"
#include "core/core_state.h"
#include "core/requests.h"

namespace orvix::core {

// The monotonic time source of the command; tests give their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A request that takes this long or longer gets a slow line.
inline constexpr int64_t kSlowRequestMillis = 1500;
// Room for a failure that quotes a recogniser's output in full.
inline constexpr size_t kLoggedErrorMaxBytes = 8192;

// "get_config" and "get_onboarding_status", compared exactly: the UI polls them often, so their
// successful calls write no start or end line. Every other method, polled or not, is logged.
bool is_quiet_method(std::string_view method);

// Whole seconds × 1000 + nanoseconds ÷ 1 000 000, truncated; a negative span counts as 0.
int64_t elapsed_millis(std::chrono::nanoseconds elapsed);

// The request log lines, written through the controller's log (the caller holds the controller
// mutex). The method name and the error text go into the line with control characters escaped,
// since both can carry text that a page sent, and cut (the name to base::kLogFieldMaxBytes, the
// error to kLoggedErrorMaxBytes), so that one request cannot fill the log.
// "core_request start: {}", unless the method is quiet.
void log_core_request_start(const controller::CoreController& controller, std::string_view method);
// "core_request end: {} ok after {}ms" (not for quiet methods) or
// "core_request end: {} error after {}ms ({})"; then, for every method,
// "core_request slow: {} took {}ms" at 1500 ms or more.
void log_core_request_end(const controller::CoreController& controller, std::string_view method,
                          std::chrono::nanoseconds elapsed, const std::optional<std::string>& error);

// The same with the controller mutex taken for the call; a poisoned mutex writes nothing.
void log_request_start(const CoreState& state, std::string_view method);
void log_request_end(const CoreState& state, std::string_view method, std::chrono::nanoseconds elapsed,
                     const std::optional<std::string>& error);

// The body of the `core_request` command: start line, CoreState::request, end line (and the slow
// line). The elapsed time includes the wait for the controller mutex of the start line. A
// success is the reply value; an error rejects the call with its text.
std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params);
std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params,
                                                            const MonotonicClock& now);
// The same for a call that its caller waits for until `deadline`.
std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params,
                                                            CallDeadline deadline);

// The methods the HUD page bridge may call: "get_diagnostics_snapshot", "get_config",
// "stop_dictation", "open_whisper_installer" and "open_permission_settings".
bool hud_bridge_allows(std::string_view method);
// "The HUD may not call {method}." for a method the HUD bridge may not call; none otherwise.
std::optional<std::string> hud_bridge_refusal(std::string_view method);
// "main_window_ui", "tray", "hud_bridge" or "diagnostics", as the request log names a caller.
std::string_view caller_name(RequestCaller caller);

// The pool that runs the router's jobs: the core state's shell's blocking pool (without a shell,
// one pool of the process's own).
base::ThreadPool& router_blocking_pool(const CoreState& state);

}  // namespace orvix::core
