// The real program on a private X desktop: a dictation whose text waits on the clipboard because
// no text field had the focus tells the user once through the desktop's notification service,
// and without such a service it sends nothing and still ends as it should.
#include "app/real_app_dictation.h"

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <optional>
#include <vector>

#include "support/notification_service.h"

namespace orvix::app::testing {
namespace {

using orvix::testing::NotificationService;

class DesktopClipboardNoticeTest : public RealAppDictationTest {
 protected:
  // One whole dictation into the window without a text field; waits for the worker's end.
  void dictate_onto_the_clipboard() {
    const size_t fallbacks = count("injection fallback: no editable target; copying transcript to clipboard");
    const size_t stops = count("callback action=up state=");
    hold_the_hotkey_and_speak();
    if (HasFatalFailure()) return;
    release_the_hotkey();
    ASSERT_TRUE(DesktopSession::eventually([&] { return count("callback action=up state=") > stops; }, 20s))
        << log_text();
    ASSERT_TRUE(DesktopSession::eventually(
        [&] { return count("injection fallback: no editable target; copying transcript to clipboard") > fallbacks; },
        60s))
        << log_text();
    // The history item is kept after the clipboard was written and before the notice.
    ASSERT_TRUE(DesktopSession::eventually(
        [&] {
          const fs::path history = home_.path() / "Library" / "Application Support" / "Orvix" /
                                   "transcription_history.json";
          return orvix::testing::occurrences(orvix::testing::read_text(history), "\"insertOk\": true") > fallbacks;
        },
        30s))
        << log_text();
  }
};

TEST_F(DesktopClipboardNoticeTest, AClipboardFallbackSendsOneNotificationOnlyWhileTheServiceIsThere) {
  std::optional<NotificationService> service;
  service.emplace(desktop_->bus_address());
  ASSERT_TRUE(service->owns());
  write_settings();
  start();
  if (HasFatalFailure()) return;
  focus_a_window_without_a_text_field();
  if (HasFatalFailure()) return;

  dictate_onto_the_clipboard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(DesktopSession::eventually([&] { return !service->sent().empty(); }, 30s)) << log_text();
  EXPECT_EQ(service->sent(), (std::vector<NotificationService::Sent>{
                                 {"Orvix", "Copied to clipboard",
                                  "No text field had the focus, so the dictation is on the clipboard."}}));

  // Without the service the permission is not granted: nothing is tried, and the dictation ends
  // as the first one did.
  service.reset();
  dictate_onto_the_clipboard();
  if (HasFatalFailure()) return;
  EXPECT_EQ(count("clipboard notification:"), 0u) << log_text();
  EXPECT_EQ(count("dictation error"), 0u);
}

}  // namespace
}  // namespace orvix::app::testing

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
