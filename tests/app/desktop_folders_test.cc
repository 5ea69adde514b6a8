// The real program on a private X desktop shows a model folder through the desktop's opener, a
// stand-in on the search path that records what it is given: when the opener fails, the models
// screen says so; when it works again, the sentence goes.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/real_app.h"
#include "base/process.h"
#include "platform/xdg/xdg_opener.h"
#include "support/atspi_tree.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
constexpr auto eventually = &DesktopSession::eventually;


class DesktopFoldersTest : public testing::RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    require({"xwininfo", "import"});
    if (IsSkipped()) return;
    desktop(/*session_bus=*/true, /*accessibility_bus=*/true);
  }
};

TEST_F(DesktopFoldersTest, RevealOnTheModelsScreenSaysWhenTheDesktopCouldNotShowTheFolder) {
  const fs::path data = data_dir();
  write_settings_fields(R"("onboarding_completed": true, "stt_provider": "whisper", "active_stt_model_id": "base")");
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(orvix::testing::fixtures_dir() / "bin" / "xdg-open-standin", bin / "xdg-open");
  const fs::path opened = home_.path() / "xdg-open.log";
  // xdg-open's status when it finds no program for the folder.
  const fs::path status = home_.path() / "xdg-open-status";
  orvix::testing::write_text(status, "3\n");
  const char* path = std::getenv("PATH");
  start({{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
         {"XDG_OPEN_STANDIN_RECORD", opened.string()},
         {"XDG_OPEN_STANDIN_EXIT_FILE", status.string()},
         {"NO_AT_BRIDGE", std::nullopt}});
  if (HasFatalFailure()) return;

  // No tray host: the main window opens at the start; its sidebar leads to the models screen.
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  orvix::testing::AccessibleRef app;
  orvix::testing::AccessibleRef models;
  ASSERT_TRUE(eventually(
      [&] {
        if (!app) app = orvix::testing::find_application(app_->pid());
        models = orvix::testing::find_element(app.get(), [](AtspiAccessible* node) {
          return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LINK && orvix::testing::name_of(node) == "Models";
        });
        return models != nullptr;
      },
      90s))
      << "no Models link on the accessibility bus\n"
      << orvix::testing::describe(app.get()) << stderr_text();
  ASSERT_TRUE(orvix::testing::press(models.get()));
  orvix::testing::AccessibleRef reveal;
  ASSERT_TRUE(eventually([&] { return (reveal = orvix::testing::find_button(app.get(), "Reveal")) != nullptr; }, 60s))
      << orvix::testing::describe(app.get());

  const fs::path folder = fs::canonical(data) / "WhisperModels";
  const std::string failure = "Could not open the folder \"WhisperModels\": no app is set up to open it.";
  ASSERT_TRUE(orvix::testing::press(reveal.get()));
  EXPECT_TRUE(eventually([&] { return orvix::testing::shows_text(app.get(), failure); }, 60s))
      << orvix::testing::describe(app.get());
  EXPECT_EQ(orvix::testing::read_text(opened), platform::file_uri(folder.string()) + "\n");
  // The page's text is on the bus before the window has drawn it: the picture waits until the
  // status line's own place on the screen holds drawn text.
  orvix::testing::AccessibleRef line = orvix::testing::find_element(app.get(), [&](AtspiAccessible* node) {
    return atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_STATUS_BAR &&
           orvix::testing::text_of(node).find(failure) != std::string::npos;
  });
  ASSERT_TRUE(line) << orvix::testing::describe(app.get());
  AtspiComponent* component = atspi_accessible_get_component_iface(line.get());
  ASSERT_NE(component, nullptr);
  AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
  g_object_unref(component);
  ASSERT_NE(box, nullptr);
  const AtspiRect place = *box;
  g_free(box);
  const fs::path drawn = home_.path() / "status-line.png";
  EXPECT_TRUE(eventually([&] { return desktop_->screenshot(place.x, place.y, place.width, place.height, drawn) >= 8; },
                         30s))
      << place.x << "," << place.y << " " << place.width << "x" << place.height;
  EXPECT_GE(shot(main, "models-reveal-failed-desktop"), 100);

  // The opener works again: the folder opens, and the sentence is gone.
  orvix::testing::write_text(status, "0\n");
  ASSERT_TRUE(orvix::testing::press(reveal.get()));
  EXPECT_TRUE(eventually([&] { return orvix::testing::read_text(opened).size() == 2 * (platform::file_uri(folder.string()).size() + 1); },
                         60s))
      << orvix::testing::read_text(opened);
  EXPECT_TRUE(eventually([&] { return !orvix::testing::shows_text(app.get(), failure); }, 60s));
}

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
