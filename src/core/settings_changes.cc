#include "core/settings_changes.h"

#include <utility>

#include "base/unicode.h"
#include "core/audio_devices.h"
#include "core/controller/provider.h"

namespace orvix::core::settings {

namespace {

// One field set to a captured value.
template <typename T>
AppSettings set_field(SettingsStore& store, T AppSettings::*field, T value) {
  return store.update([&](AppSettings& s) { s.*field = std::move(value); });
}

}  // namespace

// --- Model selection, installation, clearing and deletion ---

AppSettings select_whisper_model(SettingsStore& store, std::string id) {
  return store.update([&](AppSettings& s) {
    s.whisper_model_path.reset();
    s.whisper_model_id = id;
    s.active_stt_model_id = id;
    s.stt_provider = SttProvider::Whisper;
  });
}

AppSettings select_parakeet_model(SettingsStore& store, std::string id) {
  return store.update([&](AppSettings& s) {
    s.parakeet_model_path.reset();
    s.parakeet_model_id = id;
    s.active_stt_model_id = id;
    s.stt_provider = SttProvider::Parakeet;
  });
}

AppSettings select_qwen_model(SettingsStore& store, std::string id) {
  return store.update([&](AppSettings& s) {
    s.qwen_model_id = id;
    s.active_stt_model_id = id;
    s.stt_provider = SttProvider::Qwen;
  });
}

AppSettings finish_parakeet_install(SettingsStore& store, const std::filesystem::path& binary_path,
                                    const std::filesystem::path& model_dir, std::string id) {
  std::string binary = base::utf8_lossy(binary_path.native());
  std::string model = base::utf8_lossy(model_dir.native());
  return store.update([&](AppSettings& s) {
    s.parakeet_binary_path = binary;
    s.parakeet_model_path = model;
    s.parakeet_model_id = id;
    s.active_stt_model_id = id;
    s.stt_provider = SttProvider::Parakeet;
  });
}

AppSettings clear_whisper_downloads(SettingsStore& store) {
  return store.update([](AppSettings& s) {
    s.whisper_binary_path.reset();
    s.whisper_model_path.reset();
    s.whisper_model_id = std::string(kDefaultWhisperModelId);
    if (controller::provider_for_model_id(s.active_stt_model_id) == SttProvider::Whisper) {
      s.active_stt_model_id = std::string(kDefaultWhisperModelId);
      s.stt_provider = SttProvider::Whisper;
    }
  });
}

AppSettings clear_parakeet_downloads(SettingsStore& store) {
  return store.update([](AppSettings& s) {
    s.parakeet_binary_path.reset();
    s.parakeet_model_path.reset();
    s.parakeet_model_id = std::string(kDefaultParakeetModelId);
    if (controller::provider_for_model_id(s.active_stt_model_id) == SttProvider::Parakeet) {
      s.active_stt_model_id = std::string(kDefaultParakeetModelId);
      s.stt_provider = SttProvider::Parakeet;
    }
  });
}

AppSettings clear_qwen_downloads(SettingsStore& store, std::optional<ProviderFallback> fallback) {
  return store.update([&](AppSettings& s) {
    if (fallback && controller::provider_for_model_id(s.active_stt_model_id) == SttProvider::Qwen) {
      s.active_stt_model_id = fallback->model_id;
      s.stt_provider = fallback->provider;
    }
  });
}

AppSettings fall_back_after_whisper_model_deleted(SettingsStore& store, std::string deleted_id) {
  return store.update([&](AppSettings& s) {
    s.whisper_model_id = std::string(kDefaultWhisperModelId);
    if (s.active_stt_model_id == deleted_id) {
      s.active_stt_model_id = std::string(kDefaultWhisperModelId);
      s.stt_provider = SttProvider::Whisper;
    }
  });
}

AppSettings fall_back_after_parakeet_model_deleted(SettingsStore& store, std::string deleted_id) {
  return store.update([&](AppSettings& s) {
    s.parakeet_model_id = std::string(kDefaultParakeetModelId);
    if (s.active_stt_model_id == deleted_id) {
      s.active_stt_model_id = std::string(kDefaultParakeetModelId);
      s.stt_provider = SttProvider::Parakeet;
    }
  });
}

// --- Engine paths, languages and audio input ---

AppSettings set_whisper_model_path(SettingsStore& store, std::string path) {
  return set_field(store, &AppSettings::whisper_model_path, std::optional<std::string>(std::move(path)));
}
AppSettings clear_whisper_model_path(SettingsStore& store) {
  return set_field(store, &AppSettings::whisper_model_path, std::optional<std::string>());
}
AppSettings set_whisper_binary_path(SettingsStore& store, std::string path) {
  return set_field(store, &AppSettings::whisper_binary_path, std::optional<std::string>(std::move(path)));
}
AppSettings clear_whisper_binary_path(SettingsStore& store) {
  return set_field(store, &AppSettings::whisper_binary_path, std::optional<std::string>());
}
AppSettings set_whisper_language_code(SettingsStore& store, std::string code) {
  return set_field(store, &AppSettings::whisper_language_code, std::move(code));
}
AppSettings set_parakeet_model_path(SettingsStore& store, std::string path) {
  return set_field(store, &AppSettings::parakeet_model_path, std::optional<std::string>(std::move(path)));
}
AppSettings clear_parakeet_model_path(SettingsStore& store) {
  return set_field(store, &AppSettings::parakeet_model_path, std::optional<std::string>());
}
AppSettings set_parakeet_binary_path(SettingsStore& store, std::string path) {
  return set_field(store, &AppSettings::parakeet_binary_path, std::optional<std::string>(std::move(path)));
}
AppSettings clear_parakeet_binary_path(SettingsStore& store) {
  return set_field(store, &AppSettings::parakeet_binary_path, std::optional<std::string>());
}
AppSettings set_parakeet_language_code(SettingsStore& store, std::string code) {
  return set_field(store, &AppSettings::parakeet_language_code, std::move(code));
}
AppSettings set_qwen_language_code(SettingsStore& store, std::string code) {
  return set_field(store, &AppSettings::qwen_language_code, std::move(code));
}
AppSettings set_qwen_always_armed_capture(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::qwen_always_armed_capture, enabled);
}

AppSettings set_preferred_audio_input(SettingsStore& store, std::optional<std::string> device_id) {
  return store.update([&](AppSettings& s) {
    if (!device_id) {
      s.preferred_audio_input_id.reset();
      s.preferred_audio_input_name.reset();
      return;
    }
    // Looked up under the settings mutex, so the stored name belongs to the device list of now.
    const auto resolved = audio_devices::resolve_input_device(device_id, std::nullopt);
    s.preferred_audio_input_id = *device_id;
    s.preferred_audio_input_name =
        resolved.device ? std::optional<std::string>(resolved.device->name) : std::nullopt;
  });
}

// --- Hotkeys ---

AppSettings set_hotkey_mode(SettingsStore& store, std::string mode, bool hold_enabled) {
  return store.update([&](AppSettings& s) {
    s.hotkey_mode = mode;
    s.hotkeys.hold_enabled = hold_enabled;
    s.fn_hold_to_talk_enabled = hold_enabled;
  });
}

AppSettings set_toggle_hotkey_with_legacy_switch(SettingsStore& store, bool enabled) {
  return store.update([&](AppSettings& s) {
    s.hotkeys.toggle_enabled = enabled;
    s.fn_space_toggle_enabled = enabled;
  });
}

AppSettings set_hold_hotkey_with_legacy_switch(SettingsStore& store, bool enabled) {
  return store.update([&](AppSettings& s) {
    s.hotkeys.hold_enabled = enabled;
    s.fn_hold_to_talk_enabled = enabled;
  });
}

AppSettings set_hold_hotkey_enabled(SettingsStore& store, bool enabled) {
  return store.update([&](AppSettings& s) { s.hotkeys.hold_enabled = enabled; });
}

AppSettings set_toggle_hotkey_enabled(SettingsStore& store, bool enabled) {
  return store.update([&](AppSettings& s) { s.hotkeys.toggle_enabled = enabled; });
}

AppSettings set_hold_binding(SettingsStore& store, std::optional<HotkeyBinding> binding) {
  return store.update([&](AppSettings& s) { s.hotkeys.hold_binding = binding; });
}

AppSettings set_toggle_binding(SettingsStore& store, std::optional<HotkeyBinding> binding) {
  return store.update([&](AppSettings& s) { s.hotkeys.toggle_binding = binding; });
}

// --- Switches and lists ---

AppSettings set_cleanup_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_enabled, enabled);
}
AppSettings set_cleanup_codex_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_codex_enabled, enabled);
}
AppSettings set_cleanup_fix_grammar(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_fix_grammar, enabled);
}
AppSettings set_cleanup_remove_fillers(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_remove_fillers, enabled);
}
AppSettings set_cleanup_smart_punctuation(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_smart_punctuation, enabled);
}
AppSettings set_cleanup_professional_tone(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::cleanup_professional_tone, enabled);
}
AppSettings set_live_transcription_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::live_transcription_enabled, enabled);
}
AppSettings set_live_transcription_preview_model_id(SettingsStore& store, std::string model_id) {
  return set_field(store, &AppSettings::live_transcription_preview_model_id, std::move(model_id));
}
AppSettings set_remote_desktop_compat_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::remote_desktop_compat_enabled, enabled);
}
AppSettings set_remote_desktop_auto_paste_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::remote_desktop_auto_paste_enabled, enabled);
}
AppSettings set_keep_transcript_in_clipboard(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::keep_transcript_in_clipboard, enabled);
}
AppSettings set_clipboard_fallback_when_no_input_focused(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::clipboard_fallback_when_no_input_focused, enabled);
}
AppSettings set_hud_size(SettingsStore& store, HudSize size) { return set_field(store, &AppSettings::hud_size, size); }
AppSettings set_agent_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::agent_enabled, enabled);
}
AppSettings set_agent_confirm_risky(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::agent_confirm_risky, enabled);
}
AppSettings set_agent_extended_actions_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::agent_extended_actions_enabled, enabled);
}
AppSettings set_dictionary_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::dictionary_enabled, enabled);
}
AppSettings set_dictionary_preset(SettingsStore& store, std::string preset) {
  return set_field(store, &AppSettings::dictionary_preset, std::move(preset));
}
AppSettings set_dictionary_user_entries(SettingsStore& store, std::vector<DictionaryEntry> entries) {
  return set_field(store, &AppSettings::dictionary_user_entries, std::move(entries));
}
AppSettings set_save_whisper_recordings(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::save_whisper_recordings, enabled);
}
AppSettings set_history_enabled(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::history_enabled, enabled);
}
AppSettings set_history_retention_days(SettingsStore& store, std::optional<uint32_t> days) {
  return set_field(store, &AppSettings::history_retention_days, days);
}

// --- Controller services ---

AppSettings set_launch_at_login(SettingsStore& store, bool enabled) {
  return set_field(store, &AppSettings::launch_at_login, enabled);
}
AppSettings mark_onboarding_completed(SettingsStore& store) {
  return set_field(store, &AppSettings::onboarding_completed, true);
}
AppSettings set_pending_update_version(SettingsStore& store, std::optional<std::string> version) {
  return set_field(store, &AppSettings::pending_update_version, std::move(version));
}
AppSettings clear_pending_update_version(SettingsStore& store) {
  return set_field(store, &AppSettings::pending_update_version, std::optional<std::string>());
}
AppSettings set_analytics_device_id(SettingsStore& store, std::string device_id) {
  return store.update([&](AppSettings& s) { s.analytics.analytics_device_id = device_id; });
}

}  // namespace orvix::core::settings
