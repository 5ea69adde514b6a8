#include "core/frontmost_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace orvix::core {
namespace {

using platform::DesktopPoint;
using platform::DesktopRect;
using platform::FocusedElement;
using platform::ListedWindow;
using platform::RunningApp;
using State = FocusedTextTargetState;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class FrontmostAppTest : public ::testing::Test {
 protected:
  platform::Platform app() const { return backends_.platform(); }
  platform::HeadlessBackends backends_ = platform::make_headless_backends();
};

TEST(ClassifyFocusedTextTarget, FirstRuleThatApplies) {
  struct Case {
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<bool> editable;
    State expected;
  };
  const std::vector<Case> cases = {
      // The editable attribute wins over any role.
      {"AXStaticText", std::nullopt, true, State::Editable},
      {std::nullopt, std::nullopt, true, State::Editable},
      {"AXButton", "AXCloseButton", true, State::Editable},
      // Text roles, trimmed, letter case significant.
      {"AXTextArea", std::nullopt, std::nullopt, State::Editable},
      {"AXComboBox", std::nullopt, std::nullopt, State::Editable},
      {"AXSearchField", std::nullopt, std::nullopt, State::Editable},
      {"AXTextField", std::nullopt, std::nullopt, State::Editable},
      {"  AXTextField\t", std::nullopt, std::nullopt, State::Editable},
      {"AXTextField", std::nullopt, false, State::Editable},
      {"AXTextField", "AXSomethingElse", std::nullopt, State::Editable},
      {"axtextfield", std::nullopt, std::nullopt, State::NotEditable},
      {"AXText Field", std::nullopt, std::nullopt, State::NotEditable},
      // A subrole decides next.
      {std::nullopt, "AXSecureTextField", std::nullopt, State::Editable},
      {"AXGroup", " AXSecureTextField ", std::nullopt, State::Editable},
      {std::nullopt, "AXSecureTextField", false, State::Editable},
      {std::nullopt, "AXSearchFieldButton", std::nullopt, State::NotEditable},
      {std::nullopt, "", std::nullopt, State::NotEditable},
      {std::nullopt, "axsecuretextfield", std::nullopt, State::NotEditable},
      // A role or a false editable attribute.
      {"AXButton", std::nullopt, std::nullopt, State::NotEditable},
      {"AXWebArea", std::nullopt, false, State::NotEditable},
      {std::nullopt, std::nullopt, false, State::NotEditable},
      // Nothing at all.
      {std::nullopt, std::nullopt, std::nullopt, State::Unresolved},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_focused_text_target(c.role, c.subrole, c.editable), c.expected)
        << "role=" << c.role.value_or("<none>") << " subrole=" << c.subrole.value_or("<none>")
        << " editable=" << (c.editable ? (*c.editable ? "true" : "false") : "<none>");
  }
}

TEST(FocusedTextTargetState, Labels) {
  EXPECT_EQ(as_str(State::Editable), "editable");
  EXPECT_EQ(as_str(State::NotEditable), "not_editable");
  EXPECT_EQ(as_str(State::Unresolved), "unresolved");
  EXPECT_EQ(as_str(FrontmostAppSource::Workspace), "workspace");
  EXPECT_EQ(as_str(FrontmostAppSource::AxFallback), "ax_fallback");
  EXPECT_EQ(as_str(FrontmostAppSource::Unresolved), "unresolved");
}

TEST(FrontmostAppRecord, TextsAreTrimmedAndBlankOnesAbsent) {
  struct Case {
    RunningApp running;
    FrontmostApp expected;
  };
  const std::vector<Case> cases = {
      {{41, " com.example.editor ", "  Editor\n"}, {41, "com.example.editor", "Editor"}},
      {{42, std::nullopt, "Terminal"}, {42, std::nullopt, "Terminal"}},
      {{43, "com.example.blank", "   "}, {43, "com.example.blank", std::nullopt}},
      {{44, "", std::nullopt}, {44, std::nullopt, std::nullopt}},
      // Invalid UTF-8 is replaced, then trimmed.
      {{45, std::nullopt, "Bad\xff Name "}, {45, std::nullopt, "Bad\xEF\xBF\xBD Name"}},
      // The pid is kept as the system reports it.
      {{-7, "x", "y"}, {-7, "x", "y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontmost_app_from_running_application(c.running), c.expected) << c.running.pid;
  }
  EXPECT_EQ(frontmost_app_from_running_application(std::nullopt), std::nullopt);
}

TEST_F(FrontmostAppTest, DictationTargetAsksAccessibilityFirstAndFrontmostAppTheWorkspaceFirst) {
  const RunningApp editor{101, "com.example.editor", "Editor"};
  const RunningApp browser{202, "com.example.browser", "Browser"};
  backends_.workspace->set_running_apps({editor, browser});

  // Nothing known.
  EXPECT_EQ(resolve_dictation_target(app()), (FrontmostAppResolution{std::nullopt, FrontmostAppSource::Unresolved}));
  EXPECT_EQ(resolve_frontmost_app(app()), (FrontmostAppResolution{std::nullopt, FrontmostAppSource::Unresolved}));

  // Only the workspace knows.
  backends_.workspace->set_frontmost_app(editor);
  const FrontmostApp editor_app{101, "com.example.editor", "Editor"};
  const FrontmostApp browser_app{202, "com.example.browser", "Browser"};
  EXPECT_EQ(resolve_dictation_target(app()), (FrontmostAppResolution{editor_app, FrontmostAppSource::Workspace}));
  EXPECT_EQ(resolve_frontmost_app(app()), (FrontmostAppResolution{editor_app, FrontmostAppSource::Workspace}));

  // Both know, and disagree: each asks its first route.
  backends_.accessibility->set_focused_app_pid(202);
  EXPECT_EQ(resolve_dictation_target(app()), (FrontmostAppResolution{browser_app, FrontmostAppSource::AxFallback}));
  EXPECT_EQ(resolve_frontmost_app(app()), (FrontmostAppResolution{editor_app, FrontmostAppSource::Workspace}));

  // Only accessibility knows.
  backends_.workspace->set_frontmost_app(std::nullopt);
  EXPECT_EQ(resolve_frontmost_app(app()), (FrontmostAppResolution{browser_app, FrontmostAppSource::AxFallback}));

  // A focused pid of a process the workspace does not know, or of 0, gives nothing there.
  backends_.accessibility->set_focused_app_pid(999);
  EXPECT_EQ(resolve_dictation_target(app()).source, FrontmostAppSource::Unresolved);
  backends_.accessibility->set_focused_app_pid(0);
  EXPECT_EQ(ax_focused_app_pid(app()), std::nullopt);
}

TEST_F(FrontmostAppTest, MissingServicesResolveNothing) {
  const platform::Platform none;
  EXPECT_EQ(resolve_dictation_target(none).source, FrontmostAppSource::Unresolved);
  EXPECT_EQ(resolve_frontmost_app(none).source, FrontmostAppSource::Unresolved);
  EXPECT_EQ(resolve_focused_text_target(none), FocusedTextTarget{});
  EXPECT_EQ(preferred_hud_anchor_position(none), std::nullopt);
  EXPECT_FALSE(activate_pid(none, 101));
}

TEST_F(FrontmostAppTest, FocusedElementGivesItsApplicationAndState) {
  const RunningApp editor{101, "com.example.editor", " Editor "};
  backends_.workspace->set_running_apps({editor});
  const FrontmostApp editor_app{101, "com.example.editor", "Editor"};

  struct Case {
    std::optional<FocusedElement> element;
    FocusedTextTarget expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {std::nullopt, State::Unresolved}},
      {FocusedElement{101, "AXTextField", std::nullopt, std::nullopt}, {editor_app, State::Editable}},
      {FocusedElement{101, "AXStaticText", std::nullopt, true}, {editor_app, State::Editable}},
      {FocusedElement{101, "AXButton", std::nullopt, std::nullopt}, {editor_app, State::NotEditable}},
      {FocusedElement{101, std::nullopt, std::nullopt, std::nullopt}, {editor_app, State::Unresolved}},
      // Blank attributes count as absent.
      {FocusedElement{101, "  ", " ", std::nullopt}, {editor_app, State::Unresolved}},
      {FocusedElement{101, " AXTextArea ", std::nullopt, std::nullopt}, {editor_app, State::Editable}},
      // Editable focus whose application cannot be told.
      {FocusedElement{std::nullopt, "AXTextField", std::nullopt, std::nullopt}, {std::nullopt, State::Editable}},
      {FocusedElement{0, "AXTextField", std::nullopt, std::nullopt}, {std::nullopt, State::Editable}},
      {FocusedElement{555, std::nullopt, "AXSecureTextField", std::nullopt}, {std::nullopt, State::Editable}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    backends_.accessibility->set_focused_element(cases[i].element);
    EXPECT_EQ(resolve_focused_text_target(app()), cases[i].expected) << "case " << i;
    EXPECT_EQ(resolve_focused_text_target_state(app()), cases[i].expected.state) << "case " << i;
  }
}

TEST_F(FrontmostAppTest, ActivationNeedsARunningApplicationThatAccepts) {
  backends_.workspace->set_running_apps({RunningApp{101, "com.example.editor", "Editor"}});
  EXPECT_FALSE(activate_pid(app(), 0));
  EXPECT_FALSE(activate_pid(app(), -3));
  EXPECT_FALSE(activate_pid(app(), 202));
  // Neither reached the workspace's activation.
  EXPECT_TRUE(backends_.workspace->activation_requests().empty());

  EXPECT_TRUE(activate_pid(app(), 101));
  EXPECT_EQ(backends_.workspace->frontmost_app()->pid, 101);
  backends_.workspace->set_refuse_activation(true);
  EXPECT_FALSE(activate_pid(app(), 101));
  EXPECT_EQ(backends_.workspace->activation_requests(), (std::vector<int32_t>{101, 101}));
}

TEST(DesktopMaxY, HighestTopEdgeOfTheScreens) {
  struct Case {
    std::vector<DesktopRect> screens;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{0, 0, 1440, 900}}, 900},
      {{{0, 0, 1440, 900}, {1440, 200, 1920, 1080}}, 1280},
      {{{0, 0, 1440, 900}, {0, -1080, 1920, 1080}}, 900},
      {{{0, kNaN, 1440, 900}, {0, 0, 800, 600}}, 600},
      {{{0, kNaN, 1440, 900}}, std::nullopt},
      {{{0, 0, 1440, kInf}}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(desktop_max_y(cases[i].screens), cases[i].expected) << "case " << i;
  }
}

ListedWindow window(std::optional<int32_t> pid, std::optional<int32_t> layer, std::optional<double> x,
                    std::optional<double> y, std::optional<double> width, std::optional<double> height) {
  return ListedWindow{pid, layer, x, y, width, height};
}

TEST(FrontmostWindowCenter, LargestQualifyingWindowOfThePid) {
  struct Case {
    const char* name;
    std::vector<ListedWindow> windows;
    std::optional<DesktopPoint> expected;
  };
  const double top = 900;
  const std::vector<Case> cases = {
      {"the worked example", {window(7, 0, 100, 50, 800, 600)}, DesktopPoint{500, 550}},
      {"no windows", {}, std::nullopt},
      {"largest wins", {window(7, 0, 0, 0, 100, 100), window(7, 0, 200, 100, 400, 300)}, DesktopPoint{400, 650}},
      {"first of equals wins", {window(7, 0, 0, 0, 200, 100), window(7, 0, 500, 500, 100, 200)}, DesktopPoint{100, 850}},
      {"other pid skipped", {window(8, 0, 0, 0, 1000, 1000), window(7, 0, 10, 10, 20, 20)}, DesktopPoint{20, 880}},
      {"no pid skipped", {window(std::nullopt, 0, 0, 0, 1000, 1000)}, std::nullopt},
      {"non-zero layer skipped", {window(7, 3, 0, 0, 1000, 1000), window(7, 0, 0, 0, 10, 10)}, DesktopPoint{5, 895}},
      {"no layer skipped", {window(7, std::nullopt, 0, 0, 1000, 1000)}, std::nullopt},
      {"missing bounds skipped", {window(7, 0, std::nullopt, 0, 10, 10), window(7, 0, 0, std::nullopt, 10, 10),
                                  window(7, 0, 0, 0, std::nullopt, 10), window(7, 0, 0, 0, 10, std::nullopt)},
       std::nullopt},
      {"zero or negative size skipped", {window(7, 0, 0, 0, 0, 10), window(7, 0, 0, 0, 10, 0), window(7, 0, 0, 0, -5, 10)},
       std::nullopt},
      {"non-finite skipped", {window(7, 0, kNaN, 0, 10, 10), window(7, 0, 0, 0, kInf, 10), window(7, 0, 0, 0, 10, kNaN),
                              window(7, 0, 0, kInf, 10, 10)},
       std::nullopt},
      {"off-screen coordinates still count", {window(7, 0, -5000, -5000, 10, 10)}, DesktopPoint{-4995, 5895}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontmost_window_center(c.windows, 7, top), c.expected) << c.name;
  }
}

TEST_F(FrontmostAppTest, HudAnchorIsTheFrontmostWindowElseTheMouse) {
  const RunningApp editor{101, "com.example.editor", "Editor"};
  backends_.workspace->set_running_apps({editor});
  backends_.window_list->set_screens(std::vector<DesktopRect>{{0, 0, 1440, 900}});
  backends_.window_list->set_windows(std::vector<ListedWindow>{window(101, 0, 100, 50, 800, 600)});
  const DesktopPoint mouse{321, 123};

  // No application: the mouse, or nothing.
  EXPECT_EQ(preferred_hud_anchor_position(app()), std::nullopt);
  backends_.window_list->set_mouse_location(mouse);
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);

  // The workspace's frontmost application.
  backends_.workspace->set_frontmost_app(editor);
  EXPECT_EQ(preferred_hud_anchor_position(app()), (DesktopPoint{500, 550}));

  // The accessibility focused application when the workspace has none.
  backends_.workspace->set_frontmost_app(std::nullopt);
  backends_.accessibility->set_focused_app_pid(101);
  EXPECT_EQ(preferred_hud_anchor_position(app()), (DesktopPoint{500, 550}));

  // Only zero-height windows: the mouse.
  backends_.window_list->set_windows(std::vector<ListedWindow>{window(101, 0, 100, 50, 800, 0)});
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);

  // No window list, an empty one, no screens: the mouse.
  backends_.window_list->set_windows(std::nullopt);
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);
  backends_.window_list->set_windows(std::vector<ListedWindow>{});
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);
  backends_.window_list->set_windows(std::vector<ListedWindow>{window(101, 0, 100, 50, 800, 600)});
  backends_.window_list->set_screens(std::nullopt);
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);
  backends_.window_list->set_screens(std::vector<DesktopRect>{});
  EXPECT_EQ(preferred_hud_anchor_position(app()), mouse);

  // A mouse position that is not finite is no anchor.
  backends_.window_list->set_mouse_location(DesktopPoint{kNaN, 10});
  EXPECT_EQ(preferred_hud_anchor_position(app()), std::nullopt);
  backends_.window_list->set_mouse_location(DesktopPoint{10, kInf});
  EXPECT_EQ(preferred_hud_anchor_position(app()), std::nullopt);
}

TEST(SetWindowContentAspectRatio, NeedsAWindowAndAPositiveFiniteSize) {
  platform::HeadlessWindowHost host;
  platform::WindowDefinition definition;
  definition.label = "hud";
  auto created = host.create_window(definition);
  ASSERT_TRUE(created.has_value());
  auto hud = host.headless_window("hud");

  EXPECT_FALSE(set_window_content_aspect_ratio(nullptr, 186, 60));
  for (auto [width, height] : std::vector<std::pair<double, double>>{
           {186, 0}, {186, kNaN}, {0, 60}, {-186, 60}, {kInf, 60}, {186, -kInf}}) {
    EXPECT_FALSE(set_window_content_aspect_ratio(hud.get(), width, height)) << width << "x" << height;
  }
  // Nothing reached the window.
  EXPECT_TRUE(hud->calls().empty());
  EXPECT_EQ(hud->content_aspect_ratio(), std::nullopt);

  EXPECT_TRUE(set_window_content_aspect_ratio(hud.get(), 186, 60));
  EXPECT_EQ(hud->content_aspect_ratio(), (platform::LogicalSize{186, 60}));
}

}  // namespace
}  // namespace orvix::core
