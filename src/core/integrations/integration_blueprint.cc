#include "core/integrations/integration_blueprint.h"

#include <exception>

#include "base/unicode.h"
#include "core/integrations/integration_status.h"
#include "core/integrations/openclaw_audio_config.h"

namespace orvix::core::integrations {

std::expected<base::Json, std::string> build_openclaw_blueprint(std::string_view profile_id,
                                                                const std::filesystem::path& bridge_path,
                                                                const std::filesystem::path& config_path) {
  const std::string bridge = base::utf8_lossy(bridge_path.string());
  std::string snippet;
  try {
    snippet = base::to_pretty_json(
        base::Json{{"tools", {{"media", {{"audio", desired_openclaw_audio_config(bridge_path, profile_id)}}}}}});
  } catch (const std::exception& error) {
    return std::unexpected("Failed to render integration blueprint: " + std::string(error.what()));
  }
  const std::string engine =
      profile_id == "active" ? std::string("the active Orvix engine") : "the " + std::string(profile_id) + " Orvix engine";
  const std::string prompt = "Orvix is already installed on this Mac.\n"
                             "Set up OpenClaw to use Orvix for inbound audio transcription.\n"
                             "Follow the official OpenClaw docs for the current config format and setup steps.\n"
                             "Configure OpenClaw audio transcription to call this Orvix bridge path: " +
                             bridge + "\nUse " + engine +
                             " when wiring the bridge.\n"
                             "\n"
                             "The audio model wiring should look like this shape:\n"
                             "{\n"
                             "  \"type\": \"cli\",\n"
                             "  \"command\": \"<Orvix bridge path>\",\n"
                             "  \"args\": [...]\n"
                             "}\n"
                             "\n"
                             "Restart or verify OpenClaw after applying the change.";
  return base::Json{{"toolId", kOpenClawToolId},
                    {"profileId", std::string(profile_id)},
                    {"artifacts",
                     {{"docsUrl", kOpenClawDocsUrl},
                      {"bridgePath", bridge},
                      {"configPath", base::utf8_lossy(config_path.string())},
                      {"configSnippet", snippet},
                      {"prompt", prompt}}}};
}

base::Json normalize_openclaw_test_result(const base::Json& raw, std::string_view profile_id,
                                          const std::filesystem::path& bridge_path) {
  return {{"ok", json_member_or(raw, "ok", false)},
          {"transcript", json_member_or(raw, "transcript", "")},
          {"profileId", std::string(profile_id)},
          {"sampleText", json_member_or(raw, "sampleText", "")},
          {"bridgePath", json_member_or(raw, "bridgePath", base::utf8_lossy(bridge_path.string()))},
          {"stderr", json_member_or(raw, "stderr", nullptr)}};
}

}  // namespace orvix::core::integrations
