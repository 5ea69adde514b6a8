// The page API of the WebKitGTK windows: the same `window.__ORVIX_SHELL__` (invoke a command,
// listen to events, the page's own window) that the headless host gives its pages, here over one
// script message handler. Calls go to the host as JSON text; the host answers by evaluating a
// reply in the page, and sends events the same way.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::platform::webkit_bridge {

// The message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "orvixShell";

// The bridge for a window, run at document start in its top frame.
std::string bridge_script(std::string_view window_label);

// One call as the page posted it: {"page": "<per-document token>", "id": N, "command": "...",
// "args": {...}}. Fails for anything else.
struct PageCall {
  std::string page;
  double id = 0;
  std::string command;
  base::Json args;
};
std::expected<PageCall, std::string> parse_page_call(std::string_view text);

// Settles the call in the page that made it (a page loaded since then ignores it).
std::string reply_script(const PageCall& call, const std::expected<base::Json, std::string>& outcome);

// Hands the event to the page's listeners of that name.
std::string event_script(std::string_view event, const base::Json& payload);

}  // namespace orvix::platform::webkit_bridge
