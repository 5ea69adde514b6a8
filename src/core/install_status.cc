#include "core/install_status.h"

#include <chrono>

#include "base/time.h"

namespace orvix::core {

namespace {
uint64_t now_millis() { return static_cast<uint64_t>(base::unix_millis(std::chrono::system_clock::now())); }

template <typename T>
base::Json optional_json(const std::optional<T>& value) {
  return value ? base::Json(*value) : base::Json(nullptr);
}
}  // namespace

std::expected<void, std::string> set_install_job_status(base::Guarded<ProviderInstallStatus>& table,
                                                        const std::string& model_id, std::optional<std::string> stage,
                                                        std::optional<double> progress,
                                                        std::optional<std::string> message) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  (*guard)->jobs[model_id] = InstallJob{std::move(stage), progress, std::move(message), now_millis()};
  return {};
}

std::expected<bool, std::string> insert_install_job_status_if_absent(base::Guarded<ProviderInstallStatus>& table,
                                                                     const std::string& model_id,
                                                                     std::optional<std::string> stage,
                                                                     std::optional<double> progress,
                                                                     std::optional<std::string> message) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  auto [it, inserted] = (*guard)->jobs.try_emplace(model_id);
  if (inserted) it->second = InstallJob{std::move(stage), progress, std::move(message), now_millis()};
  return inserted;
}

void clear_install_job_status(base::Guarded<ProviderInstallStatus>& table, const std::string& model_id) {
  auto guard = table.lock();
  if (!guard) return;
  (*guard)->jobs.erase(model_id);
}

std::expected<base::Json, std::string> install_status_payload(base::Guarded<ProviderInstallStatus>& table) {
  auto guard = table.lock();
  if (!guard) return std::unexpected(guard.error());
  const auto& jobs = (*guard)->jobs;
  base::Json list = base::Json::array();
  const std::pair<const std::string, InstallJob>* latest = nullptr;
  for (const auto& entry : jobs) {
    const auto& [id, job] = entry;
    list.push_back(base::Json{{"modelId", id},
                              {"stage", optional_json(job.stage)},
                              {"progress", optional_json(job.progress)},
                              {"message", optional_json(job.message)},
                              {"updatedAt", job.updated_at_ms}});
    if (latest == nullptr || job.updated_at_ms >= latest->second.updated_at_ms) latest = &entry;
  }
  base::Json payload{{"busy", !jobs.empty()}, {"jobs", std::move(list)}};
  payload["modelId"] = latest ? base::Json(latest->first) : base::Json(nullptr);
  payload["stage"] = latest ? optional_json(latest->second.stage) : base::Json(nullptr);
  payload["progress"] = latest ? optional_json(latest->second.progress) : base::Json(nullptr);
  payload["message"] = latest ? optional_json(latest->second.message) : base::Json(nullptr);
  return payload;
}

}  // namespace orvix::core
