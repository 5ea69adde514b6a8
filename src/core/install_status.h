// The running model installs of one provider, keyed by model id, and the two payloads the UI
// reads about them: the install status and the progress event.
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
  std::optional<std::string> stage;  // "binary" or "model"; none in a job's first entry
  std::optional<double> progress;    // the fraction done in the current stage
  std::optional<std::string> message;
  uint64_t updated_at_ms = 0;  // milliseconds since the Unix epoch; 0 before it
  bool operator==(const InstallJob&) const = default;
};

struct ProviderInstallStatus {
  std::map<std::string, InstallJob> jobs;  // by model id exactly as the request sent it
  // The error of each model's last install where that install failed, until the next install of
  // the model starts: a page loaded after the failure (the window's page let go and made again,
  // a browser tab reloaded) still learns how the install it showed ended.
  std::map<std::string, std::string> failed;

  // Finds or makes the model's job and replaces all three fields (an absent value clears one),
  // stamped with the current time.
  void set_job(const std::string& model_id, std::optional<std::string> stage, std::optional<double> progress,
               std::optional<std::string> message);
};

using SharedInstallStatus = std::shared_ptr<base::Guarded<ProviderInstallStatus>>;

// set_job under the table's mutex; "Lock poisoned" stores nothing.
std::expected<void, std::string> set_install_job_status(base::Guarded<ProviderInstallStatus>& table,
                                                        const std::string& model_id, std::optional<std::string> stage,
                                                        std::optional<double> progress,
                                                        std::optional<std::string> message);
// set_job only when the model has no job yet: the check and the insert share one hold of the
// table, so two callers can never both register the same model; the model's last failure goes
// with it. False (nothing changed) when a job is already there; "Lock poisoned" stores nothing.
std::expected<bool, std::string> insert_install_job_status_if_absent(base::Guarded<ProviderInstallStatus>& table,
                                                                     const std::string& model_id,
                                                                     std::optional<std::string> stage,
                                                                     std::optional<double> progress,
                                                                     std::optional<std::string> message);
// Removes the model's job and keeps how it ended: the failure's text, or (none) no failure.
void end_install_job_status(base::Guarded<ProviderInstallStatus>& table, const std::string& model_id,
                            std::optional<std::string> failure);

// {"busy", "failed": [{"message", "modelId"} by model id, byte order], "jobs": [{"message",
// "modelId", "progress", "stage"} by model id, byte order], "message", "modelId", "progress",
// "stage"}: the top-level four are the most recently updated job's, null without a job. A missing
// or non-finite progress is null. "Lock poisoned" for a poisoned table.
std::expected<base::Json, std::string> install_status_payload(base::Guarded<ProviderInstallStatus>& table);

// The progress event's payload without its "type": {"message", "modelId", "progress", "stage"};
// a progress that is not finite is written as the integer 0.
base::Json install_progress_payload(const std::string& model_id, const std::string& stage, double progress,
                                    const std::string& message);

}  // namespace orvix::core
