#include "core/analytics.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::core::analytics {
namespace {

// A build without a project token has analytics off by choice: sending is no failure and says
// nothing, not on every start-up ("App Launched") nor on any later event.
TEST(MixpanelAnalyticsSink, WithoutATokenEverySendIsSilent) {
  for (const char* token : {"", "   "}) {
    MixpanelAnalyticsSink sink{std::string(token)};
    EXPECT_FALSE(sink.enabled());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    sink.track("device-1", "App Launched", PropertyMap{{"source", "startup"}});
    sink.track("device-1", "Dictation Started", std::nullopt);
    sink.alias("device-1", "user-1");
    sink.identify_user_profile("device-1", PropertyMap{{"$os", "linux"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "token '" << token << "'";
  }
}

TEST(MixpanelAnalyticsSink, IdentityIsKeptWhileDisabled) {
  MixpanelAnalyticsSink sink{""};
  sink.set_device_id("device-1");
  sink.set_os("linux");
  EXPECT_EQ(sink.device_id(), std::optional<std::string>("device-1"));
  EXPECT_EQ(sink.os(), std::optional<std::string>("linux"));
  MixpanelAnalyticsSink enabled{"project-token"};
  EXPECT_TRUE(enabled.enabled());
}

}  // namespace
}  // namespace orvix::core::analytics
