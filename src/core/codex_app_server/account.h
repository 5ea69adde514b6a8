// The connection states that the account operations report, and the version query that stands in
// when the app server cannot be asked.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "core/agent_login_status.h"

namespace orvix::core::codex_app_server {

inline constexpr const char* kCliNotFound = "Codex CLI not found in PATH.";
inline constexpr const char* kNotSignedIn = "Not connected. Sign in with ChatGPT to use Codex.";
inline constexpr const char* kSignInStarted = "Sign-in started. Complete ChatGPT login in the browser.";
inline constexpr const char* kNoSignInUrl = "Codex App Server did not return a ChatGPT sign-in URL.";

// "API key" for "apiKey", "ChatGPT" for "chatgpt", any other text as it is, "Codex" without one.
std::string provider_text(const base::Json& account);

// The status of an "account/read" result's non-null "account": "Connected to {provider}{ (PLAN)}
// { · model}", the plan's ASCII letters upper-cased.
AgentLoginStatus connected_status(const base::Json& account, const std::optional<std::string>& model_name);
AgentLoginStatus not_signed_in_status();
AgentLoginStatus sign_in_started_status(std::string auth_url);

// Whether the program answers "--version" (within `limit`, exit status 0): then
// available, not connected, `failure` as the text and the output's last word as the version;
// otherwise unavailable with "Codex CLI not found in PATH.".
AgentLoginStatus fallback_status(const std::string& failure, std::chrono::milliseconds limit);

// The last white-space-separated word of the version output (read as text), empty without one.
std::string version_word(std::string_view output);

}  // namespace orvix::core::codex_app_server
