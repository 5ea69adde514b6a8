#include "core/speech/engine_support.h"

#include <time.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/uuid.h"
#include "core/diagnostics.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

std::string found_name(const ResolvedPath& resolved) {
  return resolved.path ? last_component_lossy(resolved.path->string()) : std::string("Missing");
}

}  // namespace

std::string engine_summary_line(bool available, const std::string& language, const ResolvedPath& model,
                                const ResolvedPath& binary) {
  return fmt::format("Available: {} | Lang: {} | Model: {} ({}) | Binary: {} ({})", available ? "Yes" : "No",
                     language, found_name(model), path_kind_label(model.kind), found_name(binary),
                     path_kind_label(binary.kind));
}

void send_engine_event(const EngineEventSender& events, TranscriptionEvent event) {
  if (events) (void)events->send(std::move(event));
}

void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path saved_recordings_dir() { return diagnostics::support_dir() / "Diagnostics" / "Recordings"; }

std::string saved_recording_name(std::string_view prefix) {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return fmt::format("{}-{}-{}.wav", prefix, stamp, base::uuid_v4().substr(0, 8));
}

std::optional<fs::path> save_recording_copy(const fs::path& wav, std::string_view prefix) {
  const fs::path dir = saved_recordings_dir();
  if (!base::create_private_dirs(dir)) return std::nullopt;
  auto bytes = base::read_file(wav);
  if (!bytes) return std::nullopt;
  const fs::path target = dir / saved_recording_name(prefix);
  if (!base::write_file_atomic(target, *bytes, 0600)) return std::nullopt;
  return target;
}

}  // namespace orvix::core::speech
