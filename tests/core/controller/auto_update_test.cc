// One update check over a scripted updater: what is recorded as pending, when nothing is
// downloaded, and the standard-error line of each failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "core/auto_update.h"

namespace orvix::core::controller::testing {
namespace {

using platform::AvailableUpdate;

class AutoUpdateCheckTest : public ControllerFixture {
 protected:
  std::optional<std::string> pending(const SharedController& controller) {
    return controller->lock().value()->tray_state_snapshot().pending_update_version;
  }
  std::string check(const SharedController& controller, std::string_view reason) {
    ::testing::internal::CaptureStderr();
    run_auto_update_check(app(), controller, reason);
    return ::testing::internal::GetCapturedStderr();
  }
  platform::HeadlessUpdaterPlugin& updater() { return *backends_.updater; }
};

TEST_F(AutoUpdateCheckTest, ANewerVersionIsInstalledOnceAndStaysPendingUntilANewerOneOrNone) {
  SharedController controller = build_shared();
  updater().set_check_result(std::optional<AvailableUpdate>(AvailableUpdate{"1.2.32"}));
  EXPECT_EQ(check(controller, "startup"), "");
  EXPECT_EQ(pending(controller), std::optional<std::string>("1.2.32"));
  EXPECT_EQ(check(controller, "periodic"), "");  // already pending: no second download
  EXPECT_EQ(updater().installed(), std::vector<std::string>{"1.2.32"});

  updater().set_check_result(std::optional<AvailableUpdate>(AvailableUpdate{"1.2.33"}));
  EXPECT_EQ(check(controller, "periodic"), "");
  EXPECT_EQ(pending(controller), std::optional<std::string>("1.2.33"));

  updater().set_check_result(std::optional<AvailableUpdate>());  // rolled back
  EXPECT_EQ(check(controller, "periodic"), "");
  EXPECT_EQ(pending(controller), std::nullopt);
  EXPECT_EQ(updater().installed(), (std::vector<std::string>{"1.2.32", "1.2.33"}));
}

TEST_F(AutoUpdateCheckTest, EachFailureIsOneLineWithTheReasonAndLeavesThePendingVersion) {
  SharedController controller = build_shared(R"({"pending_update_version": "1.2.32"})");
  updater().set_unavailable("no configuration");
  EXPECT_EQ(check(controller, "startup"), "startup updater unavailable: no configuration\n");
  updater().set_unavailable(std::nullopt);
  updater().set_check_result(std::unexpected(std::string("connection refused")));
  EXPECT_EQ(check(controller, "periodic"), "periodic updater check failed: connection refused\n");
  updater().set_check_result(std::optional<AvailableUpdate>(AvailableUpdate{"1.2.33"}));
  updater().set_install_failure("the signature does not match the file");
  EXPECT_EQ(check(controller, "periodic"),
            "periodic updater download/install failed: the signature does not match the file\n");
  EXPECT_EQ(pending(controller), std::optional<std::string>("1.2.32"));
  EXPECT_TRUE(updater().installed().empty());
}

TEST_F(AutoUpdateCheckTest, APoisonedControllerStillDownloadsButRecordsNothing) {
  SharedController controller = build_shared();
  try {
    auto guard = controller->lock();
    throw std::runtime_error("fails while holding the controller");
  } catch (const std::runtime_error&) {
  }
  updater().set_check_result(std::optional<AvailableUpdate>(AvailableUpdate{"1.2.32"}));
  EXPECT_EQ(check(controller, "startup"), "");
  EXPECT_EQ(updater().installed(), std::vector<std::string>{"1.2.32"});
  EXPECT_EQ(controller->lock_ignoring_poison()->tray_state_snapshot().pending_update_version, std::nullopt);
}

}  // namespace
}  // namespace orvix::core::controller::testing
