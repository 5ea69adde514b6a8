// The HUD host switch and entry points, the Dock presence, the main-window opener and the
// web-view HUD's placement, over the headless platform with its loop stepped by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dock_policy.h"
#include "app/hud_placement.h"
#include "app/webview_hud.h"
#include "app/windows.h"
#include "app/windows_config.h"
#include "core/hotkey/mouse_position.h"
#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

namespace orvix::app::windows {
namespace {

using core::settings::HudSize;
using orvix::testing::ScopedEnv;
using platform::HeadlessDock;
using platform::Monitor;
using platform::PhysicalPosition;

struct SwitchCase {
  std::optional<std::string> value;
  bool native;
};

TEST(HudHostSwitchTest, OnlyTheFourOffWordsSelectTheWebViewWindow) {
  const std::vector<SwitchCase> cases = {
      {std::nullopt, true}, {"", true},         {"   ", true},      {"1", true},     {"yes", true},
      {"offline", true},    {"true", true},     {" Off ", false},   {"FALSE", false}, {"0", false},
      {"no", false},        {"\toff\n", false}, {"No", false},      {"o f f", true},  {"\xff", true},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("ORVIX_NATIVE_HUD_PANEL", c.value);
    EXPECT_EQ(use_native_hud_panel(), c.native);
  }
}

class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() : backends_(platform::make_headless_backends()) {
    for (const auto& config : window_configs()) {
      if (config.create) {
        EXPECT_TRUE(backends_.windows->create_window(to_window_definition(config)).has_value());
      }
    }
    core::hotkey::LAST_MOUSE_SEQ = 0;
  }
  ~WindowsTest() override {
    backends_.shell->exit(0);
    backends_.shell->run_pending();
  }

  platform::Platform app() const { return backends_.platform(); }
  void use_web_view_hud() { hud_env_ = std::make_unique<ScopedEnv>("ORVIX_NATIVE_HUD_PANEL", "off"); }
  std::vector<HeadlessDock::Call> dock_calls() const { return backends_.dock->calls(); }
  std::shared_ptr<platform::HeadlessWindow> hud() const { return backends_.windows->headless_window("hud"); }

  platform::HeadlessBackends backends_;
  std::unique_ptr<ScopedEnv> hud_env_;
  ScopedEnv native_cleared_{"ORVIX_NATIVE_HUD_PANEL", std::nullopt};
};

HeadlessDock::Call policy(platform::ActivationPolicy p) { return {HeadlessDock::Call::Kind::activation_policy, p, false}; }
HeadlessDock::Call dock_visible(bool v) {
  return {HeadlessDock::Call::Kind::dock_visible, platform::ActivationPolicy::regular, v};
}
constexpr auto kAccessory = platform::ActivationPolicy::accessory;
constexpr auto kRegular = platform::ActivationPolicy::regular;

TEST_F(WindowsTest, PresenceIsSentOncePerChangeAsPolicyThenDockVisibility) {
  dock_policy::apply_presence(app(), true, false);
  dock_policy::apply_presence(app(), true, false);
  EXPECT_EQ(dock_calls(), (std::vector{policy(kRegular), dock_visible(true)}));
  // Main hidden and HUD hidden, or the HUD shown over either: the same accessory pair.
  dock_policy::apply_presence(app(), false, false);
  dock_policy::apply_presence(app(), false, true);
  dock_policy::apply_presence(app(), true, true);
  EXPECT_EQ(dock_calls(), (std::vector{policy(kRegular), dock_visible(true), policy(kAccessory), dock_visible(false)}));
  EXPECT_EQ(dock_policy::presence_for(true, false), (std::pair{false, true}));
  EXPECT_EQ(dock_policy::presence_for(true, true), (std::pair{true, false}));
}

TEST_F(WindowsTest, AFailedDockCallStillKeepsThePair) {
  backends_.dock->set_failure("refused");
  dock_policy::apply_presence(app(), true, false);
  backends_.dock->set_failure(std::nullopt);
  dock_policy::apply_presence(app(), true, false);
  EXPECT_EQ(dock_calls().size(), 2u);  // the two failed calls of the first apply only
}

TEST_F(WindowsTest, APoisonedCacheSendsEveryChangeAndStoresNothing) {
  auto cache = dock_policy::last_applied_presence(app());
  try {
    auto held = cache->lock();
    ASSERT_TRUE(held.has_value());
    throw std::runtime_error("fails inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(cache->is_poisoned());
  dock_policy::apply_presence(app(), true, false);
  dock_policy::apply_presence(app(), true, false);
  EXPECT_EQ(dock_calls().size(), 4u);
}

TEST_F(WindowsTest, EachHudEntryPointPostsOneClosureAndWaitsForNone) {
  for (bool native : {true, false}) {
    SCOPED_TRACE(native);
    if (!native) use_web_view_hud();
    ASSERT_EQ(backends_.shell->pending_tasks(), 0u);
    ASSERT_TRUE(ensure_hud_window(app()).has_value());
    EXPECT_EQ(backends_.shell->pending_tasks(), native ? 0u : 1u);
    backends_.shell->run_pending();
    show_hud_window(app(), HudSize::Medium);
    EXPECT_EQ(backends_.shell->pending_tasks(), 1u);
    hide_hud_window(app());
    EXPECT_EQ(backends_.shell->pending_tasks(), 2u);
    ASSERT_TRUE(sync_hud_window(app(), HudSize::Large).has_value());
    EXPECT_EQ(backends_.shell->pending_tasks(), 3u);
    backends_.shell->run_pending();
  }
}

TEST_F(WindowsTest, ShowingTheHudTwiceAppliesThePresenceOnceAndHidingAppliesTheNewPairOnce) {
  use_web_view_hud();
  (void)backends_.windows->window("main")->show();
  dock_policy::apply_presence(app(), true, false);
  const size_t before = dock_calls().size();
  show_hud_window(app(), HudSize::Medium);
  show_hud_window(app(), HudSize::Medium);
  backends_.shell->run_pending();
  EXPECT_EQ(dock_calls().size(), before + 2);
  EXPECT_EQ(backends_.dock->policy(), kAccessory);
  hide_hud_window(app());
  hide_hud_window(app());
  backends_.shell->run_pending();
  EXPECT_EQ(dock_calls().size(), before + 4);
  EXPECT_EQ(backends_.dock->policy(), kRegular);
  EXPECT_EQ(backends_.dock->dock_visible(), true);
}

TEST_F(WindowsTest, WithTheMainWindowHiddenTheHudNeverChangesThePresence) {
  use_web_view_hud();
  dock_policy::apply_presence(app(), false, false);
  const size_t before = dock_calls().size();
  show_hud_window(app(), HudSize::Small);
  hide_hud_window(app());
  backends_.shell->run_pending();
  EXPECT_EQ(dock_calls().size(), before);
}

TEST_F(WindowsTest, TheWebViewHudIsMadeFromItsDefinitionAsATransparentOverlay) {
  use_web_view_hud();
  show_hud_window(app(), HudSize::Medium);
  backends_.shell->run_pending();
  auto window = hud();
  ASSERT_NE(window, nullptr);
  const auto& definition = window->definition();
  EXPECT_EQ(definition.title, "Orvix HUD");
  EXPECT_TRUE(definition.transparent);
  const auto scripts = window->headless_web_view().document_start_scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), kHudDocumentStartScript);
  EXPECT_EQ(std::string(kHudDocumentStartScript).size(), 172u);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->logical_size(), (platform::LogicalSize{186, 60}));
  EXPECT_FALSE(window->resizable());
  EXPECT_TRUE(window->always_on_top());
  EXPECT_TRUE(window->visible_on_all_workspaces());
  EXPECT_FALSE(window->shadow());
  EXPECT_TRUE(window->overlay_configured());
  EXPECT_EQ(window->content_aspect_ratio(), (platform::LogicalSize{186, 60}));
  EXPECT_EQ(window->background_color(), (platform::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(window->headless_web_view().background_color(), (platform::Rgba{0, 0, 0, 0}));
}

Monitor monitor(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale, platform::PhysicalRect work) {
  Monitor m;
  m.position = {x, y};
  m.size = {width, height};
  m.work_area = work;
  m.scale_factor = scale;
  return m;
}

TEST(HudPlacementTest, TheBottomCentreOfTheWorkAreaInDevicePixels) {
  // A 2× display: medium is 372 × 120 device pixels over a 64-pixel margin.
  const Monitor retina = monitor(0, 0, 3024, 1964, 2.0, {0, 50, 3024, 1890});
  EXPECT_EQ(hud_position_on_monitor(retina, HudSize::Medium), (PhysicalPosition{1326, 1756}));
  // A scale below 1 counts as 1: small is 164 × 53 over 28.
  const Monitor half = monitor(0, 0, 1000, 800, 0.5, {0, 0, 1000, 800});
  EXPECT_EQ(hud_position_on_monitor(half, HudSize::Small), (PhysicalPosition{(1000 - 164) / 2, 800 - (28 + 53)}));
  // Large at 1.5: 328.5 → 329 wide, 106.5 → 107 high, margin 54.
  const Monitor mid = monitor(0, 0, 2000, 1200, 1.5, {10, 20, 2000, 1200});
  EXPECT_EQ(hud_position_on_monitor(mid, HudSize::Large), (PhysicalPosition{10 + (2000 - 329) / 2, 20 + 1200 - (54 + 107)}));
  // A work area smaller than the HUD: its left and top edges.
  const Monitor tiny = monitor(5, 7, 100, 40, 1.0, {5, 7, 100, 40});
  EXPECT_EQ(hud_position_on_monitor(tiny, HudSize::Medium), (PhysicalPosition{5, 7}));
}

TEST(HudPlacementTest, TheMonitorUnderThePointFirstInPointsThenInDevicePixels) {
  const std::vector<Monitor> monitors = {monitor(0, 0, 3840, 2160, 2.0, {0, 0, 3840, 2160}),
                                         monitor(3840, 0, 1920, 1080, 1.0, {3840, 0, 1920, 1080}),
                                         monitor(0, 0, 100, 100, 0.0, {0, 0, 100, 100})};
  EXPECT_EQ(monitor_for_point(monitors, {100, 100}), 0u);
  // 2000 points lies past the first monitor (1920 points wide) but not on the second (from 3840).
  EXPECT_EQ(monitor_for_point(monitors, {2000, 100}), 0u);  // the device-pixel pass holds it
  EXPECT_EQ(monitor_for_point(monitors, {4000, 500}), 1u);
  EXPECT_EQ(monitor_for_point(monitors, {-10, 5}), std::nullopt);
}

TEST_F(WindowsTest, AHiddenHudIsPlacedOnTheMonitorUnderThePointer) {
  use_web_view_hud();
  backends_.windows->set_monitors({monitor(0, 0, 1920, 1080, 1.0, {0, 25, 1920, 1055}),
                                   monitor(1920, 0, 2560, 1440, 2.0, {1920, 0, 2560, 1400})});
  // The pointer, as the window list gives it: y up from the primary's bottom.
  backends_.window_list->set_mouse_location(platform::DesktopPoint{1000, 1080 - 100});
  show_hud_window(app(), HudSize::Medium);
  backends_.shell->run_pending();
  EXPECT_EQ(hud()->position(), (PhysicalPosition{(1920 - 186) / 2, 25 + 1055 - 92}));
  hide_hud_window(app());
  backends_.shell->run_pending();

  // Past the primary's 1920 points and on the second monitor's rectangle in points (from 960,
  // its device position over its scale, 1280 wide).
  backends_.window_list->set_mouse_location(platform::DesktopPoint{2000, 1080 - 300});
  show_hud_window(app(), HudSize::Medium);
  backends_.shell->run_pending();
  EXPECT_EQ(hud()->position(), (PhysicalPosition{1920 + (2560 - 372) / 2, 1400 - (64 + 120)}));
}

TEST_F(WindowsTest, WithoutAnAnchorOrAPointerThePrimaryMonitorIsUsed) {
  use_web_view_hud();
  backends_.windows->set_monitors({monitor(0, 0, 1920, 1080, 1.0, {0, 0, 1920, 1080}),
                                   monitor(1920, 0, 1920, 1080, 1.0, {1920, 0, 1920, 1080})});
  show_hud_window(app(), HudSize::Small);
  backends_.shell->run_pending();
  EXPECT_EQ(hud()->position(), (PhysicalPosition{(1920 - 164) / 2, 1080 - 81}));
  hide_hud_window(app());
  // The key hook's last pointer (y down) on the second monitor.
  ASSERT_TRUE(core::hotkey::store_mouse_position(2500, 10));
  show_hud_window(app(), HudSize::Small);
  backends_.shell->run_pending();
  EXPECT_EQ(hud()->position(), (PhysicalPosition{1920 + (1920 - 164) / 2, 1080 - 81}));
  core::hotkey::LAST_MOUSE_SEQ = 0;
}

TEST_F(WindowsTest, AVisibleHudIsResizedInPlaceAndAHiddenOneIsPlacedAnew) {
  use_web_view_hud();
  show_hud_window(app(), HudSize::Medium);
  backends_.shell->run_pending();
  ASSERT_TRUE(hud()->set_position(PhysicalPosition{5, 6}).has_value());
  show_hud_window(app(), HudSize::Large);
  backends_.shell->run_pending();
  EXPECT_EQ(hud()->position(), (PhysicalPosition{5, 6}));
  EXPECT_EQ(hud()->logical_size(), (platform::LogicalSize{219, 71}));
  hide_hud_window(app());
  show_hud_window(app(), HudSize::Large);
  backends_.shell->run_pending();
  EXPECT_NE(hud()->position(), (PhysicalPosition{5, 6}));
}

TEST_F(WindowsTest, SyncResizesAndPlacesAHiddenHudWithoutShowingIt) {
  use_web_view_hud();
  ASSERT_TRUE(sync_hud_window(app(), HudSize::Small).has_value());
  backends_.shell->run_pending();
  ASSERT_NE(hud(), nullptr);
  EXPECT_FALSE(hud()->visible());
  EXPECT_EQ(hud()->logical_size(), (platform::LogicalSize{164, 53}));
}

TEST_F(WindowsTest, HidingANeverMadeHudDoesNothing) {
  use_web_view_hud();
  hide_webview_hud_window(app());
  EXPECT_EQ(hud(), nullptr);
  EXPECT_TRUE(dock_calls().empty());
}

TEST_F(WindowsTest, OpeningTheMainWindowShowsItAndSetsTheRouteAsOneJsonString) {
  open_main_window_inner(app(), "", false);
  auto main = backends_.windows->headless_window("main");
  EXPECT_TRUE(main->visible());
  auto scripts = main->headless_web_view().evaluated_scripts();
  EXPECT_EQ(scripts, (std::vector<std::string>{"document.documentElement.dataset.runtime = \"desktop\";"}));
  EXPECT_EQ(backends_.dock->policy(), kRegular);
  EXPECT_EQ(backends_.dock->activations(), 0);

  open_main_window_inner(app(), "#/settings", true);
  scripts = main->headless_web_view().evaluated_scripts();
  EXPECT_EQ(scripts.back(), "window.location.hash = \"#/settings\";");
  EXPECT_EQ(backends_.dock->activations(), 1);
  EXPECT_EQ(route_script("#/a\"b\\c"), "window.location.hash = \"#/a\\\"b\\\\c\";");
}

TEST_F(WindowsTest, WithoutAMainWindowNoPresenceChangeIsMade) {
  platform::HeadlessBackends bare = platform::make_headless_backends();
  open_main_window_inner(bare.platform(), "#/settings", true);
  EXPECT_TRUE(bare.dock->calls().empty());
}

}  // namespace
}  // namespace orvix::app::windows
