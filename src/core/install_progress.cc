#include "core/install_progress.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "base/number_text.h"

namespace orvix::core {

double clamp_install_progress(double fraction) {
  if (std::isnan(fraction)) return fraction;
  if (fraction <= 0.0) return 0.0;  // also turns -0 into 0
  return fraction > 1.0 ? 1.0 : fraction;
}

std::string install_progress_percent(double clamped) {
  // std::round rounds halves away from zero.
  return base::format_f64_display(std::round(clamped * 100.0));
}

std::string install_progress_message(std::string_view stage, double clamped) {
  return fmt::format("{} {}%", stage, install_progress_percent(clamped));
}

InstallProgressCallback install_progress_callback(EventEmitterHandle emitter, std::string model_id,
                                                  SharedInstallStatus table, std::string stage,
                                                  std::string event_type) {
  return [emitter = std::move(emitter), model_id = std::move(model_id), table = std::move(table),
          stage = std::move(stage), event_type = std::move(event_type),
          last_sent = std::optional<double>()](double fraction) mutable {
    const double progress = clamp_install_progress(fraction);
    const std::string message = install_progress_message(stage, progress);
    // The table's hold covers the map update alone; the event goes out after it is released.
    (void)set_install_job_status(*table, model_id, stage, progress, message);
    const bool ends = std::isnan(progress) || progress == 0.0 || progress == 1.0;
    // The same value again tells the page nothing (a download's last pieces and its end all say
    // 1.0); NaN is never equal, so every NaN goes out.
    if (last_sent && progress == *last_sent) return;
    // A step computed in floating point can come out a hair below the step it stands for.
    if (!ends && last_sent && std::abs(progress - *last_sent) < kInstallProgressEventStep - 1e-12) return;
    last_sent = progress;
    emitter.emit(event_type, install_progress_payload(model_id, stage, progress, message));
  };
}

}  // namespace orvix::core
