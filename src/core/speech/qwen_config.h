// The Qwen engine's configuration, a plain value built from the effective settings.
#pragma once

#include <string>

namespace orvix::core::speech {

struct QwenConfig {
  std::string qwen_model_id;
  std::string qwen_language_code = "auto";
  bool save_whisper_recordings = false;
  bool operator==(const QwenConfig&) const = default;
};

// The language code trimmed; "auto" when that is empty or "auto" in any ASCII case; otherwise the
// trimmed code with its case kept. For logs, screens and diagnostics.
std::string language_label(const QwenConfig& config);

}  // namespace orvix::core::speech
