// The desktop's notifications over a private session bus, with and without a notification
// service on it.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL)

#include <chrono>
#include <optional>
#include <string>
#include <vector>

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

// Text stays text: a service that reads markup, or does not say whether it does, gets "&", "<"
// and ">" as entities; one that shows plain text gets them as they are.
TEST(GioNotifications, TextIsEscapedForAServiceThatMayReadMarkup) {
  if (!DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
  TempDir dir;
  DesktopSession desktop(dir.path(), DesktopSession::Options{.session_bus = true, .monitors = {}});
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  GioNotifications notifications("Orvix");
  const std::string title = "Tom & Jerry <3";
  const std::string body = "<b>bold</b> & a > b";
  const NotificationService::Sent escaped{"Orvix", "Tom &amp; Jerry &lt;3", "&lt;b&gt;bold&lt;/b&gt; &amp; a &gt; b"};
  const NotificationService::Sent plain{"Orvix", title, body};
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> capabilities;
    NotificationService::Sent sent;
  };
  const Case cases[] = {
      {"reads markup", std::vector<std::string>{"actions", "body", "body-markup"}, escaped},
      {"plain text", std::vector<std::string>{"body"}, plain},
      {"does not say", std::nullopt, escaped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationService service(desktop.bus_address(), c.capabilities);
    ASSERT_TRUE(service.owns());
    ASSERT_TRUE(notifications.notify(title, body));
    EXPECT_EQ(service.sent(), std::vector<NotificationService::Sent>{c.sent});
  }
  EXPECT_EQ(notification_markup_escaped("a&&b<<>>"), "a&amp;&amp;b&lt;&lt;&gt;&gt;");
}

}  // namespace
}  // namespace orvix::platform

#endif  // ORVIX_HAVE_GTK_SHELL
