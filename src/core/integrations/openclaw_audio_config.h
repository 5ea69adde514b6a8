// The gateway's inbound-audio block (tools.media.audio) that points it at the bridge script: the
// engine modes, the block we want, merging it into a configuration and reading the wiring back.
// Pure: no files, no programs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawMediaPathPlaceholder = "{{MediaPath}}";
inline constexpr long long kOpenClawAudioMaxBytes = 26214400;  // 25 MiB
inline constexpr int kOpenClawAudioTimeoutSeconds = 180;

// "active" (empty too), "whisper" or "qwen", after trimming and lower-casing; else
// "Unsupported OpenClaw engine mode: {mode}". Parakeet is not a mode: the bridge cannot run it.
std::expected<std::string, std::string> normalize_engine_mode(std::string_view requested);

// The block for a mode already accepted by normalize_engine_mode.
base::Json desired_openclaw_audio_config(const std::filesystem::path& bridge_script, std::string_view engine_mode);

// A copy of `root` (a non-object becomes {}) with the block's members written over
// tools.media.audio; every other member stays.
std::expected<base::Json, std::string> merge_openclaw_audio_into_root(const base::Json& root,
                                                                      const base::Json& desired_audio);

struct OpenClawAudioConfigStatus {
  std::optional<std::string> engine_mode;  // none when the first model's args are missing or unreadable
  std::optional<std::string> command;
  bool uses_bridge = false;
  bool operator==(const OpenClawAudioConfigStatus&) const = default;
};

// What the first audio model of a configuration says; none when the block or the model is missing.
std::optional<OpenClawAudioConfigStatus> openclaw_audio_config_status(const base::Json& root,
                                                                      const std::filesystem::path& bridge_script);

}  // namespace orvix::core::integrations
