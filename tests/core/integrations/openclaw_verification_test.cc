#include "core/integrations/openclaw_verification.h"

#include <gtest/gtest.h>

namespace orvix::core::integrations {
namespace {

using Status = OpenClawVerificationStatus;

base::Json account(const char* id, bool running, bool probed) {
  return {{"accountId", id}, {"running", running}, {"probe", {{"ok", probed}}}};
}

base::Json telegram_accounts(base::Json accounts) { return {{"channelAccounts", {{"telegram", std::move(accounts)}}}}; }

const base::Json kHealthyGateway = {{"rpc", {{"ok", true}}}, {"service", {{"loaded", true}}}};

TEST(VerificationFromAnswersTest, Cases) {
  struct Case {
    const char* name;
    std::optional<base::Json> gateway;
    std::optional<base::Json> channels;
    Status expected;
  };
  const Case cases[] = {
      {"both_fail", std::nullopt, std::nullopt,
       Status{.detail = "OpenClaw gateway status could not be read. OpenClaw channel status could not be read."}},
      {"running_without_rpc", base::Json{{"service", {{"runtime", {{"status", "running"}}}, {"loaded", "yes"}}}},
       telegram_accounts({account("default", true, true)}),
       Status{"Gateway RPC probe failed.", false, true, true, false, std::nullopt, true}},
      {"rpc_false", base::Json{{"rpc", {{"ok", false}}}}, std::nullopt,
       Status{"Gateway RPC probe failed. OpenClaw channel status could not be read.", false, false, false, false,
              std::nullopt, false}},
      {"default_ok_tessel_unprobed", kHealthyGateway,
       telegram_accounts({account("default", true, true), account("tessel", true, false)}),
       Status{"One or more Telegram accounts are not healthy.", true, false, true, true, true, true}},
      {"walk_stops_at_first", kHealthyGateway,
       telegram_accounts({account("tessel", false, true), account("default", true, true)}),
       Status{"One or more Telegram accounts are not healthy.", true, false, false, false, true, true}},
      {"disabled_skipped", kHealthyGateway,
       telegram_accounts({{{"accountId", "old"}, {"enabled", false}, {"running", false}}, account("default", true, true)}),
       Status{std::nullopt, true, true, true, false, true, true}},
      {"odd_account_shapes", kHealthyGateway,
       telegram_accounts({{{"accountId", 7}, {"running", true}, {"probe", base::Json::array({1})}}}),
       Status{"One or more Telegram accounts are not healthy.", true, false, false, false, true, true}},
      {"empty_accounts_fall_back", kHealthyGateway,
       base::Json{{"channelAccounts", {{"telegram", base::Json::array()}}},
                  {"channels", {{"telegram", {{"running", true}, {"probe", {{"ok", true}}}}}}}},
       Status{std::nullopt, true, true, true, false, true, true}},
      {"fallback_not_probed", kHealthyGateway, base::Json{{"channels", {{"telegram", {{"running", true}}}}}},
       Status{"One or more Telegram accounts are not healthy.", true, false, true, false, true, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(verification_from_answers(c.gateway, c.channels), c.expected) << c.name;
}

TEST(VerificationTest, UnavailableProgramGivesTheAllNegativeValue) {
  EXPECT_EQ(collect_openclaw_verification(false), Status{});
}

TEST(WaitForVerificationTest, StopsAtTheThirdProbe) {
  int probes = 0;
  std::vector<std::chrono::milliseconds> pauses;
  const Status healthy{std::nullopt, true, true, true, false, true, true};
  const Status result = wait_for_openclaw_verification(
      [&] { return ++probes == 3 ? healthy : Status{.detail = "Gateway RPC probe failed."}; },
      [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
  EXPECT_EQ(result, healthy);
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500))));
}

TEST(WaitForVerificationTest, NeverHealthyGivesTheTwentiethProbe) {
  int probes = 0;
  int pauses = 0;
  const Status result = wait_for_openclaw_verification(
      [&] { return Status{.detail = "probe " + std::to_string(++probes), .gatewayOk = true}; },
      [&](std::chrono::milliseconds) { ++pauses; });
  EXPECT_EQ(result.detail, "probe 20");
  EXPECT_EQ(probes, 20);
  EXPECT_EQ(pauses, 19);
}

TEST(VerificationJsonTest, AbsentValuesAreNull) {
  EXPECT_EQ(base::to_compact_json(verification_json(Status{})),
            "{\"channelsOk\":false,\"defaultAccountRunning\":false,\"detail\":null,\"gatewayOk\":false,"
            "\"serviceLoaded\":null,\"serviceRunning\":null,\"tesselAccountRunning\":false}");
  EXPECT_EQ(verification_json(Status{"d", true, true, true, true, false, true})["serviceLoaded"], false);
}

}  // namespace
}  // namespace orvix::core::integrations
