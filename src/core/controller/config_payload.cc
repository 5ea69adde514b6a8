// The UI's view of the effective settings, rebuilt from scratch on every call.
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/hotkey/bindings.h"
#include "core/text/dictionary.h"

namespace orvix::core::controller {

namespace {

base::Json optional_text(const std::optional<std::string>& text) {
  return text ? base::Json(*text) : base::Json(nullptr);
}

base::Json binding_json(const std::optional<settings::HotkeyBinding>& binding) {
  return binding ? base::Json(*binding) : base::Json(nullptr);
}

// The stored binding, and beside it what the user presses for it on this keyboard (null when
// nothing can press it), so that the screens show a chord that works.
base::Json hotkey_json(hotkey::HotkeySlot slot, const settings::HotkeySettings& hotkeys) {
  const bool hold = slot == hotkey::HotkeySlot::Hold;
  const auto pressable =
      hotkey::pressable_binding(slot, hotkeys.hold_binding, hotkeys.toggle_binding, hotkey::kKeyboardSendsFn);
  return base::Json{{"binding", binding_json(hold ? hotkeys.hold_binding : hotkeys.toggle_binding)},
                    {"effectiveBinding", binding_json(pressable)},
                    {"enabled", hold ? hotkeys.hold_enabled : hotkeys.toggle_enabled}};
}

base::Json entries_json(const std::vector<settings::DictionaryEntry>& entries) {
  base::Json list = base::Json::array();
  for (const auto& entry : entries) list.push_back(base::Json(entry));
  return list;
}

}  // namespace

base::Json CoreController::config_payload() const {
  const settings::AppSettings e = effective_settings();
  const std::string_view channel = runtime_channel();

  base::Json out = base::Json::object();
  out["activeSttModelId"] = e.active_stt_model_id;
  out["agentConfirmRisky"] = e.agent_confirm_risky;
  out["agentEnabled"] = e.agent_enabled;
  out["agentExtendedActionsEnabled"] = e.agent_extended_actions_enabled;
  out["agentProvider"] = e.agent_provider;
  out["cleanupCodexEnabled"] = e.cleanup_codex_enabled;
  out["cleanupEnabled"] = e.cleanup_enabled;
  out["cleanupFixGrammar"] = e.cleanup_fix_grammar;
  out["cleanupProfessionalTone"] = e.cleanup_professional_tone;
  out["cleanupRemoveFillers"] = e.cleanup_remove_fillers;
  out["cleanupSmartPunctuation"] = e.cleanup_smart_punctuation;
  out["clipboardFallbackWhenNoInputFocused"] = e.clipboard_fallback_when_no_input_focused;
  out["devToolsEnabled"] = channel == "dev" || channel == "preview";
  out["dictionaryDeveloperEntries"] = entries_json(text::developer_entries::entries());
  out["dictionaryEnabled"] = e.dictionary_enabled;
  out["dictionaryPreset"] = e.dictionary_preset;
  out["dictionaryUserEntries"] = entries_json(e.dictionary_user_entries);
  out["fnHoldToTalkEnabled"] = e.hotkeys.hold_enabled;
  out["fnSpaceToggleEnabled"] = e.hotkeys.toggle_enabled;
  out["historyEnabled"] = e.history_enabled;
  out["historyRetentionDays"] = e.history_retention_days ? base::Json(*e.history_retention_days) : base::Json(nullptr);
  out["hotkeys"] = base::Json{{"hold", hotkey_json(hotkey::HotkeySlot::Hold, e.hotkeys)},
                              {"toggle", hotkey_json(hotkey::HotkeySlot::Toggle, e.hotkeys)}};
  out["hudSize"] = std::string(e.hud_size.as_str());
  out["keepTranscriptInClipboard"] = e.keep_transcript_in_clipboard;
  out["launchAtLogin"] = e.launch_at_login;
  out["liveTranscriptionEnabled"] = e.live_transcription_enabled;
  out["liveTranscriptionPreviewModelId"] = e.live_transcription_preview_model_id;
  out["parakeetBinaryPath"] = optional_text(e.parakeet_binary_path);
  out["parakeetLanguageCode"] = e.parakeet_language_code;
  out["parakeetModelId"] = e.parakeet_model_id;
  out["parakeetModelPath"] = optional_text(e.parakeet_model_path);
  out["pendingUpdateVersion"] = optional_text(e.pending_update_version);
  out["preferredAudioInputId"] = optional_text(e.preferred_audio_input_id);
  out["preferredAudioInputName"] = optional_text(e.preferred_audio_input_name);
  out["qwenAlwaysArmedCapture"] = e.qwen_always_armed_capture;
  const auto python = qwen.python_path();
  out["qwenBinaryPath"] = python ? base::Json(base::utf8_lossy(python->string())) : base::Json(nullptr);
  out["qwenLanguageCode"] = e.qwen_language_code;
  out["qwenModelId"] = e.qwen_model_id;
  out["remoteDesktopAutoPasteEnabled"] = e.remote_desktop_auto_paste_enabled;
  out["remoteDesktopCompatEnabled"] = e.remote_desktop_compat_enabled;
  out["runtimeChannel"] = std::string(channel);
  out["saveWhisperRecordings"] = e.save_whisper_recordings;
  out["sttProvider"] = std::string(provider_for_model_id(e.active_stt_model_id).as_str());
  out["updatesConfigured"] = updates_configured(app);
  out["whisperBinaryPath"] = optional_text(e.whisper_binary_path);
  out["whisperLanguageCode"] = e.whisper_language_code;
  out["whisperModelId"] = e.whisper_model_id;
  out["whisperModelPath"] = optional_text(e.whisper_model_path);

  // The status line follows a second look at the settings, as the engines see them now.
  switch (effective_provider()) {
    case settings::SttProvider::Whisper: out["engineSummary"] = whisper.diagnostics_summary(); break;
    case settings::SttProvider::Parakeet: out["engineSummary"] = parakeet.diagnostics_summary(); break;
    case settings::SttProvider::Qwen: out["engineSummary"] = qwen.diagnostics_summary(); break;
  }
  return out;
}

std::expected<base::Json, std::string> CoreController::ok_config() const { return config_payload(); }

std::expected<base::Json, std::string> CoreController::ok_diagnostics_config() const {
  return base::Json{{"captureToDiagnostics", capture_to_diagnostics},
                    {"saveWhisperRecordings", settings.snapshot().save_whisper_recordings}};
}

}  // namespace orvix::core::controller
