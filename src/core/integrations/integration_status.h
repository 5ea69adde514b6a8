// The tool-keyed shape in which the UI shows an integration: the ids it sends, checked and
// normalised, and the gateway's raw status record reshaped into a connection state, the service
// and verification flags and the three engine profiles.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawToolId = "openclaw";
inline constexpr const char* kOpenClawDisplayName = "OpenClaw";

// The member as it is (any JSON type), or `fallback` when it or the object is absent.
base::Json json_member_or(const base::Json& object, const char* key, base::Json fallback);

// "openclaw" after trimming and lower-casing; else "Unsupported integration tool: {id as given}".
std::expected<std::string, std::string> normalize_tool_id(std::string_view tool_id);
// "whisper" or "qwen" after trimming and lower-casing; anything else is "active". Never fails.
std::string normalize_openclaw_profile_id(std::string_view profile_id);

// "not_installed", "ready", "needs_repair", "connected", or "unverified" for a wired gateway that
// has not been probed yet (its health is unknown, so it is neither connected nor broken).
std::string openclaw_connection_state(bool cli_available, bool uses_bridge, bool probed, bool gateway_ok,
                                      bool channels_ok);

// The three profiles ("active", "qwen", "whisper") with their availability and explanations.
base::Json openclaw_integration_profiles(std::string_view active_provider, bool active_provider_supported);

// The raw record reshaped; missing or mistyped members take their defaults (the two paths given
// stand in for missing "configPath" and "bridgePath").
base::Json normalize_openclaw_status(const base::Json& raw, const std::filesystem::path& config_path,
                                                 const std::filesystem::path& bridge_path);

}  // namespace orvix::core::integrations
