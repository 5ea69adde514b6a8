#include "core/integrations/openclaw_verification.h"

#include <thread>
#include <vector>

#include "core/integrations/openclaw_command.h"

namespace orvix::core::integrations {

namespace {

const base::Json* at(const base::Json& root, const char* pointer) {
  const base::Json::json_pointer path(pointer);
  if (!root.contains(path)) return nullptr;
  return &root.at(path);
}

std::optional<bool> bool_at(const base::Json& root, const char* pointer) {
  const base::Json* value = at(root, pointer);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

bool text_at_is(const base::Json& root, const char* pointer, std::string_view expected) {
  const base::Json* value = at(root, pointer);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

OpenClawVerificationStatus verification_from_answers(const std::optional<base::Json>& gateway_status,
                                                     const std::optional<base::Json>& channels_status) {
  OpenClawVerificationStatus status;
  std::vector<std::string> complaints;

  if (!gateway_status) {
    complaints.emplace_back("OpenClaw gateway status could not be read.");
  } else {
    const base::Json& answer = *gateway_status;
    status.serviceLoaded = bool_at(answer, "/service/loaded");
    const std::optional<bool> rpc_ok = bool_at(answer, "/rpc/ok");
    status.serviceRunning = text_at_is(answer, "/service/runtime/status", "running") || rpc_ok.value_or(false);
    status.gatewayOk = rpc_ok.value_or(false);
    if (!status.gatewayOk) complaints.emplace_back("Gateway RPC probe failed.");
  }

  if (!channels_status) {
    complaints.emplace_back("OpenClaw channel status could not be read.");
  } else {
    const base::Json& answer = *channels_status;
    std::vector<const base::Json*> accounts;
    if (const base::Json* telegram = at(answer, "/channelAccounts/telegram"); telegram && telegram->is_array()) {
      for (const base::Json& account : *telegram) {
        if (bool_at(account, "/enabled") != std::optional<bool>(false)) accounts.push_back(&account);
      }
    }
    if (!accounts.empty()) {
      status.channelsOk = true;
      for (const base::Json* account : accounts) {
        const base::Json* id = at(*account, "/accountId");
        const std::string account_id = id && id->is_string() ? id->get<std::string>() : std::string();
        const bool running = bool_at(*account, "/running").value_or(false);
        const bool probed = bool_at(*account, "/probe/ok").value_or(false);
        if (account_id == "tessel") status.tesselAccountRunning = running;
        if (account_id == "default") status.defaultAccountRunning = running;
        if (!running || !probed) {
          status.channelsOk = false;
          break;
        }
      }
    } else {
      status.defaultAccountRunning = bool_at(answer, "/channels/telegram/running").value_or(false);
      status.channelsOk =
          status.defaultAccountRunning && bool_at(answer, "/channels/telegram/probe/ok").value_or(false);
    }
    if (!status.channelsOk) complaints.emplace_back("One or more Telegram accounts are not healthy.");
  }

  if (!complaints.empty()) {
    std::string detail;
    for (const std::string& complaint : complaints) {
      if (!detail.empty()) detail.push_back(' ');
      detail += complaint;
    }
    status.detail = std::move(detail);
  }
  return status;
}

OpenClawVerificationStatus collect_openclaw_verification(bool cli_available) {
  if (!cli_available) return {};
  const auto gateway = try_openclaw_json({"gateway", "status", "--json"});
  const auto channels = try_openclaw_json({"channels", "status", "--probe", "--json"});
  return verification_from_answers(gateway, channels);
}

OpenClawVerificationStatus wait_for_openclaw_verification(
    const std::function<OpenClawVerificationStatus()>& probe,
    const std::function<void(std::chrono::milliseconds)>& pause) {
  OpenClawVerificationStatus last;
  for (int attempt = 0; attempt < kOpenClawVerificationAttempts; ++attempt) {
    if (attempt > 0) pause(kOpenClawVerificationPause);
    last = probe();
    if (last.gatewayOk && last.channelsOk) break;
  }
  return last;
}

OpenClawVerificationStatus wait_for_openclaw_verification() {
  if (!command_available(kOpenClawProgram)) return {};
  return wait_for_openclaw_verification([] { return collect_openclaw_verification(true); },
                                        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

base::Json verification_json(const OpenClawVerificationStatus& status) {
  const auto optional_json = [](const auto& value) { return value ? base::Json(*value) : base::Json(nullptr); };
  return {{"gatewayOk", status.gatewayOk},
          {"channelsOk", status.channelsOk},
          {"serviceLoaded", optional_json(status.serviceLoaded)},
          {"serviceRunning", optional_json(status.serviceRunning)},
          {"defaultAccountRunning", status.defaultAccountRunning},
          {"tesselAccountRunning", status.tesselAccountRunning},
          {"detail", optional_json(status.detail)}};
}

}  // namespace orvix::core::integrations
