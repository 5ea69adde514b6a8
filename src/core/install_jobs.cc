#include "core/install_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "core/controller/models.h"
#include "core/install_progress.h"

namespace orvix::core {

std::string blocking_job_failure_text(const std::exception_ptr& error) {
  constexpr const char* kFailed = "Background task failed";
  if (!error) return kFailed;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    std::string what = failure.what();
    if (what.empty()) return kFailed;
    return fmt::format("{}: {}", kFailed, what);
  } catch (...) {
    return kFailed;
  }
}

std::expected<void, std::string> register_install_job(base::Guarded<ProviderInstallStatus>& table,
                                                      const std::string& model_id) {
  auto inserted = insert_install_job_status_if_absent(table, model_id, std::nullopt, 0.0, std::string(kPreparingDownload));
  if (!inserted) return std::unexpected(inserted.error());
  if (!*inserted) return std::unexpected(std::string(kInstallAlreadyInProgress));
  return {};
}

std::expected<base::Json, std::string> run_install_job(base::ThreadPool& pool, const SharedInstallStatus& table,
                                                       const std::string& model_id, InstallJobBody body) {
  if (auto registered = register_install_job(*table, model_id); !registered) {
    return std::unexpected(registered.error());
  }
  // The entry belongs to this job from here on; it goes when the job is over, however it ends,
  // and a failure stays behind it.
  struct EndOnExit {
    const SharedInstallStatus& table;
    const std::string& model_id;
    std::optional<std::string> failure;
    ~EndOnExit() { end_install_job_status(*table, model_id, std::move(failure)); }
  } end_on_exit{table, model_id, std::nullopt};
  auto outcome = run_on_blocking_pool<base::Json>(pool, std::move(body));
  if (!outcome) end_on_exit.failure = outcome.error();
  return outcome;
}

namespace {

using controller::CoreController;
using controller::SharedController;
using Outcome = std::expected<base::Json, std::string>;

std::expected<EventEmitterHandle, std::string> copy_emitter(const SharedController& controller,
                                                           diagnostics::DiagnosticsLogger* logger = nullptr) {
  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  if (logger != nullptr) *logger = (*guard)->logger;
  return (*guard)->emitter;
}

template <typename Finish>
Outcome finish_under_controller(const SharedController& controller, Finish finish) {
  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  return finish(**guard);
}

Outcome run_whisper_job(const std::string& model_id, const SharedController& controller,
                        const SharedInstallStatus& table, const InstallerOptions& installers) {
  auto emitter = copy_emitter(controller);
  if (!emitter) return std::unexpected(emitter.error());
  if (auto checked = controller::check_model_id_for_path(model_id); !checked) return std::unexpected(checked.error());
  const speech::whisper_installer::WhisperInstaller installer(installers.whisper);
  auto installed = installer.install_model(
      model_id, install_progress_callback(*emitter, model_id, table, "model", "whisper_progress"));
  if (!installed) return std::unexpected(installed.error());
  return finish_under_controller(controller,
                                 [&](CoreController& c) -> Outcome { return c.finish_whisper_install(model_id); });
}

Outcome run_parakeet_job(const std::string& model_id, const SharedController& controller,
                         const SharedInstallStatus& table, const std::shared_ptr<InstallLock>& install_lock,
                         const InstallerOptions& installers) {
  diagnostics::DiagnosticsLogger logger;
  auto emitter = copy_emitter(controller, &logger);
  if (!emitter) return std::unexpected(emitter.error());
  speech::parakeet_installer::ParakeetInstallerOptions options = installers.parakeet;
  if (!options.logger) options.logger = logger;
  const speech::parakeet_installer::ParakeetInstaller installer(options);
  if (auto checked = controller::check_model_id_for_path(model_id); !checked) return std::unexpected(checked.error());
  std::expected<std::filesystem::path, std::string> runtime;
  {
    // Only the runtime step is one at a time; models of different ids download side by side.
    auto held = lock_arc(install_lock);
    if (!held) return std::unexpected(held.error());
    runtime = installer.install_runtime(
        install_progress_callback(*emitter, model_id, table, "binary", "parakeet_progress"));
  }
  if (!runtime) return std::unexpected(runtime.error());
  auto model_dir = installer.install_model(
      model_id, install_progress_callback(*emitter, model_id, table, "model", "parakeet_progress"));
  if (!model_dir) return std::unexpected(model_dir.error());
  return finish_under_controller(controller, [&](CoreController& c) -> Outcome {
    return c.finish_parakeet_install(model_id, *runtime, *model_dir);
  });
}

Outcome run_qwen_job(const SharedController& controller, const std::shared_ptr<InstallLock>& install_lock) {
  if (auto emitter = copy_emitter(controller); !emitter) return std::unexpected(emitter.error());
  auto held = lock_arc(install_lock);
  if (!held) return std::unexpected(held.error());
  return std::unexpected(std::string(kQwenSetupAppleSiliconOnly));
}

}  // namespace

std::expected<base::Json, std::string> run_model_install_job(settings::SttProvider provider, const std::string& model_id,
                                                             const SharedController& controller,
                                                             const SharedInstallStatus& table,
                                                             const std::shared_ptr<InstallLock>& install_lock,
                                                             const InstallerOptions& installers) {
  switch (provider) {
    case settings::SttProvider::Whisper: return run_whisper_job(model_id, controller, table, installers);
    case settings::SttProvider::Parakeet: return run_parakeet_job(model_id, controller, table, install_lock, installers);
    case settings::SttProvider::Qwen: return run_qwen_job(controller, install_lock);
  }
  return std::unexpected(std::string("unknown provider"));
}

}  // namespace orvix::core
