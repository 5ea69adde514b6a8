// Model selection, engine configuration, the model lists and the models screen, as the controller
// offers them. The installs themselves run as jobs of the core state (install_jobs.h) and end in
// CoreController::finish_whisper_install or finish_parakeet_install.
//
// Deleting and clearing downloaded files is not built yet: those operations fail with
// kModelManagementUnavailable. The models screen lists the catalogues without install state.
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
inline constexpr const char* kModelManagementUnavailable = "Model management is not available yet.";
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
// Parakeet, Whisper, then Qwen catalogue; "Unknown modelId" changes nothing.
std::expected<void, std::string> select_active_stt_model(CoreController& controller, const std::string& model_id);
void select_whisper_model(CoreController& controller, const std::string& model_id);
void select_parakeet_model(CoreController& controller, const std::string& model_id);

// One {"displayName", "id", "note"} per catalogue entry, in catalogue order; "note" is the
// entry's description, null when it has none. No controller state, no lock.
base::Json model_list_entry(const std::string& id, const std::string& display_name, const std::string& description);
std::vector<base::Json> whisper_models_payload();
std::vector<base::Json> parakeet_models_payload();
std::vector<base::Json> qwen_models_payload();
base::Json models_page_state_payload(CoreController& controller);

// Create the folder when missing and show it in the file manager; the outcome is ignored.
void reveal_whisper_models_dir(const platform::Platform& app);
void reveal_parakeet_models_dir(const platform::Platform& app);
void reveal_qwen_runtime_dir(const platform::Platform& app);

// Each refuses an id that fails check_model_id_for_path before touching anything.
std::expected<void, std::string> delete_whisper_model_download(CoreController& controller, const std::string& model_id);
std::expected<void, std::string> delete_parakeet_model_download(CoreController& controller, const std::string& model_id);
std::expected<void, std::string> delete_qwen_model_download(CoreController& controller, const std::string& model_id);
std::expected<void, std::string> clear_whisper_downloads(CoreController& controller);
std::expected<void, std::string> clear_qwen_downloads(CoreController& controller);
void clear_parakeet_downloads(CoreController& controller);
// "Stop dictation before managing the Qwen runtime." unless idle; otherwise the engine unloads
// its runtime (changing no settings and no files).
std::expected<void, std::string> unload_qwen_runtime(CoreController& controller);

}  // namespace orvix::core::controller
