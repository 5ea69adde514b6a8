// The dispatcher: one arm per UI request that the router does not serve itself. Each arm calls
// the owning subsystem's operations in a fixed order; an operation's error ends the arm with its
// text and leaves what earlier steps did in place. A settings change comes before what follows
// from it (engines, HUD, hotkeys, events, analytics), so that a change the file does not take
// ends the arm with nothing else done.
#include "core/controller/dispatch.h"

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/windows.h"
#include "core/audio_devices.h"
#include "core/controller/dictation.h"
#include "core/controller/history_requests.h"
#include "core/controller/mic_monitor.h"
#include "core/controller/permission_request.h"
#include "core/controller/integrations.h"
#include "core/controller/models.h"
#include "core/controller/services.h"
#include "core/permissions.h"
#include "core/settings_changes.h"
#include "core/speech/model_catalog.h"
#include "core/text/text_injector.h"

namespace orvix::core::controller {

namespace {

using Reply = std::expected<base::Json, std::string>;
using R = CoreRequest;
using settings::SettingsStore;

Reply fail(std::string text) { return std::unexpected(std::move(text)); }
Reply ok_true() { return base::Json(true); }

Reply update_settings_and_ok_true(CoreController& c, const SettingsChange& change) {
  if (auto saved = update_settings(c, change); !saved) return fail(saved.error());
  return ok_true();
}

// The change and, once the file took it, what follows from it; then the configuration payload.
Reply update_settings_then_ok_config(CoreController& c, const SettingsChange& change,
                                     const std::function<void()>& effects) {
  if (auto saved = update_settings(c, change); !saved) return fail(saved.error());
  effects();
  return c.ok_config();
}

template <typename T, typename... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

template <typename T>
constexpr bool kInstallRequest = is_one_of<T, R::InstallWhisper, R::InstallParakeet, R::InstallQwen,
                                           R::GetWhisperInstallStatus, R::GetParakeetInstallStatus,
                                           R::GetQwenInstallStatus>;
template <typename T>
constexpr bool kAgentRequest =
    is_one_of<T, R::GetAgentStatus, R::GetAgentCapabilities, R::StartAgentLogin, R::LogoutAgent, R::RunAgentIntent,
              R::PreviewAgentPlan, R::ConfirmAgentPlan, R::CancelAgentRun>;
// The models screen and the requests that start a file manager, the trash or the log's viewer:
// served by the router with the controller mutex released around their slow parts; and the
// dictionary draft, which has a lock of its own.
template <typename T>
constexpr bool kRoutedOutsideTheMutex = is_one_of<T, R::GetModelsPageState, R::RevealWhisperModelsDir,
                                                  R::RevealParakeetModelsDir, R::RevealQwenRuntimeDir,
                                                  R::ClearQwenDownloads, R::OpenLogs, R::GetDictionaryDraft,
                                                  R::SetDictionaryDraft, R::ChangeDictionaryDraft,
                                                  R::ClearDictionaryDraft>;
template <typename T>
constexpr bool kDevOnlyRequest =
    is_one_of<T, R::SetSaveRecordings, R::SetCaptureToDiagnostics, R::ToggleMicMonitor, R::StartHudPreview,
              R::StopHudPreview, R::TestInjection, R::RunCoreCheck, R::CopyDiagnostics, R::ResetDiagnostics,
              R::OpenLogs>;

base::Json stt_providers() {
  return base::Json::array({base::Json{{"id", "whisper"}, {"label", "Whisper (Local)"}},
                            base::Json{{"id", "parakeet"}, {"label", "Parakeet (Local)"}},
                            base::Json{{"id", "qwen"}, {"label", "Qwen3 ASR (MLX)"}}});
}

base::Json json_array(std::vector<base::Json> values) {
  base::Json out = base::Json::array();
  for (auto& value : values) out.push_back(std::move(value));
  return out;
}

// The model-selection arms store the id for the installers and the file clean-up to use later;
// one that could name a path outside the models folders is refused before anything changes.
Reply refuse_unsafe_model_id(const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return fail(checked.error());
  return {};
}

void reset_recorder(CoreController& c) {
  // A poisoned recorder is left as it is; the reply does not change.
  if (auto recorder = c.recorder->lock()) (*recorder)->reset(c.logger);
}

Reply set_launch_at_login(CoreController& c, bool enabled) {
  if (!c.app.login_items) {
    return fail(fmt::format("Failed to {} Launch at login: {}", enabled ? "enable" : "disable",
                            "Launch at login is not available."));
  }
  // The item is the one effect that has to come before the change is saved: should the file not
  // take it, the item goes back to what it was, the user's own edits of it included.
  auto restore = c.app.login_items->restore_point();
  if (auto changed = c.app.login_items->set_enabled(enabled); !changed) {
    return fail(fmt::format("Failed to {} Launch at login: {}", enabled ? "enable" : "disable", changed.error()));
  }
  auto state = c.app.login_items->is_enabled();
  if (!state) return fail(fmt::format("Failed to verify Launch at login state: {}", state.error()));
  if (auto saved = update_settings(c, [value = *state](SettingsStore& s) { settings::set_launch_at_login(s, value); });
      !saved) {
    auto undone = restore ? (*restore)() : std::expected<void, std::string>(std::unexpected(restore.error()));
    if (!undone) c.logger.log(fmt::format("launch_at_login could not be put back: {}", undone.error()));
    return fail(saved.error());
  }
  return c.ok_config();
}

Reply set_history_retention_days(CoreController& c, std::optional<uint32_t> days) {
  return update_settings_then_ok_config(
      c, [days](SettingsStore& s) { settings::set_history_retention_days(s, days); },
      [&c] {
        const std::optional<uint32_t> retention = c.settings.snapshot().history_retention_days;
        if (!retention) return;
        // What listing does: prune and save; a poisoned history skips the prune.
        if (auto history = c.history->lock()) (*history)->prune_cap_and_sort(retention, c.logger);
      });
}

Reply set_hud_size(CoreController& c, const std::string& text) {
  const auto size = settings::HudSize::from_str(text);
  if (!size) return fail(kInvalidHudSize);
  return update_settings_then_ok_config(
      c, [size = *size](SettingsStore& s) { settings::set_hud_size(s, size); },
      [&c, size = *size] {
        (void)app::windows::sync_hud_window(c.app, size);
        c.emitter.emit_simple("hud_size_changed", "size", std::string(size.as_str()));
      });
}

Reply set_stt_provider(CoreController& c, const std::string& text) {
  const auto provider = settings::SttProvider::from_str(text);
  if (!provider) return fail(kInvalidProvider);
  const std::string model_id = settings::model_id_field(c.settings.snapshot(), *provider);
  if (auto selected = select_active_stt_model(c, model_id); !selected) return fail(selected.error());
  reload_engine_configs(c);
  (void)c.sync_onboarding_completion();
  return c.ok_config();
}

Reply set_active_stt_model(CoreController& c, const std::string& model_id) {
  const std::string previous = c.settings.snapshot().whisper_model_id;
  if (auto selected = select_active_stt_model(c, model_id); !selected) return fail(selected.error());
  (void)c.sync_onboarding_completion();
  if (speech::WhisperModelCatalog::model_for(model_id)) {
    c.track_whisper_model_changed_event(WhisperModelChange::settings(previous, model_id));
  }
  return c.ok_config();
}

Reply set_whisper_model(CoreController& c, const std::string& model_id) {
  if (auto safe = refuse_unsafe_model_id(model_id); !safe) return safe;
  const std::string previous = c.settings.snapshot().whisper_model_id;
  if (auto selected = select_whisper_model(c, model_id); !selected) return fail(selected.error());
  (void)c.sync_onboarding_completion();
  c.track_whisper_model_changed_event(WhisperModelChange::settings(previous, model_id));
  return c.ok_config();
}

Reply set_whisper_model_path(CoreController& c, const std::string& path) {
  const bool had_custom_path = c.settings.snapshot().whisper_model_path.has_value();
  Reply reply = update_settings_reload_and_ok_config(
      c, [&path](SettingsStore& s) { settings::set_whisper_model_path(s, path); }, EnginePathChange::Yes);
  if (!reply) return reply;
  c.track_whisper_model_changed_event(WhisperModelChange::custom_path(had_custom_path));
  return reply;
}

Reply set_live_transcription_enabled(CoreController& c, bool enabled) {
  const bool previous = c.settings.snapshot().live_transcription_enabled;
  return update_settings_then_ok_config(
      c, [enabled](SettingsStore& s) { settings::set_live_transcription_enabled(s, enabled); },
      [&c, enabled, previous] {
        c.track_event_best_effort("Live Dictation Toggled",
                                  analytics::PropertyMap{{"enabled", enabled}, {"previous", previous}});
      });
}

Reply commit_hotkey_capture(CoreController& c, HotkeySlot action) {
  auto captured = c.hotkeys.commit_capture(action);
  if (!captured) return fail(captured.error());
  if (auto set = set_hotkey_binding(c, action, *captured); !set) return fail(set.error());
  c.logger.log(fmt::format("hotkey capture committed action={} key={}", as_str(action), captured->key));
  track_hotkey_change_event(c, action, "binding_set", std::nullopt, *captured);
  return c.ok_config();
}

Reply set_default_hotkey_binding(CoreController& c, HotkeySlot action) {
  const settings::HotkeySettings defaults;
  const std::optional<settings::HotkeyBinding> binding =
      action == HotkeySlot::Hold ? defaults.hold_binding : defaults.toggle_binding;
  if (auto set = set_hotkey_binding(c, action, binding); !set) return fail(set.error());
  track_hotkey_change_event(c, action, "binding_defaulted", std::nullopt, binding);
  return c.ok_config();
}

Reply test_injection(CoreController& c) {
  auto typed = text::TextInjector::type_text_with_pacing(c.app, kTestInjectionText, std::nullopt, 32, 0);
  if (!typed) return fail(fmt::format("Injection failed: {}", typed.error()));
  return ok_true();
}

Reply run_core_check(CoreController& c) {
  reset_recorder(c);
  c.capture_to_diagnostics = true;
  if (!c.mic_monitor_running) toggle_mic_monitor(c);
  return ok_true();
}

Reply track_event(CoreController& c, const R::TrackEvent& request) {
  std::optional<analytics::PropertyMap> properties;
  if (request.properties && request.properties->is_object()) {
    properties.emplace();
    for (const auto& [key, value] : request.properties->items()) properties->emplace(key, value);
  }
  c.track_event_best_effort(request.event_name, std::move(properties));
  return ok_true();
}

Reply copy_text(CoreController& c, const std::string& text) {
  (void)text::TextInjector::set_clipboard_text(c.app, text);
  return ok_true();
}

}  // namespace

// --- Settings update family ---

std::expected<void, std::string> update_settings(CoreController& controller, const SettingsChange& change) {
  return settings::FailedSaves::check([&] { change(controller.settings); });
}

std::expected<base::Json, std::string> update_settings_and_ok_config(CoreController& controller,
                                                                     const SettingsChange& change) {
  return update_settings_then_ok_config(controller, change, [] {});
}

std::expected<base::Json, std::string> update_settings_reload_and_ok_config(CoreController& controller,
                                                                            const SettingsChange& change,
                                                                            EnginePathChange path_change) {
  return update_settings_then_ok_config(controller, change, [&controller, path_change] {
    reload_engine_configs(controller);
    if (path_change == EnginePathChange::Yes) (void)controller.sync_onboarding_completion();
  });
}

std::expected<base::Json, std::string> ok_current_state(const CoreController& controller) {
  return base::Json(std::string(as_str(controller.current_state())));
}

// --- Hotkeys ---

std::expected<void, std::string> set_hotkey_binding(CoreController& controller, HotkeySlot action,
                                                    const std::optional<settings::HotkeyBinding>& binding) {
  const bool hold = action == HotkeySlot::Hold;
  auto saved = update_settings(controller, [hold, &binding](SettingsStore& s) {
    (hold ? settings::set_hold_binding : settings::set_toggle_binding)(s, binding);
  });
  if (!saved) return saved;
  hold ? controller.hotkeys.set_hold_binding(binding) : controller.hotkeys.set_toggle_binding(binding);
  return {};
}

std::expected<void, std::string> set_hotkey_enabled(CoreController& controller, HotkeySlot action, bool enabled) {
  const bool hold = action == HotkeySlot::Hold;
  auto saved = update_settings(controller, [hold, enabled](SettingsStore& s) {
    (hold ? settings::set_hold_hotkey_enabled : settings::set_toggle_hotkey_enabled)(s, enabled);
  });
  if (!saved) return saved;
  hold ? controller.hotkeys.set_hold_enabled(enabled) : controller.hotkeys.set_toggle_enabled(enabled);
  controller.sync_hotkey_listener_state();
  return {};
}

void track_hotkey_change_event(CoreController& controller, HotkeySlot action, std::string_view change_type,
                               std::optional<bool> enabled, const std::optional<settings::HotkeyBinding>& binding) {
  analytics::PropertyMap properties{{"action", std::string(as_str(action))},
                                    {"change_type", std::string(change_type)}};
  if (enabled) properties.emplace("enabled", *enabled);
  if (binding) {
    properties.emplace("key", binding->key);
    properties.emplace("ctrl", binding->modifiers.ctrl);
    properties.emplace("shift", binding->modifiers.shift);
    properties.emplace("alt", binding->modifiers.alt);
    properties.emplace("meta", binding->modifiers.meta);
    properties.emplace("fn_key", binding->modifiers.fn_key);
  }
  controller.track_event_best_effort("Hotkey Changed", std::move(properties));
}

// --- The dispatcher ---

std::expected<base::Json, std::string> CoreController::dispatch(const CoreRequest& request) {
  CoreController& c = *this;
  // A settings change the file did not take fails the request; the settings stay as on disk.
  settings::FailedSaves failed_saves;
  // One overload per request: a request type without an arm does not compile.
  Reply reply = std::visit(
      [&c](const auto& r) -> Reply {
        using T = std::decay_t<decltype(r)>;
        if constexpr (kDevOnlyRequest<T>) {
          if (auto allowed = ensure_dev_tools_enabled(c.app_identifier()); !allowed) return fail(allowed.error());
        }
        const auto change = [](auto function, auto... values) -> SettingsChange {
          return [function, values...](SettingsStore& s) { function(s, values...); };
        };

        // Served by the core state; never by the dispatcher.
        if constexpr (kInstallRequest<T>) {
          return fail(kInstallRequestsElsewhere);
        } else if constexpr (kAgentRequest<T>) {
          return fail(kAgentRequestsElsewhere);
        } else if constexpr (kIntegrationRequest<T>) {
          return fail(kIntegrationRequestsElsewhere);

          // Queries and simple actions.
        } else if constexpr (std::is_same_v<T, R::Ping>) {
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::GetConfig>) {
          return c.ok_config();
        } else if constexpr (std::is_same_v<T, R::OpenWhisperInstaller>) {
          app::windows::open_main_window_inner(c.app, "#/whisper", false);
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::GetOnboardingStatus>) {
          return c.onboarding_status_payload();
        } else if constexpr (std::is_same_v<T, R::GetSttProviders>) {
          return stt_providers();
        } else if constexpr (std::is_same_v<T, R::GetAudioInputDevices>) {
          return base::Json(audio_devices::input_devices());
        } else if constexpr (std::is_same_v<T, R::GetWhisperModels>) {
          return json_array(whisper_models_payload());
        } else if constexpr (std::is_same_v<T, R::GetParakeetModels>) {
          return json_array(parakeet_models_payload());
        } else if constexpr (std::is_same_v<T, R::GetQwenModels>) {
          return json_array(qwen_models_payload());
        } else if constexpr (kRoutedOutsideTheMutex<T>) {
          return fail(kMutexFreeRequestsElsewhere);
        } else if constexpr (std::is_same_v<T, R::GetDiagnosticsConfig>) {
          return c.ok_diagnostics_config();
        } else if constexpr (std::is_same_v<T, R::GetDiagnosticsSnapshot>) {
          return c.build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).to_json_value();
        } else if constexpr (std::is_same_v<T, R::CopyText>) {
          return copy_text(c, r.text);
        } else if constexpr (std::is_same_v<T, R::TrackEvent>) {
          return track_event(c, r);
        } else if constexpr (std::is_same_v<T, R::RequestPermission>) {
          base::Json report = request_permission(c, r.kind);
          (void)c.sync_onboarding_completion();
          c.refresh_tray_menu();
          return report;
        } else if constexpr (std::is_same_v<T, R::OpenPermissionSettings>) {
          open_settings(c.app, r.kind);
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::RestartApp>) {
          if (c.app.shell) c.app.shell->restart();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::ToggleDictation>) {
          toggle_listening(c);
          return ok_current_state(c);
        } else if constexpr (std::is_same_v<T, R::StartDictation>) {
          request_start_listening(c, DictationSessionSource::Manual);
          return ok_current_state(c);
        } else if constexpr (std::is_same_v<T, R::StopDictation>) {
          stop_listening(c);
          return ok_current_state(c);

          // Speech provider, models and engine settings.
        } else if constexpr (std::is_same_v<T, R::SetSttProvider>) {
          return set_stt_provider(c, r.provider);
        } else if constexpr (std::is_same_v<T, R::SetActiveSttModel>) {
          return set_active_stt_model(c, r.model_id);
        } else if constexpr (std::is_same_v<T, R::SetWhisperModel>) {
          return set_whisper_model(c, r.model_id);
        } else if constexpr (std::is_same_v<T, R::SetParakeetModel>) {
          if (auto safe = refuse_unsafe_model_id(r.model_id); !safe) return safe;
          if (auto selected = select_parakeet_model(c, r.model_id); !selected) return fail(selected.error());
          (void)c.sync_onboarding_completion();
          return c.ok_config();
        } else if constexpr (std::is_same_v<T, R::SetWhisperModelPath>) {
          return set_whisper_model_path(c, r.path);
        } else if constexpr (std::is_same_v<T, R::ClearWhisperModelFile>) {
          return update_settings_reload_and_ok_config(c, change(settings::clear_whisper_model_path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::SetWhisperBinaryPath>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_whisper_binary_path, r.path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::ClearWhisperBinaryFile>) {
          return update_settings_reload_and_ok_config(c, change(settings::clear_whisper_binary_path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::SetParakeetModelPath>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_parakeet_model_path, r.path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::ClearParakeetModelFile>) {
          return update_settings_reload_and_ok_config(c, change(settings::clear_parakeet_model_path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::SetParakeetBinaryPath>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_parakeet_binary_path, r.path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::ClearParakeetBinaryFile>) {
          return update_settings_reload_and_ok_config(c, change(settings::clear_parakeet_binary_path),
                                                      EnginePathChange::Yes);
        } else if constexpr (std::is_same_v<T, R::SetWhisperLanguage>) {
          return update_settings_reload_and_ok_config(
              c, change(settings::set_whisper_language_code, r.language_code), EnginePathChange::No);
        } else if constexpr (std::is_same_v<T, R::SetParakeetLanguage>) {
          return update_settings_reload_and_ok_config(
              c, change(settings::set_parakeet_language_code, r.language_code), EnginePathChange::No);
        } else if constexpr (std::is_same_v<T, R::SetQwenLanguage>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_qwen_language_code, r.language_code),
                                                      EnginePathChange::No);
        } else if constexpr (std::is_same_v<T, R::SetQwenAlwaysArmedCapture>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_qwen_always_armed_capture, r.enabled),
                                                      EnginePathChange::No);
        } else if constexpr (std::is_same_v<T, R::SetPreferredAudioInput>) {
          return update_settings_reload_and_ok_config(c, change(settings::set_preferred_audio_input, r.device_id),
                                                      EnginePathChange::No);
        } else if constexpr (std::is_same_v<T, R::SetLiveTranscriptionPreviewModelId>) {
          return update_settings_and_ok_config(c, change(settings::set_live_transcription_preview_model_id, r.model_id));
        } else if constexpr (is_one_of<T, R::DeleteWhisperModel, R::DeleteParakeetModel, R::DeleteQwenModel>) {
          std::expected<void, std::string> deleted;
          if constexpr (std::is_same_v<T, R::DeleteWhisperModel>) deleted = delete_whisper_model_download(c, r.model_id);
          if constexpr (std::is_same_v<T, R::DeleteParakeetModel>) deleted = delete_parakeet_model_download(c, r.model_id);
          if constexpr (std::is_same_v<T, R::DeleteQwenModel>) deleted = delete_qwen_model_download(c, r.model_id);
          if (!deleted) return fail(deleted.error());
          (void)c.sync_onboarding_completion();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::ClearWhisperDownloads>) {
          if (auto cleared = clear_whisper_downloads(c); !cleared) return fail(cleared.error());
          (void)c.sync_onboarding_completion();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::ClearParakeetDownloads>) {
          if (auto cleared = clear_parakeet_downloads(c); !cleared) return fail(cleared.error());
          (void)c.sync_onboarding_completion();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::UnloadQwenRuntime>) {
          if (auto unloaded = unload_qwen_runtime(c); !unloaded) return fail(unloaded.error());
          return ok_true();

          // Hotkeys. Only the enabled switch re-syncs the listener.
        } else if constexpr (std::is_same_v<T, R::SetHotkeyMode>) {
          const bool hold = r.mode == "hold";
          return update_settings_then_ok_config(c, change(settings::set_hotkey_mode, r.mode, hold),
                                                [&c, hold] { c.hotkeys.set_hold_enabled(hold); });
        } else if constexpr (is_one_of<T, R::SetHoldToTalk, R::SetFnHoldToTalk>) {
          return update_settings_then_ok_config(c, change(settings::set_hold_hotkey_with_legacy_switch, r.enabled),
                                                [&c, &r] { c.hotkeys.set_hold_enabled(r.enabled); });
        } else if constexpr (is_one_of<T, R::SetFnSpaceToggle, R::SetAltDoubleTap>) {
          return update_settings_then_ok_config(c, change(settings::set_toggle_hotkey_with_legacy_switch, r.enabled),
                                                [&c, &r] { c.hotkeys.set_toggle_enabled(r.enabled); });
        } else if constexpr (std::is_same_v<T, R::StartHotkeyCapture>) {
          c.hotkeys.start_capture(r.action);
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::CancelHotkeyCapture>) {
          c.hotkeys.cancel_capture();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::CommitHotkeyCapture>) {
          return commit_hotkey_capture(c, r.action);
        } else if constexpr (std::is_same_v<T, R::SetHotkeyEnabled>) {
          if (auto set = set_hotkey_enabled(c, r.action, r.enabled); !set) return fail(set.error());
          track_hotkey_change_event(c, r.action, "enabled", r.enabled, std::nullopt);
          return c.ok_config();
        } else if constexpr (std::is_same_v<T, R::SetDefaultHotkeyBinding>) {
          return set_default_hotkey_binding(c, r.action);
        } else if constexpr (std::is_same_v<T, R::ClearHotkeyBinding>) {
          if (auto set = set_hotkey_binding(c, r.action, std::nullopt); !set) return fail(set.error());
          track_hotkey_change_event(c, r.action, "binding_cleared", std::nullopt, std::nullopt);
          return c.ok_config();

          // Cleanup switches reply true, not the configuration.
        } else if constexpr (std::is_same_v<T, R::SetCleanupEnabled>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetCleanupCodexEnabled>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_codex_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetCleanupFixGrammar>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_fix_grammar, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetCleanupRemoveFillers>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_remove_fillers, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetCleanupSmartPunctuation>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_smart_punctuation, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetCleanupProfessionalTone>) {
          return update_settings_and_ok_true(c, change(settings::set_cleanup_professional_tone, r.enabled));

          // Dictation, HUD and application preferences.
        } else if constexpr (std::is_same_v<T, R::SetLiveTranscriptionEnabled>) {
          return set_live_transcription_enabled(c, r.enabled);
        } else if constexpr (std::is_same_v<T, R::SetRemoteDesktopCompatEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_remote_desktop_compat_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetRemoteDesktopAutoPasteEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_remote_desktop_auto_paste_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetRemoteDesktopKeepTranscriptInClipboard>) {
          return update_settings_and_ok_config(c, change(settings::set_keep_transcript_in_clipboard, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetClipboardFallbackWhenNoInputFocused>) {
          return update_settings_and_ok_config(
              c, change(settings::set_clipboard_fallback_when_no_input_focused, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetAgentEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_agent_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetAgentConfirmRisky>) {
          return update_settings_and_ok_config(c, change(settings::set_agent_confirm_risky, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetAgentExtendedActionsEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_agent_extended_actions_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetDictionaryEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_dictionary_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetDictionaryPreset>) {
          return update_settings_and_ok_config(c, change(settings::set_dictionary_preset, r.preset));
        } else if constexpr (std::is_same_v<T, R::SetDictionaryUserEntries>) {
          return update_settings_and_ok_config(c, change(settings::set_dictionary_user_entries, r.entries));
        } else if constexpr (std::is_same_v<T, R::SetHudSize>) {
          return set_hud_size(c, r.size);
        } else if constexpr (std::is_same_v<T, R::SetLaunchAtLogin>) {
          return set_launch_at_login(c, r.enabled);
        } else if constexpr (std::is_same_v<T, R::SetHistoryEnabled>) {
          return update_settings_and_ok_config(c, change(settings::set_history_enabled, r.enabled));
        } else if constexpr (std::is_same_v<T, R::SetHistoryRetentionDays>) {
          return set_history_retention_days(c, r.days);

          // Transcription history.
        } else if constexpr (std::is_same_v<T, R::GetTranscriptionHistory>) {
          return get_transcription_history(history_access(c));
        } else if constexpr (std::is_same_v<T, R::ClearTranscriptionHistory>) {
          return clear_transcription_history(history_access(c));
        } else if constexpr (std::is_same_v<T, R::DeleteTranscriptionHistoryItem>) {
          return delete_transcription_history_item(history_access(c), r.id);

          // Developer-only requests, past the gate above.
        } else if constexpr (std::is_same_v<T, R::SetSaveRecordings>) {
          if (auto saved = update_settings(c, change(settings::set_save_whisper_recordings, r.enabled)); !saved) {
            return fail(saved.error());
          }
          reload_engine_configs(c);
          return c.ok_diagnostics_config();
        } else if constexpr (std::is_same_v<T, R::SetCaptureToDiagnostics>) {
          c.capture_to_diagnostics = r.enabled;
          return c.ok_diagnostics_config();
        } else if constexpr (std::is_same_v<T, R::ToggleMicMonitor>) {
          toggle_mic_monitor(c);
          return c.ok_diagnostics_config();
        } else if constexpr (std::is_same_v<T, R::StartHudPreview>) {
          if (auto started = start_hud_preview(c, r.mode); !started) return fail(started.error());
          return ok_current_state(c);
        } else if constexpr (std::is_same_v<T, R::StopHudPreview>) {
          stop_hud_preview(c);
          return ok_current_state(c);
        } else if constexpr (std::is_same_v<T, R::TestInjection>) {
          return test_injection(c);
        } else if constexpr (std::is_same_v<T, R::RunCoreCheck>) {
          return run_core_check(c);
        } else if constexpr (std::is_same_v<T, R::CopyDiagnostics>) {
          c.copy_diagnostics();
          return ok_true();
        } else if constexpr (std::is_same_v<T, R::ResetDiagnostics>) {
          reset_recorder(c);
          return ok_true();
        } else {
          static_assert(!sizeof(T), "a request without a dispatcher arm");
        }
      },
      request.value);
  if (failed_saves.first()) return fail(*failed_saves.first());
  return reply;
}

}  // namespace orvix::core::controller
