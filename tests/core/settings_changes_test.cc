#include "core/settings_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/audio_devices.h"
#include "support/test_support.h"

namespace orvix::core::settings {
namespace {

using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using orvix::testing::write_text;
namespace ad = orvix::core::audio_devices;
namespace fs = std::filesystem;

using Edit = std::function<void(AppSettings&)>;

struct Case {
  std::string name;
  Edit start;                                      // the stored record before the change
  std::function<AppSettings(SettingsStore&)> change;
  Edit expect;                                     // what the change does to the start record
  std::optional<ad::RawInputDeviceList> devices = std::nullopt;  // the audio inputs while the change runs
};

const ad::RawInputDeviceList kDevices = {
    {{12, "MacBook Pro Microphone", 1}, {73, "USB Mic", 2}, {80, "Unplugged soon", 0}},
    12,
};

void parakeet_active(AppSettings& s) {
  s.stt_provider = SttProvider::Parakeet;
  s.active_stt_model_id = "parakeet-tdt-0.6b-v2-int8";
  s.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8";
}

void whisper_active(AppSettings& s, const std::string& id) {
  s.stt_provider = SttProvider::Whisper;
  s.active_stt_model_id = id;
  s.whisper_model_id = id;
}

std::vector<Case> all_changes() {
  const auto none = [](AppSettings&) {};
  std::vector<Case> cases = {
      // Model selection, installation, clearing and deletion.
      {"select a Whisper model forgets the custom file",
       [](AppSettings& s) { s.whisper_model_path = "/m/custom.bin"; },
       [](SettingsStore& st) { return select_whisper_model(st, "small.en"); },
       [](AppSettings& s) {
         s.whisper_model_path.reset();
         whisper_active(s, "small.en");
       }},
      {"select a Parakeet model forgets the custom folder",
       [](AppSettings& s) { s.parakeet_model_path = "/m/p"; },
       [](SettingsStore& st) { return select_parakeet_model(st, "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09"); },
       [](AppSettings& s) {
         s.parakeet_model_path.reset();
         s.parakeet_model_id = "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09";
         s.active_stt_model_id = "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09";
         s.stt_provider = SttProvider::Parakeet;
       }},
      {"select a Qwen model", parakeet_active,
       [](SettingsStore& st) { return select_qwen_model(st, "mlx-community/Qwen3-ASR-1.7B-8bit"); },
       [](AppSettings& s) {
         s.qwen_model_id = "mlx-community/Qwen3-ASR-1.7B-8bit";
         s.active_stt_model_id = "mlx-community/Qwen3-ASR-1.7B-8bit";
         s.stt_provider = SttProvider::Qwen;
       }},
      {"finish a Parakeet install", none,
       [](SettingsStore& st) {
         return finish_parakeet_install(st, fs::path("/s/Parakeet/sherpa-onnx-offline"), fs::path("/s/M\xFF"),
                                        "parakeet-tdt-0.6b-v2-int8");
       },
       [](AppSettings& s) {
         s.parakeet_binary_path = "/s/Parakeet/sherpa-onnx-offline";
         s.parakeet_model_path = "/s/M\xEF\xBF\xBD";
         parakeet_active(s);
       }},
      {"clear the Whisper downloads while Parakeet is active",
       [](AppSettings& s) {
         parakeet_active(s);
         s.whisper_model_id = "tiny";
         s.whisper_model_path = "/w/m.bin";
         s.whisper_binary_path = "/w/whisper-cli";
       },
       [](SettingsStore& st) { return clear_whisper_downloads(st); },
       [](AppSettings& s) {
         s.whisper_model_id = "large-v3-turbo";
         s.whisper_model_path.reset();
         s.whisper_binary_path.reset();
       }},
      {"clear the Whisper downloads while Whisper is active",
       [](AppSettings& s) {
         whisper_active(s, "base.en");
         s.whisper_binary_path = "/w/whisper-cli";
       },
       [](SettingsStore& st) { return clear_whisper_downloads(st); },
       [](AppSettings& s) {
         s.whisper_binary_path.reset();
         whisper_active(s, "large-v3-turbo");
       }},
      {"clear the Parakeet downloads while Parakeet is active",
       [](AppSettings& s) {
         parakeet_active(s);
         s.parakeet_binary_path = "/p/sherpa";
         s.parakeet_model_path = "/p/m";
       },
       [](SettingsStore& st) { return clear_parakeet_downloads(st); },
       [](AppSettings& s) {
         s.parakeet_binary_path.reset();
         s.parakeet_model_path.reset();
         s.parakeet_model_id = "parakeet-tdt-0.6b-v3-int8";
         s.active_stt_model_id = "parakeet-tdt-0.6b-v3-int8";
       }},
      {"clear the Parakeet downloads while Qwen is active",
       [](AppSettings& s) { s.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8"; },
       [](SettingsStore& st) { return clear_parakeet_downloads(st); },
       [](AppSettings& s) { s.parakeet_model_id = "parakeet-tdt-0.6b-v3-int8"; }},
      {"clear the Qwen downloads without a fallback", none,
       [](SettingsStore& st) { return clear_qwen_downloads(st, std::nullopt); }, none},
      {"clear the Qwen downloads with a fallback",
       [](AppSettings& s) {
         s.active_stt_model_id = "mlx-community/Qwen3-ASR-1.7B-8bit";
         s.stt_provider = SttProvider::Qwen;
       },
       [](SettingsStore& st) {
         return clear_qwen_downloads(st, ProviderFallback{SttProvider::Parakeet, "parakeet-tdt-0.6b-v3-int8"});
       },
       [](AppSettings& s) {
         s.active_stt_model_id = "parakeet-tdt-0.6b-v3-int8";
         s.stt_provider = SttProvider::Parakeet;
       }},
      {"clear the Qwen downloads with a fallback while Whisper is active",
       [](AppSettings& s) { whisper_active(s, "tiny"); },
       [](SettingsStore& st) {
         return clear_qwen_downloads(st, ProviderFallback{SttProvider::Parakeet, "parakeet-tdt-0.6b-v3-int8"});
       },
       none},
      {"delete the active Whisper model", [](AppSettings& s) { whisper_active(s, "small.en"); },
       [](SettingsStore& st) { return fall_back_after_whisper_model_deleted(st, "small.en"); },
       [](AppSettings& s) { whisper_active(s, "large-v3-turbo"); }},
      {"delete a Whisper model while Parakeet is active",
       [](AppSettings& s) {
         parakeet_active(s);
         s.whisper_model_id = "small.en";
       },
       [](SettingsStore& st) { return fall_back_after_whisper_model_deleted(st, "small.en"); },
       [](AppSettings& s) { s.whisper_model_id = "large-v3-turbo"; }},
      {"delete a Whisper model differing in case only", [](AppSettings& s) { whisper_active(s, "Small.en"); },
       [](SettingsStore& st) { return fall_back_after_whisper_model_deleted(st, "small.en"); },
       [](AppSettings& s) { s.whisper_model_id = "large-v3-turbo"; }},
      {"delete the active Parakeet model", parakeet_active,
       [](SettingsStore& st) { return fall_back_after_parakeet_model_deleted(st, "parakeet-tdt-0.6b-v2-int8"); },
       [](AppSettings& s) {
         s.parakeet_model_id = "parakeet-tdt-0.6b-v3-int8";
         s.active_stt_model_id = "parakeet-tdt-0.6b-v3-int8";
       }},
      {"delete a Parakeet model that is not active",
       [](AppSettings& s) { s.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8"; },
       [](SettingsStore& st) { return fall_back_after_parakeet_model_deleted(st, "parakeet-tdt-0.6b-v2-int8"); },
       [](AppSettings& s) { s.parakeet_model_id = "parakeet-tdt-0.6b-v3-int8"; }},

      // Engine paths, languages and audio input.
      {"custom Whisper model file", none, [](SettingsStore& st) { return set_whisper_model_path(st, "/m/x.bin"); },
       [](AppSettings& s) { s.whisper_model_path = "/m/x.bin"; }},
      {"forget the Whisper model file", [](AppSettings& s) { s.whisper_model_path = "/m/x.bin"; },
       [](SettingsStore& st) { return clear_whisper_model_path(st); },
       [](AppSettings& s) { s.whisper_model_path.reset(); }},
      {"custom Whisper tool", none, [](SettingsStore& st) { return set_whisper_binary_path(st, "/t/whisper-cli"); },
       [](AppSettings& s) { s.whisper_binary_path = "/t/whisper-cli"; }},
      {"forget the Whisper tool", [](AppSettings& s) { s.whisper_binary_path = "/t/whisper-cli"; },
       [](SettingsStore& st) { return clear_whisper_binary_path(st); },
       [](AppSettings& s) { s.whisper_binary_path.reset(); }},
      {"Whisper language", none, [](SettingsStore& st) { return set_whisper_language_code(st, "de"); },
       [](AppSettings& s) { s.whisper_language_code = "de"; }},
      {"custom Parakeet model folder", none, [](SettingsStore& st) { return set_parakeet_model_path(st, "/p/m"); },
       [](AppSettings& s) { s.parakeet_model_path = "/p/m"; }},
      {"forget the Parakeet model folder", [](AppSettings& s) { s.parakeet_model_path = "/p/m"; },
       [](SettingsStore& st) { return clear_parakeet_model_path(st); },
       [](AppSettings& s) { s.parakeet_model_path.reset(); }},
      {"custom Parakeet tool", none, [](SettingsStore& st) { return set_parakeet_binary_path(st, "/p/sherpa"); },
       [](AppSettings& s) { s.parakeet_binary_path = "/p/sherpa"; }},
      {"forget the Parakeet tool", [](AppSettings& s) { s.parakeet_binary_path = "/p/sherpa"; },
       [](SettingsStore& st) { return clear_parakeet_binary_path(st); },
       [](AppSettings& s) { s.parakeet_binary_path.reset(); }},
      {"Parakeet language", none, [](SettingsStore& st) { return set_parakeet_language_code(st, "fr"); },
       [](AppSettings& s) { s.parakeet_language_code = "fr"; }},
      {"Qwen language", none, [](SettingsStore& st) { return set_qwen_language_code(st, "zh"); },
       [](AppSettings& s) { s.qwen_language_code = "zh"; }},
      {"Qwen always-armed capture", none, [](SettingsStore& st) { return set_qwen_always_armed_capture(st, false); },
       [](AppSettings& s) { s.qwen_always_armed_capture = false; }},
      {"preferred input by id",
       none, [](SettingsStore& st) { return set_preferred_audio_input(st, "73"); },
       [](AppSettings& s) {
         s.preferred_audio_input_id = "73";
         s.preferred_audio_input_name = "USB Mic";
       },
       kDevices},
      {"preferred input unplugged falls back to the default's name",
       none, [](SettingsStore& st) { return set_preferred_audio_input(st, "99"); },
       [](AppSettings& s) {
         s.preferred_audio_input_id = "99";
         s.preferred_audio_input_name = "MacBook Pro Microphone";
       },
       kDevices},
      {"preferred input without any device",
       none, [](SettingsStore& st) { return set_preferred_audio_input(st, "99"); },
       [](AppSettings& s) { s.preferred_audio_input_id = "99"; }, ad::RawInputDeviceList{}},
      {"preferred input cleared",
       [](AppSettings& s) {
         s.preferred_audio_input_id = "73";
         s.preferred_audio_input_name = "USB Mic";
       },
       [](SettingsStore& st) { return set_preferred_audio_input(st, std::nullopt); },
       [](AppSettings& s) {
         s.preferred_audio_input_id.reset();
         s.preferred_audio_input_name.reset();
       },
       kDevices},

      // Hotkeys.
      {"hotkey mode toggle", none, [](SettingsStore& st) { return set_hotkey_mode(st, "toggle", false); },
       [](AppSettings& s) {
         s.hotkey_mode = "toggle";
         s.hotkeys.hold_enabled = false;
         s.fn_hold_to_talk_enabled = false;
       }},
      {"hotkey mode hold", [](AppSettings& s) { s.hotkey_mode = "toggle"; },
       [](SettingsStore& st) { return set_hotkey_mode(st, "hold", true); },
       [](AppSettings& s) {
         s.hotkey_mode = "hold";
         s.fn_hold_to_talk_enabled = true;
       }},
      {"toggle hotkey with its legacy switch", none,
       [](SettingsStore& st) { return set_toggle_hotkey_with_legacy_switch(st, false); },
       [](AppSettings& s) {
         s.hotkeys.toggle_enabled = false;
         s.fn_space_toggle_enabled = false;
       }},
      {"hold hotkey with its legacy switch", none,
       [](SettingsStore& st) { return set_hold_hotkey_with_legacy_switch(st, false); },
       [](AppSettings& s) {
         s.hotkeys.hold_enabled = false;
         s.fn_hold_to_talk_enabled = false;
       }},
      {"hold hotkey", none, [](SettingsStore& st) { return set_hold_hotkey_enabled(st, false); },
       [](AppSettings& s) { s.hotkeys.hold_enabled = false; }},
      {"toggle hotkey", [](AppSettings& s) { s.hotkeys.toggle_enabled = false; },
       [](SettingsStore& st) { return set_toggle_hotkey_enabled(st, true); },
       [](AppSettings& s) { s.hotkeys.toggle_enabled = true; }},
      {"hold binding cleared", none, [](SettingsStore& st) { return set_hold_binding(st, std::nullopt); },
       [](AppSettings& s) { s.hotkeys.hold_binding.reset(); }},
      {"hold binding captured", none,
       [](SettingsStore& st) { return set_hold_binding(st, HotkeyBinding{"F5", {.ctrl = true, .meta = true}}); },
       [](AppSettings& s) { s.hotkeys.hold_binding = HotkeyBinding{"F5", {.ctrl = true, .meta = true}}; }},
      {"toggle binding back to its default", [](AppSettings& s) { s.hotkeys.toggle_binding.reset(); },
       [](SettingsStore& st) { return set_toggle_binding(st, HotkeySettings{}.toggle_binding); },
       [](AppSettings& s) { s.hotkeys.toggle_binding = HotkeyBinding{"Space", {.fn_key = true}}; }},

      // Switches and lists.
      {"cleanup", none, [](SettingsStore& st) { return set_cleanup_enabled(st, false); },
       [](AppSettings& s) { s.cleanup_enabled = false; }},
      {"AI correction", none, [](SettingsStore& st) { return set_cleanup_codex_enabled(st, true); },
       [](AppSettings& s) { s.cleanup_codex_enabled = true; }},
      {"fix grammar", none, [](SettingsStore& st) { return set_cleanup_fix_grammar(st, false); },
       [](AppSettings& s) { s.cleanup_fix_grammar = false; }},
      {"remove fillers", none, [](SettingsStore& st) { return set_cleanup_remove_fillers(st, false); },
       [](AppSettings& s) { s.cleanup_remove_fillers = false; }},
      {"smart punctuation", none, [](SettingsStore& st) { return set_cleanup_smart_punctuation(st, false); },
       [](AppSettings& s) { s.cleanup_smart_punctuation = false; }},
      {"professional tone", none, [](SettingsStore& st) { return set_cleanup_professional_tone(st, true); },
       [](AppSettings& s) { s.cleanup_professional_tone = true; }},
      {"live transcription", none, [](SettingsStore& st) { return set_live_transcription_enabled(st, true); },
       [](AppSettings& s) { s.live_transcription_enabled = true; }},
      {"live preview model", none,
       [](SettingsStore& st) { return set_live_transcription_preview_model_id(st, "base.en"); },
       [](AppSettings& s) { s.live_transcription_preview_model_id = "base.en"; }},
      {"remote desktop compatibility", none,
       [](SettingsStore& st) { return set_remote_desktop_compat_enabled(st, false); },
       [](AppSettings& s) { s.remote_desktop_compat_enabled = false; }},
      {"remote desktop auto paste", none,
       [](SettingsStore& st) { return set_remote_desktop_auto_paste_enabled(st, true); },
       [](AppSettings& s) { s.remote_desktop_auto_paste_enabled = true; }},
      {"keep transcript in clipboard", none,
       [](SettingsStore& st) { return set_keep_transcript_in_clipboard(st, false); },
       [](AppSettings& s) { s.keep_transcript_in_clipboard = false; }},
      {"clipboard fallback", none,
       [](SettingsStore& st) { return set_clipboard_fallback_when_no_input_focused(st, false); },
       [](AppSettings& s) { s.clipboard_fallback_when_no_input_focused = false; }},
      {"HUD size", none, [](SettingsStore& st) { return set_hud_size(st, HudSize::Small); },
       [](AppSettings& s) { s.hud_size = HudSize::Small; }},
      {"agent", none, [](SettingsStore& st) { return set_agent_enabled(st, true); },
       [](AppSettings& s) { s.agent_enabled = true; }},
      {"agent confirms risky actions", none, [](SettingsStore& st) { return set_agent_confirm_risky(st, false); },
       [](AppSettings& s) { s.agent_confirm_risky = false; }},
      {"agent extended actions", none,
       [](SettingsStore& st) { return set_agent_extended_actions_enabled(st, false); },
       [](AppSettings& s) { s.agent_extended_actions_enabled = false; }},
      {"dictionary", none, [](SettingsStore& st) { return set_dictionary_enabled(st, false); },
       [](AppSettings& s) { s.dictionary_enabled = false; }},
      {"dictionary preset", none, [](SettingsStore& st) { return set_dictionary_preset(st, "off"); },
       [](AppSettings& s) { s.dictionary_preset = "off"; }},
      {"dictionary entries replaced in order", [](AppSettings& s) { s.dictionary_user_entries = {{"old", "x"}}; },
       [](SettingsStore& st) {
         return set_dictionary_user_entries(st, {{"z", "Zed"}, {"a \"q\"", "A\nB"}});
       },
       [](AppSettings& s) { s.dictionary_user_entries = {{"z", "Zed"}, {"a \"q\"", "A\nB"}}; }},
      {"save recordings", none, [](SettingsStore& st) { return set_save_whisper_recordings(st, true); },
       [](AppSettings& s) { s.save_whisper_recordings = true; }},
      {"history", none, [](SettingsStore& st) { return set_history_enabled(st, false); },
       [](AppSettings& s) { s.history_enabled = false; }},
      {"history retention", none, [](SettingsStore& st) { return set_history_retention_days(st, 30); },
       [](AppSettings& s) { s.history_retention_days = 30; }},
      {"history retention cleared", [](AppSettings& s) { s.history_retention_days = 7; },
       [](SettingsStore& st) { return set_history_retention_days(st, std::nullopt); },
       [](AppSettings& s) { s.history_retention_days.reset(); }},

      // Controller services.
      {"launch at login", none, [](SettingsStore& st) { return set_launch_at_login(st, true); },
       [](AppSettings& s) { s.launch_at_login = true; }},
      {"onboarding completed", none, [](SettingsStore& st) { return mark_onboarding_completed(st); },
       [](AppSettings& s) { s.onboarding_completed = true; }},
      {"pending update version", none, [](SettingsStore& st) { return set_pending_update_version(st, "1.4.0"); },
       [](AppSettings& s) { s.pending_update_version = "1.4.0"; }},
      {"pending update version cleared", [](AppSettings& s) { s.pending_update_version = "1.4.0"; },
       [](SettingsStore& st) { return clear_pending_update_version(st); },
       [](AppSettings& s) { s.pending_update_version.reset(); }},
      {"analytics device id", none,
       [](SettingsStore& st) { return set_analytics_device_id(st, "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"); },
       [](AppSettings& s) { s.analytics.analytics_device_id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"; }},
  };
  return cases;
}

// Each change runs on a store loaded from a file in a fresh HOME; the file must then hold exactly
// the start record with the expected edit, and load back as that record.
TEST(SettingsChanges, EveryChangeRewritesTheFile) {
  for (const auto& c : all_changes()) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ad::set_input_device_source(c.devices ? ad::InputDeviceSource([d = *c.devices] { return d; })
                                          : ad::InputDeviceSource());

    AppSettings start;
    c.start(start);
    // A key the record does not know shows that the file was rewritten, even by a change that
    // leaves the record as it was.
    std::string text = settings_file_text(start);
    text.insert(text.size() - 2, ",\n  \"not_a_setting\": 1");
    write_text(settings_file_path(), text);
    auto store = SettingsStore::load();
    ASSERT_EQ(store.snapshot(), start);

    AppSettings expected = start;
    c.expect(expected);
    const AppSettings returned = c.change(store);
    EXPECT_EQ(returned, expected);
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(read_text(settings_file_path()), settings_file_text(expected));
    EXPECT_EQ(SettingsStore::load().snapshot(), expected);
  }
  ad::set_input_device_source({});
}

TEST(SettingsChanges, FileShowsNullForClearedValuesAndTheLegacySwitchOnceSet) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  auto store = SettingsStore::load_from(path);
  set_hold_binding(store, std::nullopt);
  set_toggle_hotkey_with_legacy_switch(store, false);
  const std::string text = read_text(path);
  EXPECT_NE(text.find("\"hold_binding\": null"), std::string::npos);
  EXPECT_NE(text.find("\"fn_space_toggle_enabled\": false"), std::string::npos);
  EXPECT_EQ(text.find("fn_hold_to_talk_enabled"), std::string::npos);
  EXPECT_TRUE(store.snapshot().hotkeys.hold_enabled);
}

}  // namespace
}  // namespace orvix::core::settings
