// Model selection, engine configuration, the model lists and the removal of downloads, as the
// controller offers them. The installs themselves run as jobs of the core state (install_jobs.h)
// and end in CoreController::finish_whisper_install or finish_parakeet_install; the models screen
// is core/models.h.
//
// Everything here runs with the controller mutex held and starts no child process: the folder
// reveals and the Qwen setup's move to the trash run outside it (the request router composes the
// Qwen clear from its three steps).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "core/controller/controller.h"

namespace orvix::core::controller {

inline constexpr const char* kUnknownModelId = "Unknown modelId";
inline constexpr const char* kStopDictationBeforeQwen = "Stop dictation before managing the Qwen runtime.";
inline constexpr const char* kCannotDeleteActiveQwenModel = "Cannot delete the active Qwen model.";
inline constexpr const char* kQwenTrashFailed = "Failed to move Qwen setup to Trash.";
inline constexpr const char* kModelIdNotAPathName =
    "Invalid modelId: a model id must not contain \"..\", start with \"/\" or contain a backslash.";

// Model ids name files and folders inside the models folders; one that could climb out of them
// or name an absolute path is refused with kModelIdNotAPathName wherever an id becomes a path
// (install, delete, select).
std::expected<void, std::string> check_model_id_for_path(std::string_view model_id);

// Pushes all three engines' configurations from the effective settings, then, when the effective
// provider is qwen, starts a Qwen warm-up ("settings_reload") without waiting for it, and syncs the
// Qwen always-armed capture.
void reload_engine_configs(CoreController& controller);
// Parakeet, Whisper, then Qwen catalogue; "Unknown modelId" changes nothing. These and the
// removals below reload the engines only once the settings file took the change; otherwise they
// give the store's text (see SettingsStore::update).
std::expected<void, std::string> select_active_stt_model(CoreController& controller, const std::string& model_id);
std::expected<void, std::string> select_whisper_model(CoreController& controller, const std::string& model_id);
std::expected<void, std::string> select_parakeet_model(CoreController& controller, const std::string& model_id);

// One {"displayName", "id", "note"} per catalogue entry, in catalogue order; "note" is the
// entry's description, null when it has none. No controller state, no lock.
base::Json model_list_entry(const std::string& id, const std::string& display_name, const std::string& description);
std::vector<base::Json> whisper_models_payload();
std::vector<base::Json> parakeet_models_payload();
std::vector<base::Json> qwen_models_payload();

// Create the folder when missing (0700) and show it in the file manager: the folder that cannot
// be made, or the desktop's failure to show it, is the answer's text. Not with the controller
// mutex held: the file manager is a child process.
std::expected<void, std::string> reveal_whisper_models_dir(const platform::Platform& app);
std::expected<void, std::string> reveal_parakeet_models_dir(const platform::Platform& app);
std::expected<void, std::string> reveal_qwen_runtime_dir(const platform::Platform& app);

// Each refuses an id that fails check_model_id_for_path before touching anything, then an id
// outside its catalogue ("Unknown modelId"). A file or folder that cannot be removed gives the
// system's text and leaves the settings alone; a settings change the file does not take comes
// after the removal, which stays done.
// Removes the model's file; when it was the selected model (no custom path) and no intact copy is
// left here or in the resources, the Whisper selection falls back to the default.
std::expected<void, std::string> delete_whisper_model_download(CoreController& controller, const std::string& model_id);
// Removes ParakeetModels/<id> and what the model search found inside it, never another model's
// folder; the selection falls back as for Whisper.
std::expected<void, std::string> delete_parakeet_model_download(CoreController& controller, const std::string& model_id);
// Refused while the active model is a Qwen model; removes the cache directory in use and the
// expected managed one. No settings change.
std::expected<void, std::string> delete_qwen_model_download(CoreController& controller, const std::string& model_id);
// Removes "WhisperModels" and "Whisper", then resets the Whisper settings.
std::expected<void, std::string> clear_whisper_downloads(CoreController& controller);
// Removes "ParakeetModels" and "Parakeet" (failures ignored), then resets the Parakeet settings.
std::expected<void, std::string> clear_parakeet_downloads(CoreController& controller);

// The Qwen clear, in three steps. Under the controller mutex: refused unless idle, then the worker
// is unloaded.
std::expected<void, std::string> begin_qwen_clear(CoreController& controller);
// Without it: the "Qwen" folder to the trash, when it exists. "Failed to move Qwen setup to Trash:
// {why}" when the trash tool cannot start, kQwenTrashFailed when it refuses.
std::expected<void, std::string> move_qwen_setup_to_trash(const platform::Platform& app);
// Under the controller mutex again: the active model moves to Whisper or Parakeet when one of them
// is ready, and the engines reload.
std::expected<void, std::string> finish_qwen_clear(CoreController& controller);
// "Stop dictation before managing the Qwen runtime." unless idle; otherwise the engine unloads
// its runtime (changing no settings and no files).
std::expected<void, std::string> unload_qwen_runtime(CoreController& controller);

}  // namespace orvix::core::controller
