#include "core/install_jobs.h"

#include <fmt/format.h>

#include <utility>

#include "core/controller/models.h"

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
  // The entry belongs to this job from here on; it goes when the job is over, however it ends.
  struct ClearOnExit {
    const SharedInstallStatus& table;
    const std::string& model_id;
    ~ClearOnExit() { clear_install_job_status(*table, model_id); }
  } clear_on_exit{table, model_id};
  return run_on_blocking_pool<base::Json>(pool, std::move(body));
}

std::expected<base::Json, std::string> run_model_install_job(settings::SttProvider provider, const std::string& model_id,
                                                             const controller::SharedController& controller,
                                                             const SharedInstallStatus& table,
                                                             const std::shared_ptr<InstallLock>& install_lock) {
  (void)model_id;
  (void)table;
  std::optional<InstallLock::Guard> held;
  if (provider != settings::SttProvider::Whisper && install_lock) {
    auto guard = lock_arc(install_lock);
    if (!guard) return std::unexpected(guard.error());
    held.emplace(std::move(*guard));
  }
  {
    // What the installer needs is copied under a brief hold of the controller.
    auto guard = lock_arc(controller);
    if (!guard) return std::unexpected(guard.error());
  }
  return std::unexpected(std::string(controller::kModelManagementUnavailable));
}

}  // namespace orvix::core
