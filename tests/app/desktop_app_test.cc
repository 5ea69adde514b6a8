// The real program on a private X desktop (Xvfb, whose one output GDK sees as one monitor; the
// choice among several monitors is tested over the headless windows), a private session bus for
// the tray: its main window in WebKitGTK, its tray menu as the tray host reads it over
// the bus, the web-view HUD on the pointer's monitor where the placement puts it, pages that hear
// the core's answers, screenshots that show something, and Quit from the tray.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/real_app.h"
#include "base/process.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::occurrences;
constexpr auto eventually = &DesktopSession::eventually;


using Geometry = testing::WindowGeometry;

// A window watched from before it first comes on the screen: its size at that moment, from the
// server's own events in their order (a size read once it is there may be a later one already).
class FirstMapWatch {
 public:
  FirstMapWatch(const std::string& display, const std::string& title) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && window_ == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name != nullptr) {
          if (title == name) window_ = children[i];
          XFree(name);
        }
      }
      if (children != nullptr) XFree(children);
    }
    if (window_ == 0) return;
    XSelectInput(display_, window_, StructureNotifyMask);
    int shape_error = 0;
    if (XShapeQueryExtension(display_, &shape_event_, &shape_error)) XShapeSelectInput(display_, window_, ShapeNotifyMask);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes)) {
      mapped_ = attributes.map_state != IsUnmapped;
      size_ = {attributes.width, attributes.height};
      int count = 0;
      int ordering = 0;
      XRectangle* rectangles = XShapeGetRectangles(display_, window_, ShapeBounding, &count, &ordering);
      if (rectangles != nullptr) XFree(rectangles);
      cut_away_ = count == 0;
      watching_ = !shows_anything();
    }
  }
  ~FirstMapWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // Whether the window was found, showing nothing yet: unmapped, or mapped with nothing of it
  // in its shape (drawn out of sight).
  bool watching() const { return watching_; }
  // Its X id, as xdotool and xwininfo take it.
  std::string id() const { return std::to_string(window_); }

  // Its width and height when it first showed anything on the screen; none until it has.
  std::optional<std::pair<int, int>> first_mapped_size() {
    while (watching_ && !first_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify) size_ = {event.xconfigure.width, event.xconfigure.height};
      if (event.type == MapNotify) mapped_ = true;
      if (event.type == UnmapNotify) mapped_ = false;
      if (event.type == shape_event_ + ShapeNotify) {
        const auto& shape = reinterpret_cast<const XShapeEvent&>(event);
        if (shape.kind == ShapeBounding) cut_away_ = shape.shaped && (shape.width == 0 || shape.height == 0);
      }
      if (shows_anything()) first_ = size_;
    }
    return first_;
  }

 private:
  // Mapped, with some of it in its bounding shape, as the events so far tell.
  bool shows_anything() const { return mapped_ && !cut_away_; }

  Display* display_;
  Window window_ = 0;
  bool watching_ = false;
  bool mapped_ = false;
  bool cut_away_ = false;
  int shape_event_ = 0;
  std::pair<int, int> size_;
  std::optional<std::pair<int, int>> first_;
};

class DesktopAppTest : public testing::RealAppTest {
 protected:
  void SetUp() override {
    RealAppTest::SetUp();
    require({"xwininfo", "gdbus", "import", "convert"});
  }

  void start(int scale) {
    scale_ = scale;
    desktop(DesktopSession::Options{.session_bus = true, .width = 1920, .height = 1080, .monitors = {}});
    if (HasFatalFailure()) return;
    ASSERT_FALSE(desktop_->bus_address().empty());
    RealAppTest::start({{"ORVIX_NATIVE_HUD_PANEL", "off"}, {"GDK_SCALE", std::to_string(scale)}});
  }

  // A screenshot of the screen's rectangle; the number of distinct colours in it.
  int distinct_colours(Geometry g, const std::string& name) {
    // Only what lies on the screen (1920 × 1080) can be taken.
    g.width = std::min(g.width, 1920 - g.x);
    g.height = std::min(g.height, 1080 - g.y);
    if (g.width <= 0 || g.height <= 0) return 0;
    return desktop_->screenshot(g.x, g.y, g.width, g.height, shots_dir() / (name + ".png"));
  }

  // Screenshots stay in the build folder for a person to look at.
  static fs::path shots_dir() {
    const fs::path dir = fs::path(ORVIX_BINARY_DIR) / "test-screenshots";
    fs::create_directories(dir);
    return dir;
  }

  // The image file the tray host is told to show for the icon.
  std::string tray_icon_file(const std::string& bus) {
    const std::string reply =
        tool({"gdbus", "call", "--session", "--dest", bus, "--object-path", "/org/ayatana/NotificationItem/orvix_tray",
              "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "IconName"});
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("<'([^']+)'>"))) return {};
    return m[1];
  }

  // The icon as a panel of this colour shows it at its usual size: the darkest and the lightest
  // grey in it (0 to 1). The picture is kept for a person to look at.
  std::pair<double, double> icon_on_panel(const std::string& icon, const std::string& panel, const std::string& name) {
    const fs::path shot = shots_dir() / (name + ".png");
    const std::string range =
        tool({"convert", icon, "-resize", "22x22", "-background", panel, "-flatten", "-colorspace", "Gray", "-write",
              shot.string(), "-format", "%[fx:minima] %[fx:maxima]", "info:"});
    double darkest = -1;
    double lightest = -1;
    std::istringstream(range) >> darkest >> lightest;
    return {darkest, lightest};
  }

  int scale_ = 1;
};

class DesktopAppScaleTest : public DesktopAppTest, public ::testing::WithParamInterface<int> {};

TEST_P(DesktopAppScaleTest, MainWindowTrayAndHudOnTheDesktop) {
  start(GetParam());
  if (HasFatalFailure()) return;
  // Setup is not complete on a fresh home: the main window opens at the settings.
  std::string main;
  ASSERT_TRUE(eventually([&] { return !(main = desktop_->visible_window("Orvix")).empty(); }, 60s)) << stderr_text();
  const Geometry main_geometry = geometry(main);
  EXPECT_EQ(main_geometry.width, 900 * scale_);
  EXPECT_EQ(main_geometry.height, 760 * scale_);
  // The window maps before its page has painted; a loaded page shows far more than 16 colours.
  const std::string main_shot = "main-scale" + std::to_string(scale_);
  EXPECT_TRUE(eventually([&] { return distinct_colours(main_geometry, main_shot) >= 16; }, 60s))
      << "the main window stays blank";

  // The tray menu, read over the bus as a tray host reads it.
  std::string bus;
  ASSERT_TRUE(eventually([&] { return !(bus = bus_name()).empty(); }, 20s)) << stderr_text();
  std::vector<std::pair<int, std::string>> items;
  ASSERT_TRUE(eventually([&] { return !(items = tray_items(bus)).empty(); }, 20s)) << stderr_text();
  std::vector<std::string> labels;
  int toggle = -1;
  int quit = -1;
  for (const auto& [id, label] : items) {
    labels.push_back(label);
    if (label == "\u25B6 Toggle Dictation") toggle = id;
    if (label == "Quit") quit = id;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"\u25B6 Toggle Dictation", "Complete Setup", "Settings", "Version v1.2.31",
                                              "Check for Updates", "Quit"}));
  ASSERT_GE(toggle, 0);
  ASSERT_GE(quit, 0);

  // The idle icon reads on a light panel as on a dark one: the host tells nothing of its colours.
  std::string icon;
  ASSERT_TRUE(eventually([&] { return !(icon = tray_icon_file(bus)).empty(); }, 20s)) << stderr_text();
  const auto [darkest_on_light, light_panel] = icon_on_panel(icon, "#f5f5f5", "tray-icon-light-panel");
  EXPECT_LT(darkest_on_light, 0.45) << "the icon fades into a light panel";
  const auto [dark_panel, lightest_on_dark] = icon_on_panel(icon, "#202020", "tray-icon-dark-panel");
  EXPECT_GT(lightest_on_dark, 0.7) << "the icon fades into a dark panel";

  // The HUD comes up on the monitor under the pointer, at its size from its first moment there.
  // The window exists, hidden, from the start.
  FirstMapWatch first_map(desktop_->display(), "Orvix HUD");
  ASSERT_TRUE(first_map.watching()) << "no hidden HUD window before the first show";
  ASSERT_TRUE(desktop_->run({"xdotool", "mousemove", "1500", "400"}).has_value());
  ASSERT_TRUE(choose(bus, toggle));
  // Told by the server's own map event: the error keeps the HUD up for a moment only, and a busy
  // machine's look for a visible window can come after it went again.
  std::optional<std::pair<int, int>> mapped;
  ASSERT_TRUE(eventually([&] { return (mapped = first_map.first_mapped_size()).has_value(); }, 90s))
      << "the HUD never came on the screen\n" << stderr_text();
  // Medium: 186 × 60 points over a 32-point margin, in device pixels at the display's scale,
  // centred in the monitor's work area (0, 0, 1920, 1080).
  const int width = 186 * scale_;
  const int height = 60 * scale_;
  EXPECT_EQ(*mapped, std::make_pair(width, height)) << "the HUD came on the screen at another size first";
  const Geometry at = geometry(first_map.id());
  EXPECT_EQ(at.width, width);
  EXPECT_EQ(at.height, height);
  EXPECT_EQ(at.x, (1920 - width) / 2);
  EXPECT_EQ(at.y, 1080 - (32 * scale_ + height));
  // The error it shows (no speech engine here) stays up for a moment only; each new choice of
  // the item shows it again.
  const std::string hud_shot = "hud-scale" + std::to_string(scale_);
  EXPECT_TRUE(eventually(
      [&] {
        if (desktop_->visible_window("Orvix HUD").empty()) (void)choose_item(bus, "\u25B6 Toggle Dictation");
        return distinct_colours(at, hud_shot) >= 8;
      },
      90s))
      << "the HUD shows nothing";

  // The pages hear the core's answers: the HUD asks for the next snapshot only once the page has
  // the answer to the one before (or after giving up on it at 4 s), so 25 asks in 30 s can only
  // come from answers that reached the page.
  EXPECT_TRUE(eventually([&] { return occurrences(log_text(), "core_request start: get_diagnostics_snapshot") >= 25; }, 30s))
      << occurrences(log_text(), "core_request start: get_diagnostics_snapshot");

  // Quit from the tray ends the program with status 0 (which may come before the menu's answer).
  ASSERT_TRUE(eventually([&] { return choose_item(bus, "Quit") || !app_->running(); }, 20s));
  auto status = app_->wait_for(20s);
  ASSERT_TRUE(status.has_value()) << "still running after Quit";
  EXPECT_EQ(status->exit_code, 0) << status->status_text() << "\n" << stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Scales, DesktopAppScaleTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace orvix::app

#endif  // ORVIX_HAVE_GTK_SHELL && ORVIX_HAVE_X11
