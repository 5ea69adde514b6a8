// The HUD page's channel to the core inside the native panel: a script at document start gives
// the page `window.__ORVIX_NATIVE_HUD__` (request, subscribe, painted) and posts JSON
// envelopes to the message handler "orvixHud"; the host answers by evaluating scripts in the page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::app::native_hud_bridge {

inline constexpr const char* kObjectName = "__ORVIX_NATIVE_HUD__";
inline constexpr const char* kHandlerName = "orvixHud";
inline constexpr const char* kEventName = "orvix-core-event";
inline constexpr const char* kVisibilityEvent = "orvix-native-hud-visibilitychange";

// The page-side script, built once.
const std::string& init_script();

// One message from the page; keys other than these are ignored.
struct BridgeEnvelope {
  std::string kind;
  std::optional<uint64_t> id;
  std::optional<std::string> method;
  std::optional<std::string> message;
  base::Json params;  // null when absent
};
// Fails for text that is not a JSON object with a text "kind", or whose known keys have the
// wrong types.
std::expected<BridgeEnvelope, std::string> parse_envelope(std::string_view text);

// "window.__ORVIX_NATIVE_HUD__?.__resolve(<id>, <compact JSON>);"
std::string resolve_script(uint64_t id, const base::Json& result);
// "window.__ORVIX_NATIVE_HUD__?.__reject(<id>, <JSON string>);"
std::string reject_script(uint64_t id, std::string_view error);
// Sets the dataset key hudVisible to "1" or "0" and dispatches the visibility event.
std::string visibility_script(bool visible);
// The dataset keys hudShaped ("1": the panel shows only the pill's shape, no transparency) and
// hudShow (the show's number), then the visibility script for a shown panel: the page answers
// with "painted" messages carrying the number, each with the pill it draws of that show and the
// stamp of the frames that hold it.
std::string shown_script(uint64_t show, bool shaped);
// Posts a "page_probe" with the page's facts (reason "bridge_ready").
std::string probe_script();

// The origin (scheme://host[:port]) of an http address; none for anything else.
std::optional<std::string> http_origin(std::string_view address);

}  // namespace orvix::app::native_hud_bridge
