// What a user needs to wire the agent gateway by hand, and the gateway test's result in the
// shape the UI reads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawDocsUrl = "https://docs.openclaw.ai/install/index";

// {"toolId", "profileId", "artifacts": {"docsUrl", "bridgePath", "configPath", "configSnippet",
// "prompt"}} for a normalised profile id.
std::expected<base::Json, std::string> build_openclaw_blueprint(std::string_view profile_id,
                                                                const std::filesystem::path& bridge_path,
                                                                const std::filesystem::path& config_path);

// {"ok", "transcript", "profileId", "sampleText", "bridgePath", "stderr"} from the raw result.
base::Json normalize_openclaw_test_result(const base::Json& raw, std::string_view profile_id,
                                          const std::filesystem::path& bridge_path);

}  // namespace orvix::core::integrations
