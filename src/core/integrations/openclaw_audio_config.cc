#include "core/integrations/openclaw_audio_config.h"

#include "base/unicode.h"
#include "core/integrations/openclaw_command.h"

namespace orvix::core::integrations {

namespace {

std::string path_text(const std::filesystem::path& path) { return base::utf8_lossy(path.string()); }

const base::Json* member(const base::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::expected<std::string, std::string> normalize_engine_mode(std::string_view requested) {
  const std::string mode = base::ascii_lower(base::trim(requested));
  if (mode.empty() || mode == "active") return std::string("active");
  if (mode == "whisper" || mode == "qwen") return mode;
  return std::unexpected("Unsupported OpenClaw engine mode: " + mode);
}

base::Json desired_openclaw_audio_config(const std::filesystem::path& bridge_script, std::string_view engine_mode) {
  base::Json args = base::Json::array({kOpenClawMediaPathPlaceholder});
  if (engine_mode != "active") {
    args.push_back("--engine");
    args.push_back(std::string(engine_mode));
  }
  base::Json model = {{"type", "cli"}, {"command", path_text(bridge_script)}, {"args", std::move(args)}};
  return {{"enabled", true},
          {"maxBytes", kOpenClawAudioMaxBytes},
          {"timeoutSeconds", kOpenClawAudioTimeoutSeconds},
          {"language", "auto"},
          {"models", base::Json::array({std::move(model)})}};
}

std::expected<base::Json, std::string> merge_openclaw_audio_into_root(const base::Json& root,
                                                                      const base::Json& desired_audio) {
  base::Json merged = root.is_object() ? root : base::Json::object();
  if (!desired_audio.is_object()) return std::unexpected(std::string("OpenClaw desired audio config must be a JSON object."));
  base::Json& audio = ensure_object(ensure_object(ensure_object(merged, "tools"), "media"), "audio");
  for (const auto& [key, value] : desired_audio.items()) audio[key] = value;
  return merged;
}

std::optional<OpenClawAudioConfigStatus> openclaw_audio_config_status(const base::Json& root,
                                                                      const std::filesystem::path& bridge_script) {
  const base::Json* tools = member(root, "tools");
  const base::Json* media = tools ? member(*tools, "media") : nullptr;
  const base::Json* audio = media ? member(*media, "audio") : nullptr;
  if (audio == nullptr || !audio->is_object()) return std::nullopt;
  const base::Json* models = member(*audio, "models");
  if (models == nullptr || !models->is_array() || models->empty() || !(*models)[0].is_object()) return std::nullopt;
  const base::Json& model = (*models)[0];

  OpenClawAudioConfigStatus status;
  if (const base::Json* command = member(model, "command"); command && command->is_string()) {
    status.command = command->get<std::string>();
  }
  status.uses_bridge = status.command && *status.command == path_text(bridge_script);
  if (const base::Json* args = member(model, "args"); args && args->is_array()) {
    if (args->size() <= 2 || (*args)[1] != "--engine") {
      status.engine_mode = "active";
    } else if ((*args)[2].is_string()) {
      status.engine_mode = (*args)[2].get<std::string>();
    }
  }
  return status;
}

}  // namespace orvix::core::integrations
