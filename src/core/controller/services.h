// Types and free functions of the controller services: the onboarding facts, the developer-only
// gate and questions asked on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace orvix::core::controller {

// The onboarding facts. `completed`: the four facts hold together, or the settings already say
// onboarding_completed.
struct OnboardingStatusSnapshot {
  std::string stt_provider;  // "parakeet", "qwen" or "whisper"
  std::optional<std::string> pending_update_version;
  bool microphone_authorized = false;
  bool accessibility_trusted = false;
  bool input_monitoring_allowed = false;
  bool provider_runtime_ready = false;
  bool completed = false;
  bool operator==(const OnboardingStatusSnapshot&) const = default;
};

// The debug form of an optional text as the audio log lines show it: None, or Some("…") with
// string-literal escapes (a backslash before a double quote or backslash, control characters as
// \n, \r, \t, \0 or \u{..}).
std::string debug_optional_text(const std::optional<std::string>& text);
// The same form of an optional process id: None, or Some(123).
std::string debug_optional_pid(const std::optional<int32_t>& pid);

inline constexpr const char* kDevToolsOnly = "This action is available in dev/preview builds only.";

// Succeeds for exactly "com.orvix.app.preview" or "com.orvix.app.dev" (byte for byte), else
// fails with kDevToolsOnly.
std::expected<void, std::string> ensure_dev_tools_enabled(std::string_view app_identifier);

// Runs the query on the main thread and waits at most `timeout` for its answer: directly, without
// a time-out, when the caller is the main thread; otherwise posted to the shell's loop. None on a
// failed post, a time-out or a query that throws; a query that runs too late still runs to its end
// and its answer is dropped. The query must never take the controller mutex or a controller lock:
// the waiting caller may hold them.
template <typename Query>
auto run_on_main_thread_with_timeout(const platform::Platform& app, std::chrono::milliseconds timeout, Query query)
    -> std::optional<std::invoke_result_t<Query&>> {
  if (!app.shell) return std::nullopt;
  return platform::run_on_main_thread_with_timeout(*app.shell, timeout, std::move(query));
}

}  // namespace orvix::core::controller
