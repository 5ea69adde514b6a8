#include "core/controller/openclaw.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/log_text.h"
#include "base/process.h"
#include "base/temp_dir.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "core/integrations/openclaw_audio_config.h"
#include "core/integrations/openclaw_bridge_script.h"
#include "core/integrations/openclaw_command.h"
#include "core/integrations/openclaw_status.h"
#include "core/integrations/openclaw_verification.h"
#include "core/settings_store.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
namespace oc = integrations;

namespace {

constexpr const char* kCliMissing = "OpenClaw CLI was not found on PATH.";
constexpr const char* kLivePatchNote = "Orvix connected OpenClaw audio transcription to its local bridge.";

OpenClawResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The actions used to run one at a time under the controller mutex; now that they run without
// it, this keeps two of them from interleaving their gateway commands.
std::mutex& gateway_action_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<OpenClawStatusRecord> cached_record(const OpenClawVerificationCache& cache) {
  if (!cache) return std::nullopt;
  auto guard = cache->lock();
  if (!guard) return std::nullopt;
  return **guard;
}

// Runs a gateway command that must succeed; the texts name it when it cannot start or fails.
std::expected<void, std::string> run_required(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                              std::string_view cannot_start, std::string_view failed) {
  auto ran = oc::run_openclaw_command(args, timeout);
  if (!ran) return std::unexpected(std::string(cannot_start) + ran.error());
  if (!ran->success() || oc::output_too_large(*ran)) {
    return std::unexpected(oc::command_failure_text(failed, *ran, timeout));
  }
  return {};
}

oc::OpenClawVerificationStatus wait_for_verification(const OpenClawAccess& access) {
  if (!oc::command_available(oc::kOpenClawProgram)) return {};
  const auto pause = access.pause ? access.pause
                                  : [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
  return oc::wait_for_openclaw_verification([] { return oc::collect_openclaw_verification(true); }, pause);
}

// Verifies, stores the probe and builds the record stamped with the outcome; a gateway or channels
// probe that is not healthy turns `state` into "repair_required".
base::Json verified_record(const OpenClawAccess& access, std::string state, std::string_view service_action) {
  const oc::OpenClawVerificationStatus verification = wait_for_verification(access);
  store_openclaw_verification(access.cache, verification, std::chrono::system_clock::now());
  base::Json record = get_openclaw_integration_status(access);
  if (!(verification.gatewayOk && verification.channelsOk)) state = "repair_required";
  apply_openclaw_action_result(record, state, service_action, verification.detail);
  return record;
}

std::string_view text_at(const base::Json& root, const char* pointer) {
  const base::Json::json_pointer path(pointer);
  if (!root.contains(path)) return {};
  const base::Json& value = root.at(path);
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

struct ServiceState {
  bool installed = false;
  bool running = false;
};

ServiceState read_service_state() {
  ServiceState state;
  const auto answer = oc::try_openclaw_json({"gateway", "status", "--json"});
  if (!answer) return state;
  state.installed = !base::trim(text_at(*answer, "/service/command/sourcePath")).empty();
  const base::Json::json_pointer rpc_ok("/rpc/ok");
  state.running = text_at(*answer, "/service/runtime/status") == "running" ||
                  (answer->contains(rpc_ok) && answer->at(rpc_ok) == true);
  return state;
}

struct PatchOutcome {
  std::string state;
  std::string service_action;
};

std::expected<PatchOutcome, std::string> patch_live(const oc::OpenClawConfigSnapshot& snapshot, bool unchanged,
                                                    const base::Json& desired, const OpenClawAccess& access) {
  if (unchanged) {
    access.logger.log("openclaw config unchanged (live)");
    return PatchOutcome{"already_connected", "none"};
  }
  if (!snapshot.hash) return std::unexpected(std::string("OpenClaw config hash missing; re-verify and retry."));
  std::string raw;
  try {
    raw = base::to_compact_json(base::Json{{"tools", {{"media", {{"audio", desired}}}}}});
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("Failed to serialize OpenClaw patch: {}", error.what()));
  }
  std::string params;
  try {
    params = base::to_compact_json(base::Json{{"baseHash", *snapshot.hash}, {"note", kLivePatchNote}, {"raw", raw}});
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("Failed to serialize OpenClaw patch params: {}", error.what()));
  }
  auto patched = run_required({"gateway", "call", "config.patch", "--json", "--params", params},
                              oc::kOpenClawCommandTimeout, "Failed to run OpenClaw config.patch: ",
                              "OpenClaw live config patch failed.");
  if (!patched) return std::unexpected(patched.error());
  access.logger.log("openclaw live config patched via config.patch");
  return PatchOutcome{"patched_live", "restarted"};
}

std::expected<PatchOutcome, std::string> patch_offline(bool unchanged, const base::Json& desired,
                                                       const fs::path& config_path, const OpenClawAccess& access) {
  if (!oc::command_available(oc::kOpenClawProgram)) return std::unexpected(std::string(kCliMissing));
  if (unchanged) {
    access.logger.log("openclaw config unchanged (offline)");
  } else {
    if (auto patched = patch_openclaw_offline_config(desired); !patched) return std::unexpected(patched.error());
    access.logger.log(fmt::format("openclaw config set path={}", base::utf8_lossy(config_path.string())));
  }
  const ServiceState service = read_service_state();
  std::string action = "none";
  if (!service.installed) {
    auto installed = run_required({"gateway", "install", "--runtime", "node"}, kOpenClawServiceTimeout,
                                  "Failed to install OpenClaw gateway service: ", "OpenClaw gateway install failed.");
    if (!installed) return std::unexpected(installed.error());
    action = "installed";
  }
  if (!service.running) {
    auto started = run_required({"gateway", "start"}, kOpenClawServiceTimeout,
                                "Failed to start OpenClaw gateway service: ", "OpenClaw gateway start failed.");
    if (!started) return std::unexpected(started.error());
    if (action == "none") action = "started";
  }
  return PatchOutcome{unchanged ? "already_connected" : "patched_offline", action};
}

// The sample sentence as speech, in a WAV file inside `folder`.
std::expected<fs::path, std::string> make_sample_audio(const fs::path& folder) {
  const fs::path sample = folder / fmt::format("orvix-openclaw-test-{}.wav", base::uuid_v4());
  base::ProcessSpec speak;
  speak.argv = {"espeak-ng", "-w", sample.string(), kOpenClawSampleText};
  // Its audio library may leave files in the temporary folder: keep them in ours.
  speak.env.emplace_back("TMPDIR", folder.string());
  speak.timeout = kSampleAudioTimeout;
  auto spoken = base::run_process(speak);
  if (!spoken) return std::unexpected("Failed to generate sample audio with espeak-ng: " + spoken.error().text());
  if (!spoken->success()) return std::unexpected(std::string("Failed to generate sample audio with espeak-ng."));
  return sample;
}

}  // namespace

OpenClawAccess openclaw_access(const CoreController& controller) {
  OpenClawAccess access;
  access.resources_dir = controller.resources_dir;
  access.support_dir = diagnostics::support_dir();
  access.provider = settings::apply_env_overrides(controller.settings.snapshot()).stt_provider;
  access.logger = controller.logger;
  access.cache = controller.openclaw_status;
  return access;
}

std::expected<fs::path, std::string> ensure_openclaw_bridge_installed(const OpenClawAccess& access) {
  return oc::ensure_openclaw_bridge_installed(access.resources_dir, access.support_dir);
}

void store_openclaw_verification(const OpenClawVerificationCache& cache, const OpenClawVerificationStatus& status,
                                 base::SystemTime checked_at) {
  if (!cache) return;
  auto guard = cache->lock();
  if (!guard) return;
  **guard = OpenClawStatusRecord{status, checked_at};
}

base::Json get_openclaw_integration_status(const OpenClawAccess& access) {
  const std::optional<OpenClawStatusRecord> cached = cached_record(access.cache);
  return oc::openclaw_integration_status(oc::gather_openclaw_status_inputs(
      access.support_dir, std::string(access.provider.as_str()),
      cached ? std::optional(cached->status) : std::nullopt,
      cached ? std::optional(cached->checked_at) : std::nullopt));
}

void apply_openclaw_action_result(base::Json& record, std::string_view state, std::string_view service_action,
                                  const std::optional<std::string>& error) {
  if (!record.is_object()) return;
  record["state"] = std::string(state);
  record["serviceAction"] = std::string(service_action);
  record["actionError"] = error ? base::Json(*error) : base::Json(nullptr);
}

std::expected<void, std::string> patch_openclaw_offline_config(const base::Json& desired_audio) {
  const base::Json models = desired_audio.is_object() && desired_audio.contains("models") ? desired_audio["models"]
                                                                                          : base::Json::array();
  const std::pair<const char*, base::Json> values[] = {
      {"tools.media.audio.enabled", true},
      {"tools.media.audio.maxBytes", oc::kOpenClawAudioMaxBytes},
      {"tools.media.audio.timeoutSeconds", oc::kOpenClawAudioTimeoutSeconds},
      {"tools.media.audio.language", "auto"},
      {"tools.media.audio.models", models},
  };
  for (const auto& [key, value] : values) {
    std::string text;
    try {
      text = base::to_compact_json(value);
    } catch (const std::exception& error) {
      return std::unexpected(fmt::format("Failed to serialize OpenClaw config value for {}: {}", key, error.what()));
    }
    auto set = run_required({"config", "set", key, text, "--strict-json"}, oc::kOpenClawCommandTimeout,
                            fmt::format("Failed to run OpenClaw config set for {}: ", key),
                            fmt::format("OpenClaw config set failed for {}.", key));
    if (!set) return set;
  }
  return {};
}

OpenClawResult apply_openclaw_integration(const OpenClawAccess& access, std::string_view requested_mode) {
  std::lock_guard serial(gateway_action_mutex());
  access.logger.log(fmt::format("openclaw apply requested engine={}", base::loggable_field(requested_mode)));
  auto mode = oc::normalize_engine_mode(requested_mode);
  if (!mode) return fail(mode.error());
  if (*mode == "active" && access.provider == settings::SttProvider::Parakeet) {
    return fail("The active Orvix engine is Parakeet. For one-click setup right now, choose Force Whisper or Force Qwen.");
  }
  auto bridge = ensure_openclaw_bridge_installed(access);
  if (!bridge) return fail(bridge.error());
  const base::Json desired = oc::desired_openclaw_audio_config(*bridge, *mode);

  const fs::path config_path = oc::openclaw_config_path();
  const oc::OpenClawConfigSnapshot snapshot = oc::load_openclaw_config_snapshot(true, config_path);
  const base::Json current = snapshot.config.value_or(base::Json::object());
  auto merged = oc::merge_openclaw_audio_into_root(current, desired);
  if (!merged) return fail(merged.error());
  const bool unchanged = *merged == current;

  auto patched = snapshot.source == oc::OpenClawConfigSource::Gateway
                     ? patch_live(snapshot, unchanged, desired, access)
                     : patch_offline(unchanged, desired, config_path, access);
  if (!patched) return fail(patched.error());
  return verified_record(access, patched->state, patched->service_action);
}

OpenClawResult repair_openclaw_gateway(const OpenClawAccess& access) {
  std::lock_guard serial(gateway_action_mutex());
  if (!oc::command_available(oc::kOpenClawProgram)) return fail(kCliMissing);
  auto repaired = run_required({"doctor", "--repair", "--yes", "--non-interactive"}, kOpenClawServiceTimeout,
                               "Failed to start OpenClaw doctor repair: ", "OpenClaw repair failed.");
  if (!repaired) return fail(repaired.error());
  return verified_record(access, "already_connected", "restarted");
}

OpenClawResult restart_openclaw_gateway() {
  std::lock_guard serial(gateway_action_mutex());
  if (!oc::command_available(oc::kOpenClawProgram)) return fail(kCliMissing);
  auto ran = oc::run_openclaw_command({"gateway", "restart"}, kOpenClawServiceTimeout);
  if (!ran) return fail("Failed to start OpenClaw restart: " + ran.error());
  if (ran->timed_out || oc::output_too_large(*ran)) {
    return fail(oc::command_failure_text("OpenClaw restart failed.", *ran, kOpenClawServiceTimeout));
  }
  if (ran->success()) return base::Json{{"ok", true}};
  std::string detail(base::trim(base::utf8_lossy(ran->stderr_text)));
  if (detail.empty()) detail = std::string(base::trim(base::utf8_lossy(ran->stdout_text)));
  return fail(detail.empty() ? std::string("OpenClaw restart failed.") : "OpenClaw restart failed: " + detail);
}

OpenClawResult run_openclaw_integration_test(const OpenClawAccess& access, std::string_view requested_mode) {
  std::lock_guard serial(gateway_action_mutex());
  auto mode = oc::normalize_engine_mode(requested_mode);
  if (!mode) return fail(mode.error());
  if (*mode == "active" && access.provider == settings::SttProvider::Parakeet) {
    return fail(
        "The active Orvix engine is Parakeet. For the built-in integration test right now, choose Force Whisper or "
        "Force Qwen.");
  }
  auto bridge = ensure_openclaw_bridge_installed(access);
  if (!bridge) return fail(bridge.error());

  // A private folder, so that nobody can put a file of their own where the sample goes; it goes
  // with everything in it once the bridge has run.
  auto folder = base::TempFolder::create(fs::temp_directory_path(), "orvix-openclaw-test-");
  if (!folder) return fail("Failed to generate sample audio with espeak-ng: " + folder.error());
  auto sample = make_sample_audio(folder->path());
  if (!sample) return fail(sample.error());

  base::ProcessSpec run;
  run.argv = {bridge->string(), sample->string()};
  if (*mode != "active") {
    run.argv.emplace_back("--engine");
    run.argv.push_back(*mode);
  }
  run.timeout = kBridgeTestTimeout;
  oc::cap_captured_output(run);
  auto ran = base::run_process(run);
  if (!ran) return fail("Failed to run OpenClaw bridge test: " + ran.error().text());
  if (ran->timed_out || oc::output_too_large(*ran)) {
    return fail(oc::command_failure_text("OpenClaw bridge test failed.", *ran, kBridgeTestTimeout));
  }
  const std::string transcript(base::trim(base::utf8_lossy(ran->stdout_text)));
  const std::string stderr_text(base::trim(base::utf8_lossy(ran->stderr_text)));
  if (!ran->success()) {
    const std::string& detail = stderr_text.empty() ? transcript : stderr_text;
    return fail(detail.empty() ? std::string("OpenClaw bridge test failed.") : "OpenClaw bridge test failed: " + detail);
  }
  return base::Json{{"bridgePath", base::utf8_lossy(bridge->string())},
                    {"engineMode", *mode},
                    {"ok", !transcript.empty()},
                    {"sampleText", kOpenClawSampleText},
                    {"stderr", stderr_text},
                    {"transcript", transcript}};
}

base::Json verify_openclaw_integration(const OpenClawAccess& access) {
  std::lock_guard serial(gateway_action_mutex());
  const oc::OpenClawVerificationStatus verification =
      oc::collect_openclaw_verification(oc::command_available(oc::kOpenClawProgram));
  store_openclaw_verification(access.cache, verification, std::chrono::system_clock::now());
  base::Json record = get_openclaw_integration_status(access);
  apply_openclaw_action_result(record, "verified", "none", verification.detail);
  return record;
}

}  // namespace orvix::core::controller
