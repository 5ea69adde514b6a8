// The desktop's notifications over a private session bus, with and without a notification
// service on it.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL)

#include <chrono>

#include "platform/linux/gio_notifications.h"
#include "support/desktop_session.h"
#include "support/notification_service.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::NotificationService;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

// Granted exactly while the service answers; what is sent reaches it with the sender's name.
TEST(GioNotifications, ThePermissionFollowsTheServiceOnTheSessionBus) {
  if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
  TempDir dir;
  DesktopSession desktop(dir.path(), DesktopSession::Options{.session_bus = true, .monitors = {}});
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  GioNotifications notifications("Orvix");

  EXPECT_EQ(notifications.permission_state(), NotificationPermission::denied);
  EXPECT_EQ(notifications.request_permission(), NotificationPermission::denied);
  auto refused = notifications.notify("Copied", "The transcript is on the clipboard.");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The desktop's notification service did not take the notification: "))
      << refused.error();

  {
    NotificationService service(desktop.bus_address());
    ASSERT_TRUE(service.owns());
    EXPECT_EQ(notifications.permission_state(), NotificationPermission::granted);
    EXPECT_EQ(notifications.request_permission(), NotificationPermission::granted);
    ASSERT_TRUE(notifications.notify("Copied", "The transcript is on the clipboard."));
    EXPECT_EQ(service.sent(), (std::vector<NotificationService::Sent>{
                                  {"Orvix", "Copied", "The transcript is on the clipboard."}}));
  }
  EXPECT_TRUE(DesktopSession::eventually(
      [&] { return notifications.permission_state() == NotificationPermission::denied; }, 30s));

  // No bus at all, and none launched for the question.
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(notifications.permission_state(), NotificationPermission::denied);
  EXPECT_FALSE(notifications.notify("Copied", "x"));
}

}  // namespace
}  // namespace orvix::platform

#endif  // ORVIX_HAVE_GTK_SHELL
