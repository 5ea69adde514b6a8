// The request table of the UI: one typed request per method, built only by `CoreRequest::parse`
// from the method name and the params value of a `core_request` call. Parsing reads nothing but
// its two arguments, so a request that fails to parse has no effect at all.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "base/log_text.h"
#include "core/agent/agent.h"
#include "core/controller/hotkeys.h"
#include "core/dictionary_draft.h"
#include "core/permissions.h"
#include "core/settings.h"

namespace orvix::core {

// Who hands a request to the router. The HUD page bridge carries requests of a web page and is
// held to the few methods the HUD needs.
enum class RequestCaller { MainWindowUi, Tray, HudBridge, Diagnostics };

// Text a page sent goes into log lines escaped (base/log_text.h).
using base::escape_for_log;

// One variant per method of the request table, in table order; each carries its parameters
// already read, validated and normalised.
struct CoreRequest {
  // Model installs: the id exactly as sent (not trimmed, may be empty).
  struct InstallWhisper { std::string model_id; };
  struct InstallParakeet { std::string model_id; };
  struct InstallQwen { std::string model_id; };
  struct OpenWhisperInstaller {};
  struct Ping {};
  struct GetConfig {};
  // Integrations: ids trimmed, never empty.
  struct GetIntegrationStatus { std::string tool_id; };
  struct VerifyIntegration { std::string tool_id; };
  struct GetIntegrationBlueprint { std::string tool_id; std::string profile_id; };
  struct ApplyIntegration { std::string tool_id; std::string profile_id; };
  struct RepairIntegration { std::string tool_id; };
  struct RestartIntegration { std::string tool_id; };
  struct RunIntegrationTest { std::string tool_id; std::string profile_id; };
  struct GetOpenclawIntegrationStatus {};
  struct ApplyOpenclawIntegration { std::string engine_mode; };
  struct RepairOpenclawGateway {};
  struct RestartOpenclawGateway {};
  struct RunOpenclawIntegrationTest { std::string engine_mode; };
  struct GetOnboardingStatus {};
  struct GetSttProviders {};
  struct GetAudioInputDevices {};
  struct GetWhisperModels {};
  struct GetParakeetModels {};
  struct GetQwenModels {};
  struct GetModelsPageState {};
  struct GetWhisperInstallStatus {};
  struct GetParakeetInstallStatus {};
  struct GetQwenInstallStatus {};
  // Voice agent.
  struct GetAgentStatus {};
  struct GetAgentCapabilities {};
  struct StartAgentLogin {};
  struct LogoutAgent {};
  struct RunAgentIntent { std::string transcript; std::optional<agent::AgentContext> context; };
  struct PreviewAgentPlan { agent::AgentPlan plan; };
  struct ConfirmAgentPlan { std::string run_id; };
  struct CancelAgentRun { std::string run_id; };
  // Engines and models. `provider` is "whisper", "parakeet" or "qwen".
  struct SetSttProvider { std::string provider; };
  struct SetActiveSttModel { std::string model_id; };  // trimmed, may be empty
  struct SetWhisperModel { std::string model_id; };
  struct SetWhisperModelPath { std::string path; };
  struct ClearWhisperModelFile {};
  struct SetWhisperBinaryPath { std::string path; };
  struct ClearWhisperBinaryFile {};
  struct SetWhisperLanguage { std::string language_code; };  // trimmed, lower-cased, not empty
  struct SetParakeetModel { std::string model_id; };
  struct SetParakeetModelPath { std::string path; };
  struct ClearParakeetModelFile {};
  struct SetParakeetBinaryPath { std::string path; };
  struct ClearParakeetBinaryFile {};
  struct SetParakeetLanguage { std::string language_code; };
  struct SetQwenLanguage { std::string language_code; };
  struct SetQwenAlwaysArmedCapture { bool enabled = false; };
  struct SetPreferredAudioInput { std::optional<std::string> device_id; };  // trimmed, not blank
  struct RevealWhisperModelsDir {};
  struct DeleteWhisperModel { std::string model_id; };
  struct ClearWhisperDownloads {};
  struct RevealParakeetModelsDir {};
  struct DeleteParakeetModel { std::string model_id; };
  struct ClearParakeetDownloads {};
  struct DeleteQwenModel { std::string model_id; };
  struct RevealQwenRuntimeDir {};
  struct UnloadQwenRuntime {};
  struct ClearQwenDownloads {};
  // Hotkeys. `mode` is "hold" or "toggle".
  struct SetHotkeyMode { std::string mode; };
  struct SetAltDoubleTap { bool enabled = false; };
  struct SetHoldToTalk { bool enabled = false; };
  struct SetFnSpaceToggle { bool enabled = false; };
  struct SetFnHoldToTalk { bool enabled = false; };
  struct StartHotkeyCapture { controller::HotkeySlot action; };
  struct CancelHotkeyCapture {};
  struct CommitHotkeyCapture { controller::HotkeySlot action; };
  struct SetHotkeyEnabled { controller::HotkeySlot action; bool enabled = false; };
  struct SetDefaultHotkeyBinding { controller::HotkeySlot action; };
  struct ClearHotkeyBinding { controller::HotkeySlot action; };
  // Cleanup, live transcription, insertion.
  struct SetCleanupEnabled { bool enabled = false; };
  struct SetCleanupCodexEnabled { bool enabled = false; };
  struct SetCleanupFixGrammar { bool enabled = false; };
  struct SetCleanupRemoveFillers { bool enabled = false; };
  struct SetCleanupSmartPunctuation { bool enabled = false; };
  struct SetCleanupProfessionalTone { bool enabled = false; };
  struct SetLiveTranscriptionEnabled { bool enabled = false; };
  struct SetLiveTranscriptionPreviewModelId { std::string model_id; };  // trimmed, may be empty
  struct SetRemoteDesktopCompatEnabled { bool enabled = false; };
  struct SetRemoteDesktopAutoPasteEnabled { bool enabled = false; };
  // Also what "set_keep_transcript_in_clipboard" parses to.
  struct SetRemoteDesktopKeepTranscriptInClipboard { bool enabled = false; };
  struct SetClipboardFallbackWhenNoInputFocused { bool enabled = false; };
  struct SetHudSize { std::string size; };  // "small", "medium" or "large"
  struct SetLaunchAtLogin { bool enabled = false; };
  struct SetAgentEnabled { bool enabled = false; };
  struct SetAgentConfirmRisky { bool enabled = false; };
  struct SetAgentExtendedActionsEnabled { bool enabled = false; };
  // Dictionary. `preset` is "off" or "developer"; entries trimmed, in the order given.
  struct SetDictionaryEnabled { bool enabled = false; };
  struct SetDictionaryPreset { std::string preset; };
  struct SetDictionaryUserEntries { std::vector<settings::DictionaryEntry> entries; };
  // The screen's unsaved rows, as typed (not trimmed; blank and repeated phrases allowed).
  struct GetDictionaryDraft {};
  struct SetDictionaryDraft { dictionary_draft::ReplaceRequest draft; };
  struct ChangeDictionaryDraft { dictionary_draft::ChangeRequest draft; };
  struct ClearDictionaryDraft { dictionary_draft::ClearRequest draft; };
  // Diagnostics and HUD preview. `mode` is "demo", "error", "listening" or "processing".
  struct SetSaveRecordings { bool enabled = false; };
  struct SetCaptureToDiagnostics { bool enabled = false; };
  struct GetDiagnosticsConfig {};
  struct GetDiagnosticsSnapshot {};
  struct ToggleMicMonitor {};
  struct StartHudPreview { std::string mode; };
  struct StopHudPreview {};
  // History. No `days` means no time limit.
  struct GetTranscriptionHistory {};
  struct ClearTranscriptionHistory {};
  struct DeleteTranscriptionHistoryItem { std::string id; };
  struct SetHistoryEnabled { bool enabled = false; };
  struct SetHistoryRetentionDays { std::optional<uint32_t> days; };
  struct TestInjection {};
  struct RunCoreCheck {};
  struct CopyDiagnostics {};
  struct ResetDiagnostics {};
  struct OpenLogs {};
  struct CopyText { std::string text; };
  // `properties` is a JSON object when present.
  struct TrackEvent { std::string event_name; std::optional<base::Json> properties; };
  struct RequestPermission { PermissionKind kind; };
  struct OpenPermissionSettings { PermissionKind kind; };
  struct RestartApp {};
  struct ToggleDictation {};
  struct StartDictation {};
  struct StopDictation {};

  using Variant = std::variant<
      InstallWhisper, InstallParakeet, InstallQwen, OpenWhisperInstaller, Ping, GetConfig,
      GetIntegrationStatus, VerifyIntegration, GetIntegrationBlueprint, ApplyIntegration,
      RepairIntegration, RestartIntegration, RunIntegrationTest, GetOpenclawIntegrationStatus,
      ApplyOpenclawIntegration, RepairOpenclawGateway, RestartOpenclawGateway,
      RunOpenclawIntegrationTest, GetOnboardingStatus, GetSttProviders, GetAudioInputDevices,
      GetWhisperModels, GetParakeetModels, GetQwenModels, GetModelsPageState,
      GetWhisperInstallStatus, GetParakeetInstallStatus, GetQwenInstallStatus, GetAgentStatus,
      GetAgentCapabilities, StartAgentLogin, LogoutAgent, RunAgentIntent, PreviewAgentPlan,
      ConfirmAgentPlan, CancelAgentRun, SetSttProvider, SetActiveSttModel, SetWhisperModel,
      SetWhisperModelPath, ClearWhisperModelFile, SetWhisperBinaryPath, ClearWhisperBinaryFile,
      SetWhisperLanguage, SetParakeetModel, SetParakeetModelPath, ClearParakeetModelFile,
      SetParakeetBinaryPath, ClearParakeetBinaryFile, SetParakeetLanguage, SetQwenLanguage,
      SetQwenAlwaysArmedCapture, SetPreferredAudioInput, RevealWhisperModelsDir,
      DeleteWhisperModel, ClearWhisperDownloads, RevealParakeetModelsDir, DeleteParakeetModel,
      ClearParakeetDownloads, DeleteQwenModel, RevealQwenRuntimeDir, UnloadQwenRuntime,
      ClearQwenDownloads, SetHotkeyMode, SetAltDoubleTap, SetHoldToTalk, SetFnSpaceToggle,
      SetFnHoldToTalk, StartHotkeyCapture, CancelHotkeyCapture, CommitHotkeyCapture,
      SetHotkeyEnabled, SetDefaultHotkeyBinding, ClearHotkeyBinding, SetCleanupEnabled,
      SetCleanupCodexEnabled, SetCleanupFixGrammar, SetCleanupRemoveFillers,
      SetCleanupSmartPunctuation, SetCleanupProfessionalTone, SetLiveTranscriptionEnabled,
      SetLiveTranscriptionPreviewModelId, SetRemoteDesktopCompatEnabled,
      SetRemoteDesktopAutoPasteEnabled, SetRemoteDesktopKeepTranscriptInClipboard,
      SetClipboardFallbackWhenNoInputFocused, SetHudSize, SetLaunchAtLogin, SetAgentEnabled,
      SetAgentConfirmRisky, SetAgentExtendedActionsEnabled, SetDictionaryEnabled,
      SetDictionaryPreset, SetDictionaryUserEntries, GetDictionaryDraft, SetDictionaryDraft,
      ChangeDictionaryDraft, ClearDictionaryDraft, SetSaveRecordings, SetCaptureToDiagnostics,
      GetDiagnosticsConfig, GetDiagnosticsSnapshot, ToggleMicMonitor, StartHudPreview,
      StopHudPreview, GetTranscriptionHistory, ClearTranscriptionHistory,
      DeleteTranscriptionHistoryItem, SetHistoryEnabled, SetHistoryRetentionDays, TestInjection,
      RunCoreCheck, CopyDiagnostics, ResetDiagnostics, OpenLogs, CopyText, TrackEvent,
      RequestPermission, OpenPermissionSettings, RestartApp, ToggleDictation, StartDictation,
      StopDictation>;

  Variant value;

  // The request for `method` (matched byte for byte) with `params`, or the error text for the UI:
  // "Unknown method: {}", "Missing {}", "Invalid {}" or a fixed text of the parameter. Parameters
  // are read in their fixed order and the first fault is the result. Keys are looked up only when
  // `params` is an object; otherwise every key counts as absent.
  static std::expected<CoreRequest, std::string> parse(std::string_view method,
                                                       const base::Json& params);

  // The method names in table order, one per variant (index i names variant i). The alias
  // "set_keep_transcript_in_clipboard" is not among them.
  static std::span<const std::string_view> method_names();

  // The method name of this request's variant (for the alias, the name it stands for).
  std::string_view method_name() const;

  template <typename T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&value); }
};

// The generic parameter readers. A key is present only when `params` is an object holding it.
namespace api {

// A JSON boolean; absent or any other type gives "Missing {key}".
std::expected<bool, std::string> param_bool(const base::Json& params, std::string_view key);
// A JSON string, unchanged (not trimmed, may be empty); absent or any other type gives
// "Missing {key}".
std::expected<std::string, std::string> param_str(const base::Json& params, std::string_view key);
// Absent gives none; a JSON object gives a copy; any other value, null included, gives
// "Invalid {key}".
std::expected<std::optional<base::Json>, std::string> param_object(const base::Json& params,
                                                                   std::string_view key);

}  // namespace api

// The parameter parsers of the request table.
namespace requests::parse {

// At most this many user dictionary entries, each trimmed "from" and "to" at most this many bytes
// of UTF-8: the dictionary compiles one pattern per key for every transcript.
inline constexpr size_t kMaxDictionaryEntries = 200;
inline constexpr size_t kMaxDictionaryEntryBytes = 80;

// A JSON string trimmed of Unicode white space; absent, not a string, or blank gives
// "Missing {key}".
std::expected<std::string, std::string> parse_required_trimmed(const base::Json& params,
                                                               std::string_view key);
// "languageCode", trimmed and lower-cased by the full Unicode rules; else "Missing languageCode".
std::expected<std::string, std::string> parse_language_code(const base::Json& params);
// "action": "Missing action", then exactly "hold" or "toggle", else "Invalid hotkey action".
std::expected<controller::HotkeySlot, std::string> parse_hotkey_action(const base::Json& params);
// "mode": "Missing mode", then trimmed and ASCII-lower-cased one of "demo", "error", "listening",
// "processing", else "Invalid hud preview mode".
std::expected<std::string, std::string> parse_hud_preview_mode(const base::Json& params);
// "entries": at most 200 entries {from, to}, each text trimmed, not blank, at most 80 bytes, the
// "from" keys distinct by the dictionary's `normalize_key`.
std::expected<std::vector<settings::DictionaryEntry>, std::string> parse_dictionary_entries(
    const base::Json& params);
// Exact comparisons of already trimmed and lower-cased texts.
bool is_valid_hud_size(std::string_view text);
bool is_valid_stt_provider(std::string_view text);
bool is_valid_dictionary_preset(std::string_view text);

}  // namespace requests::parse

}  // namespace orvix::core
