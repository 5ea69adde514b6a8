// A permission prompt holds the user's attention, not the controller: the router asks without the
// controller mutex and answers once the prompt returns.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/core_router.h"
#include "core/core_state_fixture.h"

namespace orvix::core {
namespace {

using controller::testing::eventually;
using platform::HeadlessPermissions;
using platform::Permission;
using platform::PermissionStatus;
using Json = base::Json;
using namespace std::chrono_literals;

class PermissionRouterTest : public testing::CoreStateFixture {};

TEST_F(PermissionRouterTest, OtherRequestsAreAnsweredWhileAPromptIsOpen) {
  backends_.permissions->set_status(Permission::microphone, PermissionStatus::not_determined);
  backends_.permissions->set_microphone_prompt_answer(HeadlessPermissions::PromptAnswer::ignore);

  auto pending = std::async(std::launch::async, [this] {
    return core_request_command(state_, RequestCaller::MainWindowUi, "request_permission",
                                Json{{"kind", "microphone"}});
  });
  ASSERT_TRUE(eventually([&] { return backends_.permissions->prompts().size() == 1; }));

  // The prompt is open: the controller is free for everything else. (The wait only keeps a
  // regression from hanging the test program.)
  auto other = std::async(std::launch::async, [this] { return request("get_config", Json::object()); });
  ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
  const auto config = other.get();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

  // The user allows: the request is answered with the state after.
  EXPECT_EQ(backends_.permissions->answer_microphone_prompt(true), 1u);
  const auto report = pending.get();
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (Json{{"after", "authorized"}, {"before", "notDetermined"}, {"kind", "microphone"},
                           {"promptAttempted", true}}));
  EXPECT_NE(log_text().find("permission request: kind=microphone before=notDetermined after=authorized "
                            "prompt_attempted=true"),
            std::string::npos);
  EXPECT_NE(log_text().find("core_request end: request_permission ok after"), std::string::npos);
}

TEST_F(PermissionRouterTest, AControllerPoisonedDuringThePromptFailsTheRequest) {
  backends_.permissions->set_status(Permission::microphone, PermissionStatus::not_determined);
  backends_.permissions->set_microphone_prompt_answer(HeadlessPermissions::PromptAnswer::ignore);
  auto pending = std::async(std::launch::async, [this] { return request("request_permission", Json{{"kind", "microphone"}}); });
  ASSERT_TRUE(eventually([&] { return backends_.permissions->prompts().size() == 1; }));
  testing::poison(*state_.controller);
  backends_.permissions->answer_microphone_prompt(false);
  EXPECT_EQ(pending.get(), std::unexpected(std::string("Lock poisoned")));
}

TEST_F(PermissionRouterTest, APoisonedControllerAsksNothing) {
  testing::poison(*state_.controller);
  EXPECT_EQ(request("request_permission", Json{{"kind", "accessibility"}}),
            std::unexpected(std::string("Lock poisoned")));
  EXPECT_TRUE(backends_.permissions->requests().empty());
}

}  // namespace
}  // namespace orvix::core
