// Every change the system makes to the persistent settings, one function per call site. Each runs
// one SettingsStore::update: the edit under the settings mutex, then the whole-file write, and
// returns the store's copy of the record after the change (callers that need the new settings
// normally take a fresh snapshot instead). A failed write leaves the record as the file holds it
// and is reported by the store (see SettingsStore::update). Values arrive validated by the request
// parser or computed by the caller.
//
// While the settings mutex is held, set_preferred_audio_input lists the audio input devices and
// the clearing changes ask controller::provider_for_model_id; no other lock is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/settings_store.h"

namespace orvix::core::settings {

// --- Model selection, installation, clearing and deletion ---

// Forgets the custom model file; the id becomes the Whisper and the active model.
AppSettings select_whisper_model(SettingsStore& store, std::string id);
// Forgets the custom model folder; the id becomes the Parakeet and the active model.
AppSettings select_parakeet_model(SettingsStore& store, std::string id);
AppSettings select_qwen_model(SettingsStore& store, std::string id);
// Stores the installed tool and model folder (invalid UTF-8 replaced by U+FFFD) and selects the id.
AppSettings finish_parakeet_install(SettingsStore& store, const std::filesystem::path& binary_path,
                                    const std::filesystem::path& model_dir, std::string id);
// Forgets both Whisper paths and resets the Whisper model; the active model falls back to the
// default Whisper model only while it is a Whisper model.
AppSettings clear_whisper_downloads(SettingsStore& store);
AppSettings clear_parakeet_downloads(SettingsStore& store);

struct ProviderFallback {
  SttProvider provider;
  std::string model_id;
};
// Moves the active model to the fallback only while it is a Qwen model and a fallback is given;
// qwen_model_id is never touched. Writes the file in every case.
AppSettings clear_qwen_downloads(SettingsStore& store, std::optional<ProviderFallback> fallback);
// Resets the Whisper model; the active model falls back only when it equals the deleted id byte
// for byte.
AppSettings fall_back_after_whisper_model_deleted(SettingsStore& store, std::string deleted_id);
AppSettings fall_back_after_parakeet_model_deleted(SettingsStore& store, std::string deleted_id);

// --- Engine paths, languages and audio input ---

AppSettings set_whisper_model_path(SettingsStore& store, std::string path);
AppSettings clear_whisper_model_path(SettingsStore& store);
AppSettings set_whisper_binary_path(SettingsStore& store, std::string path);
AppSettings clear_whisper_binary_path(SettingsStore& store);
AppSettings set_whisper_language_code(SettingsStore& store, std::string code);
AppSettings set_parakeet_model_path(SettingsStore& store, std::string path);
AppSettings clear_parakeet_model_path(SettingsStore& store);
AppSettings set_parakeet_binary_path(SettingsStore& store, std::string path);
AppSettings clear_parakeet_binary_path(SettingsStore& store);
AppSettings set_parakeet_language_code(SettingsStore& store, std::string code);
AppSettings set_qwen_language_code(SettingsStore& store, std::string code);
AppSettings set_qwen_always_armed_capture(SettingsStore& store, bool enabled);
// Absent: forgets both preferred-input fields. Present (trimmed, not blank): stores the id and
// the name of the device that resolve_input_device chooses for it, which may be the fallback
// device, or no name when it chooses none.
AppSettings set_preferred_audio_input(SettingsStore& store, std::optional<std::string> device_id);

// --- Hotkeys ---

// `hold_enabled` is the caller's "mode is hold"; it also sets the legacy hold switch.
AppSettings set_hotkey_mode(SettingsStore& store, std::string mode, bool hold_enabled);
// The toggle hotkey together with its legacy switch fn_space_toggle_enabled.
AppSettings set_toggle_hotkey_with_legacy_switch(SettingsStore& store, bool enabled);
// The hold hotkey together with its legacy switch fn_hold_to_talk_enabled.
AppSettings set_hold_hotkey_with_legacy_switch(SettingsStore& store, bool enabled);
AppSettings set_hold_hotkey_enabled(SettingsStore& store, bool enabled);
AppSettings set_toggle_hotkey_enabled(SettingsStore& store, bool enabled);
AppSettings set_hold_binding(SettingsStore& store, std::optional<HotkeyBinding> binding);
AppSettings set_toggle_binding(SettingsStore& store, std::optional<HotkeyBinding> binding);

// --- Switches and lists ---

AppSettings set_cleanup_enabled(SettingsStore& store, bool enabled);
AppSettings set_cleanup_codex_enabled(SettingsStore& store, bool enabled);
AppSettings set_cleanup_fix_grammar(SettingsStore& store, bool enabled);
AppSettings set_cleanup_remove_fillers(SettingsStore& store, bool enabled);
AppSettings set_cleanup_smart_punctuation(SettingsStore& store, bool enabled);
AppSettings set_cleanup_professional_tone(SettingsStore& store, bool enabled);
AppSettings set_live_transcription_enabled(SettingsStore& store, bool enabled);
AppSettings set_live_transcription_preview_model_id(SettingsStore& store, std::string model_id);
AppSettings set_remote_desktop_compat_enabled(SettingsStore& store, bool enabled);
AppSettings set_remote_desktop_auto_paste_enabled(SettingsStore& store, bool enabled);
AppSettings set_keep_transcript_in_clipboard(SettingsStore& store, bool enabled);
AppSettings set_clipboard_fallback_when_no_input_focused(SettingsStore& store, bool enabled);
AppSettings set_hud_size(SettingsStore& store, HudSize size);
AppSettings set_agent_enabled(SettingsStore& store, bool enabled);
AppSettings set_agent_confirm_risky(SettingsStore& store, bool enabled);
AppSettings set_agent_extended_actions_enabled(SettingsStore& store, bool enabled);
AppSettings set_dictionary_enabled(SettingsStore& store, bool enabled);
AppSettings set_dictionary_preset(SettingsStore& store, std::string preset);
// Replaces the whole list, in the given order.
AppSettings set_dictionary_user_entries(SettingsStore& store, std::vector<DictionaryEntry> entries);
AppSettings set_save_whisper_recordings(SettingsStore& store, bool enabled);
AppSettings set_history_enabled(SettingsStore& store, bool enabled);
AppSettings set_history_retention_days(SettingsStore& store, std::optional<uint32_t> days);

// --- Controller services (each caller decides when a write is due) ---

AppSettings set_launch_at_login(SettingsStore& store, bool enabled);
// One-way latch: only ever sets the flag.
AppSettings mark_onboarding_completed(SettingsStore& store);
AppSettings set_pending_update_version(SettingsStore& store, std::optional<std::string> version);
AppSettings clear_pending_update_version(SettingsStore& store);
AppSettings set_analytics_device_id(SettingsStore& store, std::string device_id);

}  // namespace orvix::core::settings
