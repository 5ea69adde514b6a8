// The plain records in which the system reports its health, and the snapshot that gathers them.
// Each has a JSON value form (keys in ascending order, the reply to the UI) and a pretty text form
// (keys in field order, "diagnostics.json"). The records own their data and refer to nothing live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/time.h"

namespace orvix::core::diagnostics {

// The active speech engine.
struct EngineStatus {
  std::string name;  // "Whisper (Local)", "Parakeet (Local)" or "Qwen3 ASR (MLX)"
  std::string model;
  std::string summary;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// The global hotkey listener. Times are UTC RFC 3339 texts with milliseconds.
struct HotkeyStatus {
  bool active = false;
  bool healthy = false;
  bool listener_started = false;
  std::optional<std::string> last_listener_started_at;
  std::optional<std::string> last_listener_heartbeat_at;
  std::optional<std::string> last_raw_event_at;
  std::optional<std::string> last_callback_at;
  std::string mode = "off";  // "hold" when the hold hotkey is enabled
  std::optional<std::string> last_down;
  std::optional<std::string> last_up;
  std::optional<std::string> last_toggle;
  std::optional<std::string> error;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const HotkeyStatus&, const HotkeyStatus&) = default;
};

// The microphone a dictation would use.
struct AudioInputStatus {
  std::optional<std::string> preferred_id;
  std::optional<std::string> preferred_name;
  std::optional<std::string> active_device_id;
  std::optional<std::string> active_device_name;
  bool used_fallback = false;
  std::optional<std::string> fallback_reason;
  std::string risk = "unknown";  // "normal", "virtual" or "unknown"
  std::optional<std::string> risk_reason;
  std::optional<std::string> backend;  // "hal_input" or "voice_processing" when the engine says
  bool voice_processing_requested = false;
  bool voice_processing_active = false;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const AudioInputStatus&, const AudioInputStatus&) = default;
};

struct PermissionsStatus {
  bool microphone = false;
  bool accessibility = false;
  bool input_monitoring = false;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const PermissionsStatus&, const PermissionsStatus&) = default;
};

struct HudStatus {
  std::string size;  // "small", "medium" or "large"
  bool arming_active = false;
  bool warmup_active = false;
  std::string warmup_message;  // "Warming up {}…" while warming up, otherwise empty
  std::optional<std::string> last_error_code;
  // Whether the last error is the HUD's message now: from the error until its display ends or
  // the HUD shows anything else. An earlier error stays the last one for diagnostics only.
  bool error_active = false;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const HudStatus&, const HudStatus&) = default;
};

struct DiagnosticsSelfCheck {
  std::string started_at;
  std::string finished_at;
  uint64_t duration_ms = 0;
  bool permissions_ok = false;
  bool engine_available = false;
  bool hotkey_active = false;
  bool microphone_ready = false;
  bool injection_ok = false;
  std::vector<std::string> notes;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const DiagnosticsSelfCheck&, const DiagnosticsSelfCheck&) = default;
};

// The outcome of one speech-to-text test case.
struct DiagnosticsSTTResult {
  std::string id;
  std::string engine;
  std::string locale;
  std::string audio_file;
  std::string expected;
  std::optional<int32_t> min_normalized_length;
  std::optional<std::string> tier;
  std::string transcript;
  std::string normalized_expected;
  std::string normalized_transcript;
  bool ok = false;
  std::optional<std::string> error;
  std::string started_at;
  std::string finished_at;
  uint64_t duration_ms = 0;

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const DiagnosticsSTTResult&, const DiagnosticsSTTResult&) = default;
};

struct DiagnosticsSTTCheck {
  std::string started_at;
  std::string finished_at;
  uint64_t duration_ms = 0;
  bool passed = false;
  std::vector<std::string> notes;
  std::vector<DiagnosticsSTTResult> results;  // in case order

  base::Json to_json_value() const;
  std::string to_json_text() const;
  friend bool operator==(const DiagnosticsSTTCheck&, const DiagnosticsSTTCheck&) = default;
};

struct DiagnosticsSnapshot {
  std::string timestamp;
  std::string app_version;
  std::string build = "-";
  std::string os_version;
  std::string state = "idle";  // "idle", "listening", "processing" or "correcting"
  HudStatus hud;
  PermissionsStatus permissions;
  AudioInputStatus audio_input;
  HotkeyStatus hotkey;
  EngineStatus engine;
  std::string cleanup;
  std::string last_partial;
  std::string last_final;
  std::string last_insert;
  float mic_level = 0.0f;
  float mic_peak = 0.0f;
  std::string last_error;
  std::string log_path;
  // The four members below are left out entirely when absent (not written as null).
  std::optional<DiagnosticsSelfCheck> self_check;
  std::optional<DiagnosticsSTTCheck> stt_check;
  std::optional<base::Json> openclaw_integration;
  std::optional<base::Json> action;

  // Levels are widened to 64-bit floats here (0.1f reads 0.10000000149011612).
  base::Json to_json_value() const;
  // Levels are written in their shortest 32-bit form here (0.1f reads 0.1).
  std::string to_json_text() const;
  friend bool operator==(const DiagnosticsSnapshot&, const DiagnosticsSnapshot&) = default;
};

// A recorder time as the records carry it: UTC RFC 3339 with milliseconds, or none.
std::optional<std::string> time_text(const std::optional<base::SystemTime>& time);

}  // namespace orvix::core::diagnostics
