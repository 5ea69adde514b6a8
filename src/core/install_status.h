// The running model installs of one provider, keyed by model id, and their status payload.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/json_text.h"

namespace orvix::core {

struct InstallJob {
  std::optional<std::string> stage;  // "binary" or "model"
  std::optional<double> progress;    // 0..1
  std::optional<std::string> message;
  uint64_t updated_at_ms = 0;  // milliseconds since the Unix epoch
  bool operator==(const InstallJob&) const = default;
};

struct ProviderInstallStatus {
  std::map<std::string, InstallJob> jobs;
};

using SharedInstallStatus = std::shared_ptr<base::Guarded<ProviderInstallStatus>>;

// Inserts or replaces the model's job with the current time; "Lock poisoned" stores nothing.
std::expected<void, std::string> set_install_job_status(base::Guarded<ProviderInstallStatus>& table,
                                                        const std::string& model_id, std::optional<std::string> stage,
                                                        std::optional<double> progress,
                                                        std::optional<std::string> message);
// Stores the job like set_install_job_status, but only when the model has no job yet: the check
// and the insert share one hold of the table, so two callers can never both register the same
// model. False (nothing changed) when a job is already there; "Lock poisoned" stores nothing.
std::expected<bool, std::string> insert_install_job_status_if_absent(base::Guarded<ProviderInstallStatus>& table,
                                                                     const std::string& model_id,
                                                                     std::optional<std::string> stage,
                                                                     std::optional<double> progress,
                                                                     std::optional<std::string> message);
// Removes the model's job; a poisoned table is left alone.
void clear_install_job_status(base::Guarded<ProviderInstallStatus>& table, const std::string& model_id);
// {"busy", "jobs": [...], and the most recently updated job's "modelId", "stage", "progress",
// "message"}; "Lock poisoned" for a poisoned table.
std::expected<base::Json, std::string> install_status_payload(base::Guarded<ProviderInstallStatus>& table);

}  // namespace orvix::core
