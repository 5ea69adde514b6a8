#include "core/requests.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "core/controller/hud_preview.h"
#include "core/dictionary_draft.h"
#include "core/text/dictionary.h"

namespace orvix::core {

namespace {

using base::Json;
using R = CoreRequest;
using Result = std::expected<CoreRequest, std::string>;
template <typename T>
using Read = std::expected<T, std::string>;

// Keys exist only in an object; every other params value has none.
const Json* find(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> missing(std::string_view key) {
  return fail(fmt::format("Missing {}", key));
}

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }
std::string trimmed_ascii_lower(std::string_view text) {
  return base::ascii_lower(base::trim(text));
}

// A `param_str` value, trimmed and ASCII-lower-cased, that must be one of an allowed set.
Read<std::string> read_choice(const Json& params, std::string_view key,
                              bool (*is_valid)(std::string_view), std::string_view invalid) {
  auto text = api::param_str(params, key);
  if (!text) return fail(std::move(text.error()));
  std::string value = trimmed_ascii_lower(*text);
  if (!is_valid(value)) return fail(std::string(invalid));
  return value;
}

// The readers of single parameters, by what the table asks of each.
Read<std::string> model_id_as_sent(const Json& p) { return api::param_str(p, "modelId"); }
Read<std::string> model_id_trimmed(const Json& p) {
  auto id = api::param_str(p, "modelId");
  if (!id) return fail(std::move(id.error()));
  return trimmed(*id);
}
Read<std::string> path_as_sent(const Json& p) { return api::param_str(p, "path"); }
Read<std::string> id_as_sent(const Json& p) { return api::param_str(p, "id"); }
Read<std::string> text_as_sent(const Json& p) { return api::param_str(p, "text"); }
Read<std::string> tool_id(const Json& p) { return requests::parse::parse_required_trimmed(p, "toolId"); }
Read<std::string> engine_mode(const Json& p) {
  return requests::parse::parse_required_trimmed(p, "engineMode");
}
Read<std::string> run_id(const Json& p) { return requests::parse::parse_required_trimmed(p, "runId"); }
Read<std::string> stt_provider(const Json& p) {
  return read_choice(p, "provider", requests::parse::is_valid_stt_provider, "Invalid provider");
}
Read<std::string> hud_size(const Json& p) {
  return read_choice(p, "size", requests::parse::is_valid_hud_size, "Invalid hud size");
}
Read<std::string> dictionary_preset(const Json& p) {
  return read_choice(p, "preset", requests::parse::is_valid_dictionary_preset,
                     "Invalid dictionary preset");
}

Read<std::string> hotkey_mode(const Json& p) {
  const Json* value = find(p, "mode");
  if (value == nullptr || !value->is_string()) return missing("mode");
  const auto& mode = value->get_ref<const std::string&>();
  if (mode != "hold" && mode != "toggle") return fail("Invalid hotkey mode");
  return mode;
}

Read<PermissionKind> permission_kind(const Json& p) {
  auto text = api::param_str(p, "kind");
  if (!text) return fail(std::move(text.error()));
  const auto kind = permission_kind_from_str(*text);
  if (!kind) return fail("Invalid permission kind");
  return *kind;
}

// Never an error: anything but a non-blank string means no preference.
Read<std::optional<std::string>> device_id(const Json& p) {
  const Json* value = find(p, "deviceId");
  if (value == nullptr || !value->is_string()) return std::optional<std::string>();
  std::string id = trimmed(value->get_ref<const std::string&>());
  if (id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

// None keeps history without a time limit. A count beyond 32 bits is refused rather than cut
// down, since a smaller count would prune more history than the user asked for.
Read<std::optional<uint32_t>> retention_days(const Json& p) {
  const Json* value = find(p, "days");
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  int64_t days = 0;
  if (value->is_number_unsigned()) {
    const uint64_t n = value->get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail("Invalid days");
    days = static_cast<int64_t>(n);
  } else if (value->is_number_integer()) {
    days = value->get<int64_t>();
  } else {
    return fail("Invalid days");
  }
  if (days <= 0) return std::optional<uint32_t>();
  if (days > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) return fail("Invalid days");
  return std::optional<uint32_t>(static_cast<uint32_t>(days));
}

Read<agent::AgentPlan> agent_plan(const Json& p) {
  const Json* value = find(p, "plan");
  if (value == nullptr) return missing("plan");
  auto plan = agent::agent_plan_from_json(*value);
  if (!plan) return fail("Invalid plan");
  return std::move(*plan);
}

// One text of an entry object, trimmed; a missing or non-string value gives "Invalid entries".
Read<std::string> entry_field(const Json& entry, std::string_view field) {
  const Json* value = find(entry, field);
  if (value == nullptr || !value->is_string()) return fail("Invalid entries");
  return trimmed(value->get_ref<const std::string&>());
}

std::optional<std::string> too_long(const std::string& from, const std::string& to) {
  if (from.size() > requests::parse::kMaxDictionaryEntryBytes || to.size() > requests::parse::kMaxDictionaryEntryBytes) {
    return "Dictionary entry too long";
  }
  return std::nullopt;
}

// The "entries" list of saved entries: an array of at most the saved count, its objects read in
// order and each pair refused by `check` with the text it gives.
template <typename Check>
Read<std::vector<settings::DictionaryEntry>> read_entry_list(const Json& params, Check&& check) {
  const Json* value = find(params, "entries");
  if (value == nullptr) return missing("entries");
  if (!value->is_array()) return fail("Invalid entries");
  if (value->size() > requests::parse::kMaxDictionaryEntries) return fail("Too many dictionary entries");
  std::vector<settings::DictionaryEntry> entries;
  entries.reserve(value->size());
  for (const Json& item : *value) {
    if (!item.is_object()) return fail("Invalid entries");
    auto from = entry_field(item, "from");
    if (!from) return fail(std::move(from.error()));
    auto to = entry_field(item, "to");
    if (!to) return fail(std::move(to.error()));
    if (auto refused = check(*from, *to)) return fail(std::move(*refused));
    entries.push_back({std::move(*from), std::move(*to)});
  }
  return entries;
}

// The table's rows. Each row knows its variant, so the names below follow the variants' order.
using Parser = Result (*)(const Json&);
struct Row {
  std::string_view name;
  Parser parse;
  size_t index;
};

template <typename T, typename... Ts>
constexpr size_t index_in(std::type_identity<std::variant<Ts...>>) {
  size_t i = 0;
  (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
  return i;
}
template <typename T>
constexpr size_t variant_index = index_in<T>(std::type_identity<R::Variant>());

template <typename T>
constexpr Row none(std::string_view name) {
  return {name, [](const Json&) -> Result { return R{T{}}; }, variant_index<T>};
}

template <typename T>
constexpr Row flag(std::string_view name) {
  return {name,
          [](const Json& p) -> Result {
            auto enabled = api::param_bool(p, "enabled");
            if (!enabled) return fail(std::move(enabled.error()));
            return R{T{*enabled}};
          },
          variant_index<T>};
}

template <typename T, auto read>
constexpr Row one(std::string_view name) {
  return {name,
          [](const Json& p) -> Result {
            auto value = read(p);
            if (!value) return fail(std::move(value.error()));
            return R{T{std::move(*value)}};
          },
          variant_index<T>};
}

template <typename T>
constexpr Row tool_and_profile(std::string_view name) {
  return {name,
          [](const Json& p) -> Result {
            auto tool = tool_id(p);
            if (!tool) return fail(std::move(tool.error()));
            auto profile = requests::parse::parse_required_trimmed(p, "profileId");
            if (!profile) return fail(std::move(profile.error()));
            return R{T{std::move(*tool), std::move(*profile)}};
          },
          variant_index<T>};
}

template <typename T>
constexpr Row custom(std::string_view name, Parser parse) {
  return {name, parse, variant_index<T>};
}

Result parse_run_agent_intent(const Json& p) {
  auto transcript = requests::parse::parse_required_trimmed(p, "transcript");
  if (!transcript) return fail(std::move(transcript.error()));
  std::optional<agent::AgentContext> context;
  if (const Json* value = find(p, "context")) {
    auto read = agent::agent_context_from_json(*value);
    if (!read) return fail("Invalid context");
    context = std::move(*read);
  }
  return R{R::RunAgentIntent{std::move(*transcript), std::move(context)}};
}

Result parse_set_hotkey_enabled(const Json& p) {
  auto action = requests::parse::parse_hotkey_action(p);
  if (!action) return fail(std::move(action.error()));
  auto enabled = api::param_bool(p, "enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  return R{R::SetHotkeyEnabled{*action, *enabled}};
}

Result parse_track_event(const Json& p) {
  auto name = requests::parse::parse_required_trimmed(p, "eventName");
  if (!name) return fail(std::move(name.error()));
  auto properties = api::param_object(p, "properties");
  if (!properties) return fail(std::move(properties.error()));
  return R{R::TrackEvent{std::move(*name), std::move(*properties)}};
}

constexpr auto language = requests::parse::parse_language_code;
constexpr auto hotkey_action = requests::parse::parse_hotkey_action;

constexpr auto kTable = std::to_array<Row>({
    one<R::InstallWhisper, model_id_as_sent>("install_whisper"),
    one<R::InstallParakeet, model_id_as_sent>("install_parakeet"),
    one<R::InstallQwen, model_id_as_sent>("install_qwen"),
    none<R::OpenWhisperInstaller>("open_whisper_installer"),
    none<R::Ping>("ping"),
    none<R::GetConfig>("get_config"),
    one<R::GetIntegrationStatus, tool_id>("get_integration_status"),
    one<R::VerifyIntegration, tool_id>("verify_integration"),
    tool_and_profile<R::GetIntegrationBlueprint>("get_integration_blueprint"),
    tool_and_profile<R::ApplyIntegration>("apply_integration"),
    one<R::RepairIntegration, tool_id>("repair_integration"),
    one<R::RestartIntegration, tool_id>("restart_integration"),
    tool_and_profile<R::RunIntegrationTest>("run_integration_test"),
    none<R::GetOpenclawIntegrationStatus>("get_openclaw_integration_status"),
    one<R::ApplyOpenclawIntegration, engine_mode>("apply_openclaw_integration"),
    none<R::RepairOpenclawGateway>("repair_openclaw_gateway"),
    none<R::RestartOpenclawGateway>("restart_openclaw_gateway"),
    one<R::RunOpenclawIntegrationTest, engine_mode>("run_openclaw_integration_test"),
    none<R::GetOnboardingStatus>("get_onboarding_status"),
    none<R::GetSttProviders>("get_stt_providers"),
    none<R::GetAudioInputDevices>("get_audio_input_devices"),
    none<R::GetWhisperModels>("get_whisper_models"),
    none<R::GetParakeetModels>("get_parakeet_models"),
    none<R::GetQwenModels>("get_qwen_models"),
    none<R::GetModelsPageState>("get_models_page_state"),
    none<R::GetWhisperInstallStatus>("get_whisper_install_status"),
    none<R::GetParakeetInstallStatus>("get_parakeet_install_status"),
    none<R::GetQwenInstallStatus>("get_qwen_install_status"),
    none<R::GetAgentStatus>("get_agent_status"),
    none<R::GetAgentCapabilities>("get_agent_capabilities"),
    none<R::StartAgentLogin>("start_agent_login"),
    none<R::LogoutAgent>("logout_agent"),
    custom<R::RunAgentIntent>("run_agent_intent", parse_run_agent_intent),
    one<R::PreviewAgentPlan, agent_plan>("preview_agent_plan"),
    one<R::ConfirmAgentPlan, run_id>("confirm_agent_plan"),
    one<R::CancelAgentRun, run_id>("cancel_agent_run"),
    one<R::SetSttProvider, stt_provider>("set_stt_provider"),
    one<R::SetActiveSttModel, model_id_trimmed>("set_active_stt_model"),
    one<R::SetWhisperModel, model_id_as_sent>("set_whisper_model"),
    one<R::SetWhisperModelPath, path_as_sent>("set_whisper_model_path"),
    none<R::ClearWhisperModelFile>("clear_whisper_model_file"),
    one<R::SetWhisperBinaryPath, path_as_sent>("set_whisper_binary_path"),
    none<R::ClearWhisperBinaryFile>("clear_whisper_binary_file"),
    one<R::SetWhisperLanguage, language>("set_whisper_language"),
    one<R::SetParakeetModel, model_id_as_sent>("set_parakeet_model"),
    one<R::SetParakeetModelPath, path_as_sent>("set_parakeet_model_path"),
    none<R::ClearParakeetModelFile>("clear_parakeet_model_file"),
    one<R::SetParakeetBinaryPath, path_as_sent>("set_parakeet_binary_path"),
    none<R::ClearParakeetBinaryFile>("clear_parakeet_binary_file"),
    one<R::SetParakeetLanguage, language>("set_parakeet_language"),
    one<R::SetQwenLanguage, language>("set_qwen_language"),
    flag<R::SetQwenAlwaysArmedCapture>("set_qwen_always_armed_capture"),
    one<R::SetPreferredAudioInput, device_id>("set_preferred_audio_input"),
    none<R::RevealWhisperModelsDir>("reveal_whisper_models_dir"),
    one<R::DeleteWhisperModel, model_id_as_sent>("delete_whisper_model"),
    none<R::ClearWhisperDownloads>("clear_whisper_downloads"),
    none<R::RevealParakeetModelsDir>("reveal_parakeet_models_dir"),
    one<R::DeleteParakeetModel, model_id_as_sent>("delete_parakeet_model"),
    none<R::ClearParakeetDownloads>("clear_parakeet_downloads"),
    one<R::DeleteQwenModel, model_id_as_sent>("delete_qwen_model"),
    none<R::RevealQwenRuntimeDir>("reveal_qwen_runtime_dir"),
    none<R::UnloadQwenRuntime>("unload_qwen_runtime"),
    none<R::ClearQwenDownloads>("clear_qwen_downloads"),
    one<R::SetHotkeyMode, hotkey_mode>("set_hotkey_mode"),
    flag<R::SetAltDoubleTap>("set_alt_double_tap"),
    flag<R::SetHoldToTalk>("set_hold_to_talk"),
    flag<R::SetFnSpaceToggle>("set_fn_space_toggle"),
    flag<R::SetFnHoldToTalk>("set_fn_hold_to_talk"),
    one<R::StartHotkeyCapture, hotkey_action>("start_hotkey_capture"),
    none<R::CancelHotkeyCapture>("cancel_hotkey_capture"),
    one<R::CommitHotkeyCapture, hotkey_action>("commit_hotkey_capture"),
    custom<R::SetHotkeyEnabled>("set_hotkey_enabled", parse_set_hotkey_enabled),
    one<R::SetDefaultHotkeyBinding, hotkey_action>("set_default_hotkey_binding"),
    one<R::ClearHotkeyBinding, hotkey_action>("clear_hotkey_binding"),
    flag<R::SetCleanupEnabled>("set_cleanup_enabled"),
    flag<R::SetCleanupCodexEnabled>("set_cleanup_codex_enabled"),
    flag<R::SetCleanupFixGrammar>("set_cleanup_fix_grammar"),
    flag<R::SetCleanupRemoveFillers>("set_cleanup_remove_fillers"),
    flag<R::SetCleanupSmartPunctuation>("set_cleanup_smart_punctuation"),
    flag<R::SetCleanupProfessionalTone>("set_cleanup_professional_tone"),
    flag<R::SetLiveTranscriptionEnabled>("set_live_transcription_enabled"),
    one<R::SetLiveTranscriptionPreviewModelId, model_id_trimmed>(
        "set_live_transcription_preview_model_id"),
    flag<R::SetRemoteDesktopCompatEnabled>("set_remote_desktop_compat_enabled"),
    flag<R::SetRemoteDesktopAutoPasteEnabled>("set_remote_desktop_auto_paste_enabled"),
    flag<R::SetRemoteDesktopKeepTranscriptInClipboard>(
        "set_remote_desktop_keep_transcript_in_clipboard"),
    flag<R::SetRemoteDesktopKeepTranscriptInClipboard>("set_keep_transcript_in_clipboard"),
    flag<R::SetClipboardFallbackWhenNoInputFocused>("set_clipboard_fallback_when_no_input_focused"),
    one<R::SetHudSize, hud_size>("set_hud_size"),
    flag<R::SetLaunchAtLogin>("set_launch_at_login"),
    flag<R::SetAgentEnabled>("set_agent_enabled"),
    flag<R::SetAgentConfirmRisky>("set_agent_confirm_risky"),
    flag<R::SetAgentExtendedActionsEnabled>("set_agent_extended_actions_enabled"),
    flag<R::SetDictionaryEnabled>("set_dictionary_enabled"),
    one<R::SetDictionaryPreset, dictionary_preset>("set_dictionary_preset"),
    one<R::SetDictionaryUserEntries, requests::parse::parse_dictionary_entries>(
        "set_dictionary_user_entries"),
    none<R::GetDictionaryDraft>("get_dictionary_draft"),
    one<R::SetDictionaryDraft, dictionary_draft::parse_replace_request>("set_dictionary_draft"),
    one<R::ChangeDictionaryDraft, dictionary_draft::parse_change_request>("change_dictionary_draft"),
    one<R::ClearDictionaryDraft, dictionary_draft::parse_clear_request>("clear_dictionary_draft"),
    flag<R::SetSaveRecordings>("set_save_recordings"),
    flag<R::SetCaptureToDiagnostics>("set_capture_to_diagnostics"),
    none<R::GetDiagnosticsConfig>("get_diagnostics_config"),
    none<R::GetDiagnosticsSnapshot>("get_diagnostics_snapshot"),
    none<R::ToggleMicMonitor>("toggle_mic_monitor"),
    one<R::StartHudPreview, requests::parse::parse_hud_preview_mode>("start_hud_preview"),
    none<R::StopHudPreview>("stop_hud_preview"),
    none<R::GetTranscriptionHistory>("get_transcription_history"),
    none<R::ClearTranscriptionHistory>("clear_transcription_history"),
    one<R::DeleteTranscriptionHistoryItem, id_as_sent>("delete_transcription_history_item"),
    flag<R::SetHistoryEnabled>("set_history_enabled"),
    one<R::SetHistoryRetentionDays, retention_days>("set_history_retention_days"),
    none<R::TestInjection>("test_injection"),
    none<R::RunCoreCheck>("run_core_check"),
    none<R::CopyDiagnostics>("copy_diagnostics"),
    none<R::ResetDiagnostics>("reset_diagnostics"),
    none<R::OpenLogs>("open_logs"),
    one<R::CopyText, text_as_sent>("copy_text"),
    custom<R::TrackEvent>("track_event", parse_track_event),
    one<R::RequestPermission, permission_kind>("request_permission"),
    one<R::OpenPermissionSettings, permission_kind>("open_permission_settings"),
    none<R::RestartApp>("restart_app"),
    none<R::ToggleDictation>("toggle_dictation"),
    none<R::StartDictation>("start_dictation"),
    none<R::StopDictation>("stop_dictation"),
});

constexpr size_t kVariantCount = std::variant_size_v<R::Variant>;

// The first row of each variant gives its name; the alias row comes after the row it stands for.
constexpr std::array<std::string_view, kVariantCount> build_names() {
  std::array<std::string_view, kVariantCount> names{};
  for (const Row& row : kTable) {
    if (names[row.index].empty()) names[row.index] = row.name;
  }
  return names;
}
constexpr auto kNames = build_names();

constexpr bool every_variant_named() {
  for (size_t i = 0; i < kVariantCount; ++i) {
    if (kNames[i].empty()) return false;
  }
  return true;
}
static_assert(every_variant_named(), "every request variant needs a row in the table");
static_assert(kTable.size() == kVariantCount + 1, "one row per variant plus the alias");

const Row* find_row(std::string_view method) {
  static const std::unordered_map<std::string_view, const Row*> rows = [] {
    std::unordered_map<std::string_view, const Row*> map;
    for (const Row& row : kTable) map.emplace(row.name, &row);
    return map;
  }();
  const auto it = rows.find(method);
  return it == rows.end() ? nullptr : it->second;
}

}  // namespace

std::expected<CoreRequest, std::string> CoreRequest::parse(std::string_view method,
                                                           const Json& params) {
  const Row* row = find_row(method);
  if (row == nullptr) return fail(fmt::format("Unknown method: {}", method));
  return row->parse(params);
}

std::span<const std::string_view> CoreRequest::method_names() { return kNames; }

std::string_view CoreRequest::method_name() const { return kNames[value.index()]; }

namespace api {

std::expected<bool, std::string> param_bool(const Json& params, std::string_view key) {
  const Json* value = find(params, key);
  if (value == nullptr || !value->is_boolean()) return missing(key);
  return value->get<bool>();
}

std::expected<std::string, std::string> param_str(const Json& params, std::string_view key) {
  const Json* value = find(params, key);
  if (value == nullptr || !value->is_string()) return missing(key);
  return value->get<std::string>();
}

std::expected<std::optional<Json>, std::string> param_object(const Json& params,
                                                             std::string_view key) {
  const Json* value = find(params, key);
  if (value == nullptr) return std::optional<Json>();
  if (!value->is_object()) return fail(fmt::format("Invalid {}", key));
  return std::optional<Json>(*value);
}

}  // namespace api

namespace requests::parse {

std::expected<std::string, std::string> parse_required_trimmed(const Json& params,
                                                               std::string_view key) {
  const Json* value = find(params, key);
  if (value == nullptr || !value->is_string()) return missing(key);
  std::string text = trimmed(value->get_ref<const std::string&>());
  if (text.empty()) return missing(key);
  return text;
}

std::expected<std::string, std::string> parse_language_code(const Json& params) {
  auto code = parse_required_trimmed(params, "languageCode");
  if (!code) return fail(std::move(code.error()));
  return base::to_lower(*code);
}

std::expected<controller::HotkeySlot, std::string> parse_hotkey_action(const Json& params) {
  const Json* value = find(params, "action");
  if (value == nullptr || !value->is_string()) return missing("action");
  const auto action = hotkey::hotkey_slot_from_str(value->get_ref<const std::string&>());
  if (!action) return fail("Invalid hotkey action");
  return *action;
}

std::expected<std::string, std::string> parse_hud_preview_mode(const Json& params) {
  const Json* value = find(params, "mode");
  if (value == nullptr || !value->is_string()) return missing("mode");
  const auto mode = controller::hud_preview::HudPreviewMode::parse(value->get_ref<const std::string&>());
  if (!mode) return fail(mode.error());
  return std::string(mode->as_str());
}

std::expected<std::vector<settings::DictionaryEntry>, std::string> parse_dictionary_entries(
    const Json& params) {
  std::unordered_set<std::string> keys;
  return read_entry_list(params, [&keys](const std::string& from, const std::string& to) -> std::optional<std::string> {
    if (from.empty() || to.empty()) return "Invalid dictionary entry";
    if (auto refused = too_long(from, to)) return refused;
    std::string key = text::normalize_key(from);
    if (key.empty()) return "Invalid dictionary entry";
    if (!keys.insert(std::move(key)).second) return "Duplicate dictionary entry";
    return std::nullopt;
  });
}

bool is_valid_hud_size(std::string_view text) {
  return text == "small" || text == "medium" || text == "large";
}

bool is_valid_stt_provider(std::string_view text) {
  return text == "whisper" || text == "parakeet" || text == "qwen";
}

bool is_valid_dictionary_preset(std::string_view text) {
  return text == "off" || text == "developer";
}

}  // namespace requests::parse

}  // namespace orvix::core
