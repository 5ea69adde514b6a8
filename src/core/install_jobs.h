// Jobs on the blocking pool and the model install protocol around them: an install is registered
// in its provider's install-status table, runs as one job, and leaves the table however it ends.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>

#include "base/json_text.h"
#include "base/thread_pool.h"
#include "core/core_state.h"
#include "core/install_status.h"
#include "core/settings.h"
#include "core/speech/parakeet_installer.h"
#include "core/speech/whisper_installer.h"

namespace orvix::core {

inline constexpr const char* kInstallAlreadyInProgress = "Install already in progress for this model";
inline constexpr const char* kPreparingDownload = "Preparing download\u2026";

// The reply text for a job that ended with an exception instead of a result:
// "Background task failed: {what}", or "Background task failed" when nothing describes it.
std::string blocking_job_failure_text(const std::exception_ptr& error);

// Runs the job on the pool and waits for it without holding any lock. A normal end gives the
// job's own outcome; an exception (thrown by the job, or by the pool refusing it) gives
// blocking_job_failure_text.
template <typename T>
std::expected<T, std::string> run_on_blocking_pool(base::ThreadPool& pool,
                                                   std::function<std::expected<T, std::string>()> job) {
  try {
    return pool.submit(std::move(job)).get();
  } catch (...) {
    return std::unexpected(blocking_job_failure_text(std::current_exception()));
  }
}

using InstallJobBody = std::function<std::expected<base::Json, std::string>()>;

// Claims the model id in the table for a new job: its entry gets no stage, progress 0 and the
// message "Preparing download…". The busy check and the registration share one hold of the table,
// so of two installs of the same id that arrive together exactly one is accepted; the other gets
// "Install already in progress for this model" and the running job's entry is left untouched.
// "Lock poisoned" for a poisoned table.
std::expected<void, std::string> register_install_job(base::Guarded<ProviderInstallStatus>& table,
                                                      const std::string& model_id);

// The install protocol: registers the model id (the id exactly as sent, not trimmed), runs the
// body on the pool and waits for it, then removes the model's entry whatever the end: a result,
// an error text or an exception. The outcome is the body's, or the registration's error (then
// the body never runs).
std::expected<base::Json, std::string> run_install_job(base::ThreadPool& pool, const SharedInstallStatus& table,
                                                       const std::string& model_id, InstallJobBody body);

// What the install jobs build their installers from; the application uses the defaults, tests
// point them at their own server, catalog and pauses.
struct InstallerOptions {
  speech::whisper_installer::WhisperInstallerOptions whisper;
  speech::parakeet_installer::ParakeetInstallerOptions parakeet;
};

inline constexpr const char* kQwenSetupAppleSiliconOnly = "Qwen setup is currently supported only on Apple Silicon Macs.";

// The blocking body of one provider's install job, run on the pool by run_install_job. It takes
// the controller twice and briefly: to copy the event emitter at the start and around the
// completion (finish_whisper_install or finish_parakeet_install, whose configuration payload is
// the result). The model id must pass check_model_id_for_path before an installer sees it.
// - Whisper: WhisperInstaller::install_model with progress events "whisper_progress" (stage
//   "model").
// - Parakeet: the runtime step ("binary") holds the Parakeet install lock, so two runtime
//   installs never overlap, while model downloads ("model") of different models run side by
//   side; events "parakeet_progress".
// - Qwen: takes the Qwen install lock and fails with kQwenSetupAppleSiliconOnly; no event.
// "Lock poisoned" for a poisoned controller or install lock. The body never removes the table
// entry; run_install_job does.
std::expected<base::Json, std::string> run_model_install_job(settings::SttProvider provider, const std::string& model_id,
                                                             const controller::SharedController& controller,
                                                             const SharedInstallStatus& table,
                                                             const std::shared_ptr<InstallLock>& install_lock,
                                                             const InstallerOptions& installers = {});

}  // namespace orvix::core
