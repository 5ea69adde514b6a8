// The agent gateway's actions as the controller offers them: apply (write the bridge script, put
// the audio block into the gateway's configuration, make sure its service is installed and
// running, then verify), repair (the gateway's own doctor, then verify), restart, the built-in
// integration test, and the status record with the stored verification.
//
// They take from the controller only what they use (OpenClawAccess, copied with the controller
// mutex held) and run every child process after that mutex is released, each with a time limit:
// a slow or hung gateway holds up only the request that asked for it. One gateway action runs at
// a time.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/controller/openclaw_status.h"
#include "core/diagnostics.h"
#include "core/settings.h"

namespace orvix::core::controller {

using OpenClawResult = std::expected<base::Json, std::string>;

inline constexpr const char* kOpenClawSampleText = "Orvix OpenClaw integration test";
// The gateway's service commands and its doctor may have to start or stop a service.
inline constexpr std::chrono::milliseconds kOpenClawServiceTimeout{120'000};
inline constexpr std::chrono::milliseconds kSampleAudioTimeout{60'000};
// The bridge's first run may load a large model; the gateway itself gives it 180 s.
inline constexpr std::chrono::milliseconds kBridgeTestTimeout{180'000};

struct OpenClawAccess {
  std::filesystem::path resources_dir;
  std::filesystem::path support_dir;
  settings::SttProvider provider = settings::SttProvider::Whisper;  // of the effective settings
  diagnostics::DiagnosticsLogger logger;
  OpenClawVerificationCache cache;
  // The pause between verification probes; tests pass their own.
  std::function<void(std::chrono::milliseconds)> pause;
};

// Copies what the gateway operations use; the caller holds the controller mutex.
OpenClawAccess openclaw_access(const CoreController& controller);

// Writes the bridge script afresh and returns its path, or the failing step's text.
std::expected<std::filesystem::path, std::string> ensure_openclaw_bridge_installed(const OpenClawAccess& access);

// Replaces the cached verification, stamped with the time; a poisoned cache is left alone.
void store_openclaw_verification(const OpenClawVerificationCache& cache, const OpenClawVerificationStatus& status,
                                 base::SystemTime checked_at);

// The status record (see core/integrations/openclaw_status.h); runs no gateway command but the
// availability probe.
base::Json get_openclaw_integration_status(const OpenClawAccess& access);

// Sets "state", "serviceAction" and "actionError" (the text or null) on an object; any other value
// is left alone.
void apply_openclaw_action_result(base::Json& record, std::string_view state, std::string_view service_action,
                                  const std::optional<std::string>& error);

// "openclaw config set <key> <value> --strict-json" for the five audio keys, in order; the first
// failure ends it (keys already set stay set).
std::expected<void, std::string> patch_openclaw_offline_config(const base::Json& desired_audio);

// The status record stamped with the outcome, or the error text.
OpenClawResult apply_openclaw_integration(const OpenClawAccess& access, std::string_view requested_mode);
OpenClawResult repair_openclaw_gateway(const OpenClawAccess& access);
// {"ok": true}, or the error text. Neither verifies nor touches the cache.
OpenClawResult restart_openclaw_gateway();
// Speaks the sample sentence into a file with espeak-ng and runs the bridge on it as the gateway
// would: {"bridgePath", "engineMode", "ok", "sampleText", "stderr", "transcript"}.
OpenClawResult run_openclaw_integration_test(const OpenClawAccess& access, std::string_view requested_mode);

// One probe (when the gateway program is found), stored in the cache; the status record stamped
// "verified". The façade's verify.
base::Json verify_openclaw_integration(const OpenClawAccess& access);

}  // namespace orvix::core::controller
