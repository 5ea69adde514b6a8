#include "core/install_status.h"

#include <chrono>
#include <cmath>

#include "base/time.h"

namespace orvix::core {

namespace {

uint64_t now_millis() {
  const int64_t millis = base::unix_millis(std::chrono::system_clock::now());
  return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

base::Json text_or_null(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(nullptr); }

base::Json progress_or_null(const std::optional<double>& progress) {
  return progress && std::isfinite(*progress) ? base::Json(*progress) : base::Json(nullptr);
}

base::Json job_object(const std::string& model_id, const InstallJob& job) {
  return base::Json{{"message", text_or_null(job.message)},
                    {"modelId", model_id},
                    {"progress", progress_or_null(job.progress)},
                    {"stage", text_or_null(job.stage)}};
}

}  // namespace

void ProviderInstallStatus::set_job(const std::string& model_id, std::optional<std::string> stage,
                                    std::optional<double> progress, std::optional<std::string> message) {
  jobs[model_id] = InstallJob{std::move(stage), progress, std::move(message), now_millis()};
}

std::expected<void, std::string> set_install_job_status(base::Guarded<ProviderInstallStatus>& table,
                                                        const std::string& model_id, std::optional<std::string> stage,
                                                        std::optional<double> progress,
                                                        std::optional<std::string> message) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  (*guard)->set_job(model_id, std::move(stage), progress, std::move(message));
  return {};
}

std::expected<bool, std::string> insert_install_job_status_if_absent(base::Guarded<ProviderInstallStatus>& table,
                                                                     const std::string& model_id,
                                                                     std::optional<std::string> stage,
                                                                     std::optional<double> progress,
                                                                     std::optional<std::string> message) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  if ((*guard)->jobs.contains(model_id)) return false;
  (*guard)->set_job(model_id, std::move(stage), progress, std::move(message));
  // A new install of the model: how the one before it ended is no longer the news.
  (*guard)->failed.erase(model_id);
  return true;
}

void end_install_job_status(base::Guarded<ProviderInstallStatus>& table, const std::string& model_id,
                            std::optional<std::string> failure) {
  auto guard = table.lock();
  if (!guard) return;
  (*guard)->jobs.erase(model_id);
  if (failure) {
    (*guard)->failed[model_id] = std::move(*failure);
  } else {
    (*guard)->failed.erase(model_id);
  }
}

std::expected<base::Json, std::string> install_status_payload(base::Guarded<ProviderInstallStatus>& table) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  const auto& jobs = (*guard)->jobs;
  base::Json list = base::Json::array();
  const std::pair<const std::string, InstallJob>* newest = nullptr;
  // The map keeps model ids in byte order, which is the order of "jobs".
  for (const auto& entry : jobs) {
    list.push_back(job_object(entry.first, entry.second));
    if (newest == nullptr || entry.second.updated_at_ms > newest->second.updated_at_ms) newest = &entry;
  }
  base::Json payload = newest ? job_object(newest->first, newest->second)
                              : base::Json{{"message", nullptr}, {"modelId", nullptr}, {"progress", nullptr},
                                           {"stage", nullptr}};
  payload["busy"] = !jobs.empty();
  payload["jobs"] = std::move(list);
  base::Json failed = base::Json::array();
  for (const auto& [model_id, message] : (*guard)->failed) failed.push_back(base::Json{{"message", message}, {"modelId", model_id}});
  payload["failed"] = std::move(failed);
  return payload;
}

base::Json install_progress_payload(const std::string& model_id, const std::string& stage, double progress,
                                    const std::string& message) {
  return base::Json{{"message", message},
                    {"modelId", model_id},
                    {"progress", std::isfinite(progress) ? base::Json(progress) : base::Json(0)},
                    {"stage", stage}};
}

}  // namespace orvix::core
