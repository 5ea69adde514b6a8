// The HUD preview: the floating HUD in one of its looks without recording anything. Listening
// shows a synthetic, lively microphone level; the demo listens for a while and then processes.
// The controller's entry points, start_hud_preview and stop_hud_preview, are declared with the
// rest of the pipeline in dictation.h and run with the controller mutex held; the preview thread
// touches only the state cell, the preview flag and generation, the emitter and the HUD host.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::core::controller::hud_preview {

class HudPreviewMode {
 public:
  enum Value : uint8_t { Listening, Processing, Error, Demo };

  constexpr HudPreviewMode(Value value) : value_(value) {}  // NOLINT: implicit like an enum
  constexpr operator Value() const { return value_; }        // NOLINT

  // Trimmed and ASCII-lower-cased, then one of the labels exactly; else "Invalid hud preview mode".
  static std::expected<HudPreviewMode, std::string> parse(std::string_view text);
  // "listening", "processing", "error", "demo".
  std::string_view as_str() const;

 private:
  Value value_;
};

struct HudPreviewLevel {
  float level = 0;
  float peak = 0;
};

// The synthetic level and peak `t` seconds into a listening preview, each within 0..1.
HudPreviewLevel hud_preview_level_at(float t);

// {"level": number, "peak": number}.
base::Json hud_preview_mic_level_payload(float level, float peak);

}  // namespace orvix::core::controller::hud_preview
