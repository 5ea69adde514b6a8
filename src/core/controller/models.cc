#include "core/controller/models.h"

#include "base/files.h"
#include "core/controller/provider.h"
#include "core/settings_changes.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_paths.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::AppSettings;
using settings::SttProvider;

// --- Controller members ---

SttProvider CoreController::provider_for_model_id(std::string_view model_id) {
  return controller::provider_for_model_id(model_id);
}

speech::WhisperConfig CoreController::whisper_config_from_settings(const AppSettings& e) {
  speech::WhisperConfig config;
  config.model_id = e.whisper_model_id;
  config.model_path = e.whisper_model_path;
  config.binary_path = e.whisper_binary_path;
  config.language_code = e.whisper_language_code;
  config.preferred_input_id = e.preferred_audio_input_id;
  config.preferred_input_name = e.preferred_audio_input_name;
  config.save_recordings = e.save_whisper_recordings;
  return config;
}

speech::ParakeetConfig CoreController::parakeet_config_from_settings(const AppSettings& e) {
  speech::ParakeetConfig config;
  config.model_id = e.parakeet_model_id;
  config.model_path = e.parakeet_model_path;
  config.binary_path = e.parakeet_binary_path;
  config.language_code = e.parakeet_language_code;
  config.preferred_input_id = e.preferred_audio_input_id;
  config.preferred_input_name = e.preferred_audio_input_name;
  config.save_recordings = e.save_whisper_recordings;
  return config;
}

speech::QwenConfig CoreController::qwen_config_from_settings(const AppSettings& e) {
  return speech::QwenConfig{e.qwen_model_id, e.qwen_language_code, e.save_whisper_recordings};
}

bool CoreController::provider_runtime_ready(const AppSettings& e, SttProvider provider) const {
  const fs::path support = diagnostics::support_dir();
  switch (provider) {
    case SttProvider::Whisper:
      return speech::whisper_paths::resolve_binary(e.whisper_binary_path, resources_dir, support).found() &&
             speech::whisper_paths::resolve_model(e.whisper_model_id, e.whisper_model_path, resources_dir, support)
                 .found();
    case SttProvider::Parakeet:
      return speech::parakeet_paths::resolve_binary(e.parakeet_binary_path, resources_dir, support).found() &&
             speech::parakeet_paths::resolve_model(e.parakeet_model_id, e.parakeet_model_path, resources_dir, support)
                 .found();
    case SttProvider::Qwen: return qwen.runtime_ready();
  }
  return false;
}

std::expected<void, std::string> CoreController::start_active_engine(platform::Platform app_handle,
                                                                     std::optional<std::string> preview_model_id) {
  switch (effective_provider()) {
    case SttProvider::Parakeet: return parakeet.start(app_handle, false, std::nullopt);
    case SttProvider::Qwen: return qwen.start(app_handle, false, std::nullopt);
    case SttProvider::Whisper: return whisper.start(app_handle, false, std::move(preview_model_id));
  }
  return {};
}

void CoreController::cancel_active_engine(const platform::Platform& app_handle) {
  switch (effective_provider()) {
    case SttProvider::Whisper: whisper.cancel(app_handle); break;
    case SttProvider::Parakeet: parakeet.cancel(app_handle); break;
    case SttProvider::Qwen: qwen.cancel(app_handle); break;
  }
}

const SharedInstallStatus& CoreController::install_status_for(SttProvider provider) const {
  switch (provider) {
    case SttProvider::Parakeet: return parakeet_install_status;
    case SttProvider::Qwen: return qwen_install_status;
    case SttProvider::Whisper: break;
  }
  return whisper_install_status;
}

base::Json CoreController::finish_whisper_install(const std::string& model_id) {
  const std::string previous = settings.snapshot().whisper_model_id;
  controller::select_whisper_model(*this, model_id);
  (void)sync_onboarding_completion();
  refresh_tray_menu();
  track_whisper_model_changed_event(WhisperModelChange::installer(previous, model_id));
  return config_payload();
}

base::Json CoreController::finish_parakeet_install(const std::string& model_id, const fs::path& binary_path,
                                                   const fs::path& model_dir) {
  settings::finish_parakeet_install(settings, binary_path, model_dir, model_id);
  reload_engine_configs(*this);
  (void)sync_onboarding_completion();
  refresh_tray_menu();
  return config_payload();
}

// --- Selection ---

void reload_engine_configs(CoreController& controller) {
  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  controller.whisper.update_config(CoreController::whisper_config_from_settings(effective));
  controller.parakeet.update_config(CoreController::parakeet_config_from_settings(effective));
  controller.qwen.update_config(CoreController::qwen_config_from_settings(effective));
  if (effective.stt_provider == SttProvider::Qwen) controller.qwen.prewarm_with_reason("settings_reload");
  controller.sync_qwen_capture_mode();
}

std::expected<void, std::string> select_active_stt_model(CoreController& controller, const std::string& model_id) {
  if (speech::ParakeetModelCatalog::model_for(model_id)) {
    settings::select_parakeet_model(controller.settings, model_id);
  } else if (speech::WhisperModelCatalog::model_for(model_id)) {
    settings::select_whisper_model(controller.settings, model_id);
  } else if (speech::QwenModelCatalog::model_for(model_id)) {
    settings::select_qwen_model(controller.settings, model_id);
  } else {
    return std::unexpected(std::string(kUnknownModelId));
  }
  reload_engine_configs(controller);
  return {};
}

void select_whisper_model(CoreController& controller, const std::string& model_id) {
  settings::select_whisper_model(controller.settings, model_id);
  reload_engine_configs(controller);
}

void select_parakeet_model(CoreController& controller, const std::string& model_id) {
  settings::select_parakeet_model(controller.settings, model_id);
  reload_engine_configs(controller);
}

// --- Models screen ---

base::Json model_list_entry(const std::string& id, const std::string& display_name, const std::string& description) {
  return base::Json{{"displayName", display_name},
                    {"id", id},
                    {"note", description.empty() ? base::Json(nullptr) : base::Json(description)}};
}

std::vector<base::Json> whisper_models_payload() {
  std::vector<base::Json> out;
  for (const auto& model : speech::WhisperModelCatalog::standard_models())
    out.push_back(model_list_entry(model.id, model.display_name, model.description));
  return out;
}

std::vector<base::Json> parakeet_models_payload() {
  std::vector<base::Json> out;
  for (const auto& model : speech::ParakeetModelCatalog::standard_models())
    out.push_back(model_list_entry(model.id, model.display_name, model.description));
  return out;
}

std::vector<base::Json> qwen_models_payload() {
  std::vector<base::Json> out;
  for (const auto& model : speech::QwenModelCatalog::standard_models())
    out.push_back(model_list_entry(model.id, model.display_name, model.description));
  return out;
}

base::Json models_page_state_payload(CoreController& controller) {
  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  return base::Json{{"activeSttModelId", effective.active_stt_model_id},
                    {"whisper", whisper_models_payload()},
                    {"parakeet", parakeet_models_payload()},
                    {"qwen", qwen_models_payload()}};
}

namespace {
void reveal_dir(const platform::Platform& app, const fs::path& dir) {
  if (!base::create_private_dirs(dir)) return;
  if (app.workspace) (void)app.workspace->reveal(dir.string());
}
}  // namespace

void reveal_whisper_models_dir(const platform::Platform& app) { reveal_dir(app, diagnostics::support_dir() / "WhisperModels"); }
void reveal_parakeet_models_dir(const platform::Platform& app) {
  reveal_dir(app, diagnostics::support_dir() / "ParakeetModels");
}
void reveal_qwen_runtime_dir(const platform::Platform& app) { reveal_dir(app, diagnostics::support_dir() / "Qwen"); }

std::expected<void, std::string> check_model_id_for_path(std::string_view model_id) {
  if (model_id.find("..") != std::string_view::npos || model_id.starts_with('/') ||
      model_id.find('\\') != std::string_view::npos) {
    return std::unexpected(std::string(kModelIdNotAPathName));
  }
  return {};
}

std::expected<void, std::string> delete_whisper_model_download(CoreController&, const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  return std::unexpected(std::string(kModelManagementUnavailable));
}
std::expected<void, std::string> delete_parakeet_model_download(CoreController&, const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  return std::unexpected(std::string(kModelManagementUnavailable));
}
std::expected<void, std::string> delete_qwen_model_download(CoreController&, const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  return std::unexpected(std::string(kModelManagementUnavailable));
}
std::expected<void, std::string> clear_whisper_downloads(CoreController&) {
  return std::unexpected(std::string(kModelManagementUnavailable));
}
std::expected<void, std::string> clear_qwen_downloads(CoreController&) {
  return std::unexpected(std::string(kModelManagementUnavailable));
}
void clear_parakeet_downloads(CoreController&) {}

std::expected<void, std::string> unload_qwen_runtime(CoreController& controller) {
  if (controller.current_state() != AppState::Idle) return std::unexpected(std::string(kStopDictationBeforeQwen));
  controller.qwen.unload_runtime(controller.app);
  return {};
}

}  // namespace orvix::core::controller
