#include "core/controller/models.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>

#include "base/files.h"
#include "core/models.h"
#include "core/controller/provider.h"
#include "core/settings_changes.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_paths.h"
#include "core/speech/qwen_runtime.h"
#include "core/speech/speech_paths.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::AppSettings;
using settings::SttProvider;

namespace {

// The settings change, then the engines reloaded from it; a change the file did not take leaves
// the engines as they are and gives the store's text.
std::expected<void, std::string> change_and_reload(CoreController& controller, const std::function<void()>& change) {
  if (auto saved = settings::FailedSaves::check(change); !saved) return saved;
  reload_engine_configs(controller);
  return {};
}

}  // namespace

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

std::expected<base::Json, std::string> CoreController::finish_whisper_install(const std::string& model_id) {
  const std::string previous = settings.snapshot().whisper_model_id;
  if (auto selected = controller::select_whisper_model(*this, model_id); !selected) {
    return std::unexpected(selected.error());
  }
  (void)sync_onboarding_completion();
  refresh_tray_menu();
  track_whisper_model_changed_event(WhisperModelChange::installer(previous, model_id));
  return config_payload();
}

std::expected<base::Json, std::string> CoreController::finish_parakeet_install(const std::string& model_id,
                                                                               const fs::path& binary_path,
                                                                               const fs::path& model_dir) {
  auto saved = change_and_reload(
      *this, [&] { settings::finish_parakeet_install(settings, binary_path, model_dir, model_id); });
  if (!saved) return std::unexpected(saved.error());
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
  // Where the runtime cannot run, a warm-up would only start its interpreter to fail.
  if (settings::kQwenRuntimeRunsHere && effective.stt_provider == SttProvider::Qwen) {
    controller.qwen.prewarm_with_reason("settings_reload");
  }
  controller.sync_qwen_capture_mode();
}

std::expected<void, std::string> select_active_stt_model(CoreController& controller, const std::string& model_id) {
  settings::AppSettings (*select)(settings::SettingsStore&, std::string) = nullptr;
  if (speech::ParakeetModelCatalog::model_for(model_id)) {
    select = settings::select_parakeet_model;
  } else if (speech::WhisperModelCatalog::model_for(model_id)) {
    select = settings::select_whisper_model;
  } else if (speech::QwenModelCatalog::model_for(model_id)) {
    select = settings::select_qwen_model;
  } else {
    return std::unexpected(std::string(kUnknownModelId));
  }
  return change_and_reload(controller, [&] { select(controller.settings, model_id); });
}

std::expected<void, std::string> select_whisper_model(CoreController& controller, const std::string& model_id) {
  return change_and_reload(controller, [&] { settings::select_whisper_model(controller.settings, model_id); });
}

std::expected<void, std::string> select_parakeet_model(CoreController& controller, const std::string& model_id) {
  return change_and_reload(controller, [&] { settings::select_parakeet_model(controller.settings, model_id); });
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

namespace {

// Metadata readable, links followed: what "exists" means for the files removed here.
std::expected<void, std::string> remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return std::unexpected(base::os_error_text(error.value()));
  return {};
}

std::expected<void, std::string> reveal_dir(const platform::Platform& app, const fs::path& dir) {
  if (auto made = base::create_private_dirs_errno(dir); !made) {
    return std::unexpected(
        fmt::format("Could not open {}: {}", base::folder_named(dir.string()), base::os_error_text(made.error())));
  }
  if (!app.workspace) return std::unexpected(fmt::format("No file manager can show {}.", dir.string()));
  return app.workspace->reveal(dir.string());
}

}  // namespace

std::expected<void, std::string> reveal_whisper_models_dir(const platform::Platform& app) {
  return reveal_dir(app, diagnostics::support_dir() / "WhisperModels");
}
std::expected<void, std::string> reveal_parakeet_models_dir(const platform::Platform& app) {
  return reveal_dir(app, diagnostics::support_dir() / "ParakeetModels");
}
std::expected<void, std::string> reveal_qwen_runtime_dir(const platform::Platform& app) {
  return reveal_dir(app, diagnostics::support_dir() / "Qwen");
}

std::expected<void, std::string> check_model_id_for_path(std::string_view model_id) {
  if (model_id.find("..") != std::string_view::npos || model_id.starts_with('/') ||
      model_id.find('\\') != std::string_view::npos) {
    return std::unexpected(std::string(kModelIdNotAPathName));
  }
  return {};
}

std::expected<void, std::string> delete_whisper_model_download(CoreController& controller, const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  const auto model = speech::WhisperModelCatalog::model_for(model_id);
  if (!model) return std::unexpected(std::string(kUnknownModelId));
  const fs::path file = diagnostics::support_dir() / "WhisperModels" / model->file_name;
  if (speech::speech_paths::entry_exists(file) && ::unlink(file.c_str()) != 0) return std::unexpected(base::os_error_text(errno));

  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  if (effective.whisper_model_path || effective.whisper_model_id != model_id) return {};
  const fs::path shipped = controller.resources_dir / "WhisperModels" / model->file_name;
  if (speech::whisper_paths::has_expected_size(file, model->size) ||
      speech::whisper_paths::has_expected_size(shipped, model->size)) {
    return {};
  }
  return change_and_reload(controller,
                           [&] { settings::fall_back_after_whisper_model_deleted(controller.settings, model_id); });
}

std::expected<void, std::string> delete_parakeet_model_download(CoreController& controller,
                                                                const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  const auto model = speech::ParakeetModelCatalog::model_for(model_id);
  if (!model) return std::unexpected(std::string(kUnknownModelId));
  const fs::path root = diagnostics::support_dir() / "ParakeetModels";
  const fs::path own = root / model->id;
  // The search may land outside the model's own folder (another model's, or the models folder
  // itself); only what lies inside it is this model's to remove.
  const auto found = speech::parakeet_paths::find_model_dir_for_model(root, model->id, model->required_files);
  if (found && speech::speech_paths::entry_exists(*found) && speech::speech_paths::starts_with_components(*found, own)) {
    if (auto removed = remove_tree(*found); !removed) return removed;
  }
  if (speech::speech_paths::entry_exists(own)) {
    if (auto removed = remove_tree(own); !removed) return removed;
  }

  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  if (effective.parakeet_model_path || effective.parakeet_model_id != model_id) return {};
  if (speech::parakeet_paths::find_model_dir_for_model(root, model->id, model->required_files) ||
      speech::parakeet_paths::find_model_dir_for_model(controller.resources_dir / "ParakeetModels", model->id,
                                                       model->required_files)) {
    return {};
  }
  return change_and_reload(controller,
                           [&] { settings::fall_back_after_parakeet_model_deleted(controller.settings, model_id); });
}

std::expected<void, std::string> delete_qwen_model_download(CoreController& controller, const std::string& model_id) {
  if (auto checked = check_model_id_for_path(model_id); !checked) return checked;
  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  if (provider_for_model_id(effective.active_stt_model_id) == SttProvider::Qwen) {
    return std::unexpected(std::string(kCannotDeleteActiveQwenModel));
  }
  if (!speech::QwenModelCatalog::model_for(model_id)) return std::unexpected(std::string(kUnknownModelId));
  std::vector<fs::path> candidates;
  if (auto in_use = speech::qwen::resolve_model_cache_dir()) candidates.push_back(*in_use);
  if (const fs::path expected = models::expected_qwen_cache_dir();
      std::find(candidates.begin(), candidates.end(), expected) == candidates.end()) {
    candidates.push_back(expected);
  }
  for (const auto& dir : candidates) {
    if (!speech::speech_paths::entry_exists(dir)) continue;
    if (auto removed = remove_tree(dir); !removed) return removed;
  }
  return {};
}

std::expected<void, std::string> clear_whisper_downloads(CoreController& controller) {
  const fs::path support = diagnostics::support_dir();
  for (const char* name : {"WhisperModels", "Whisper"}) {
    if (!speech::speech_paths::entry_exists(support / name)) continue;
    if (auto removed = remove_tree(support / name); !removed) return removed;
  }
  return change_and_reload(controller, [&] { settings::clear_whisper_downloads(controller.settings); });
}

std::expected<void, std::string> clear_parakeet_downloads(CoreController& controller) {
  const fs::path support = diagnostics::support_dir();
  for (const char* name : {"ParakeetModels", "Parakeet"}) (void)remove_tree(support / name);
  return change_and_reload(controller, [&] { settings::clear_parakeet_downloads(controller.settings); });
}

std::expected<void, std::string> begin_qwen_clear(CoreController& controller) {
  if (controller.current_state() != AppState::Idle) return std::unexpected(std::string(kStopDictationBeforeQwen));
  controller.qwen.unload_runtime(controller.app);
  return {};
}

std::expected<void, std::string> move_qwen_setup_to_trash(const platform::Platform& app) {
  const fs::path qwen = diagnostics::support_dir() / "Qwen";
  if (!speech::speech_paths::entry_exists(qwen)) return {};
  if (!app.workspace) return std::unexpected(fmt::format("Failed to move Qwen setup to Trash: {}", "no trash available"));
  auto moved = app.workspace->move_to_trash(qwen.string());
  if (moved) return {};
  if (moved.error().not_started) {
    return std::unexpected(fmt::format("Failed to move Qwen setup to Trash: {}", moved.error().text));
  }
  return std::unexpected(std::string(kQwenTrashFailed));
}

std::expected<void, std::string> finish_qwen_clear(CoreController& controller) {
  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  std::optional<settings::ProviderFallback> fallback;
  if (controller.provider_runtime_ready(effective, SttProvider::Whisper)) {
    fallback = settings::ProviderFallback{SttProvider::Whisper, effective.whisper_model_id};
  } else if (controller.provider_runtime_ready(effective, SttProvider::Parakeet)) {
    fallback = settings::ProviderFallback{SttProvider::Parakeet, effective.parakeet_model_id};
  }
  return change_and_reload(controller,
                           [&] { settings::clear_qwen_downloads(controller.settings, std::move(fallback)); });
}

std::expected<void, std::string> unload_qwen_runtime(CoreController& controller) {
  if (controller.current_state() != AppState::Idle) return std::unexpected(std::string(kStopDictationBeforeQwen));
  controller.qwen.unload_runtime(controller.app);
  return {};
}

}  // namespace orvix::core::controller
