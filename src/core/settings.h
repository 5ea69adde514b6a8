// The persistent settings record, its companions and defaults, the text forms of its two
// enumerations, and the exact form of "settings.json" with the reader that turns it back into a
// record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"

namespace orvix::core::settings {

// Whether the Qwen runtime can run on this system: its MLX packages need an Apple Silicon Mac.
// Where it cannot, no default or fallback picks Qwen and nothing warms it up; a Qwen model the
// user chose stays chosen.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr bool kQwenRuntimeRunsHere = true;
#else
inline constexpr bool kQwenRuntimeRunsHere = false;
#endif

// The speech engine. Behaves like a scoped enumeration (SttProvider::Qwen, switch, ==) and
// carries its text form and lenient parser.
class SttProvider {
 public:
  enum Value : uint8_t { Parakeet, Qwen, Whisper };

  constexpr SttProvider() = default;
  constexpr SttProvider(Value value) : value_(value) {}  // NOLINT: implicit like an enum
  constexpr operator Value() const { return value_; }    // NOLINT

  // Trims Unicode white space and compares with the text forms ignoring ASCII case.
  static std::optional<SttProvider> from_str(std::string_view text);
  // "parakeet", "qwen", "whisper".
  std::string_view as_str() const;

 private:
  Value value_ = kQwenRuntimeRunsHere ? Qwen : Whisper;
};

// The size of the floating HUD.
class HudSize {
 public:
  enum Value : uint8_t { Small, Medium, Large };

  constexpr HudSize() = default;
  constexpr HudSize(Value value) : value_(value) {}  // NOLINT
  constexpr operator Value() const { return value_; }  // NOLINT

  static std::optional<HudSize> from_str(std::string_view text);
  // "small", "medium", "large".
  std::string_view as_str() const;
  // "Small", "Medium", "Large": how log lines print the size.
  std::string_view debug_name() const;

 private:
  Value value_ = Medium;
};

struct HotkeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool fn_key = false;
  bool operator==(const HotkeyModifiers&) const = default;
};

struct HotkeyBinding {
  // The key's stable name as the hotkey engine names keys ("Function", "Space", ...).
  std::string key;
  HotkeyModifiers modifiers;
  bool operator==(const HotkeyBinding&) const = default;
};

// Default construction gives the default hotkeys: hold on Fn alone, toggle on Fn+Space.
struct HotkeySettings {
  bool hold_enabled = true;
  std::optional<HotkeyBinding> hold_binding = HotkeyBinding{"Function", {}};
  bool toggle_enabled = true;
  std::optional<HotkeyBinding> toggle_binding = HotkeyBinding{"Space", {.fn_key = true}};
  bool operator==(const HotkeySettings&) const = default;
};

struct DictionaryEntry {
  std::string from;
  std::string to;
  bool operator==(const DictionaryEntry&) const = default;
};

// Its one field is written as a key of the top-level settings object, not as a nested object.
struct AnalyticsIdentitySettings {
  std::optional<std::string> analytics_device_id;
  bool operator==(const AnalyticsIdentitySettings&) const = default;
};

inline constexpr std::string_view kDefaultWhisperModelId = "large-v3-turbo";
inline constexpr std::string_view kDefaultParakeetModelId = "parakeet-tdt-0.6b-v3-int8";
inline constexpr std::string_view kDefaultQwenModelId = "mlx-community/Qwen3-ASR-1.7B-8bit";
// The engine and model of the default record: Qwen where it runs, Whisper elsewhere.
inline constexpr SttProvider kDefaultSttProvider{kQwenRuntimeRunsHere ? SttProvider::Qwen : SttProvider::Whisper};
inline constexpr std::string_view kDefaultActiveSttModelId =
    kQwenRuntimeRunsHere ? kDefaultQwenModelId : kDefaultWhisperModelId;

// Default construction gives the default record. Field order is the key order of the file.
struct AppSettings {
  SttProvider stt_provider = kDefaultSttProvider;
  std::string active_stt_model_id{kDefaultActiveSttModelId};
  std::string whisper_model_id{kDefaultWhisperModelId};
  std::optional<std::string> whisper_model_path;
  std::optional<std::string> whisper_binary_path;
  std::string whisper_language_code = "auto";
  std::string parakeet_model_id{kDefaultParakeetModelId};
  std::optional<std::string> parakeet_model_path;
  std::optional<std::string> parakeet_binary_path;
  std::string parakeet_language_code = "auto";
  std::string qwen_model_id{kDefaultQwenModelId};
  std::string qwen_language_code = "auto";
  bool qwen_always_armed_capture = true;
  std::optional<std::string> preferred_audio_input_id;
  std::optional<std::string> preferred_audio_input_name;
  bool save_whisper_recordings = false;
  bool history_enabled = true;
  std::optional<uint32_t> history_retention_days;
  HotkeySettings hotkeys;
  std::optional<bool> fn_space_toggle_enabled;
  std::optional<bool> fn_hold_to_talk_enabled;
  std::string hotkey_mode = "hold";
  bool cleanup_enabled = true;
  bool cleanup_codex_enabled = false;
  bool cleanup_fix_grammar = true;
  bool cleanup_remove_fillers = true;
  bool cleanup_smart_punctuation = true;
  bool cleanup_professional_tone = false;
  bool live_transcription_enabled = false;
  std::string live_transcription_preview_model_id = "tiny";
  bool remote_desktop_compat_enabled = true;
  bool remote_desktop_auto_paste_enabled = false;
  bool keep_transcript_in_clipboard = true;
  bool clipboard_fallback_when_no_input_focused = true;
  HudSize hud_size = HudSize::Medium;
  bool launch_at_login = false;
  bool onboarding_completed = false;
  std::optional<std::string> pending_update_version;
  bool agent_enabled = false;
  std::string agent_provider = "codex";
  bool agent_confirm_risky = true;
  bool agent_extended_actions_enabled = true;
  bool dictionary_enabled = true;
  std::string dictionary_preset = "developer";
  std::vector<DictionaryEntry> dictionary_user_entries;
  AnalyticsIdentitySettings analytics;

  bool operator==(const AppSettings&) const = default;
};

// JSON values for the UI: objects with their keys in ascending order.
void to_json(base::Json& out, SttProvider provider);
void to_json(base::Json& out, HudSize size);
void to_json(base::Json& out, const HotkeyModifiers& modifiers);
void to_json(base::Json& out, const HotkeyBinding& binding);
void to_json(base::Json& out, const DictionaryEntry& entry);

// The content of "settings.json" for a record: fixed key order, two-space layout, no final line
// feed. Cannot fail.
std::string settings_file_text(const AppSettings& settings);

// Reads a record from the top-level object of the file. Absent keys take their defaults, unknown
// keys are ignored, a value of the wrong type fails the whole reading. The error is a reason
// text that nothing shows.
std::expected<AppSettings, std::string> read_settings(const base::Json& object);

}  // namespace orvix::core::settings
