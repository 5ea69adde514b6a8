#include "app/windows_config.h"

#include <gtest/gtest.h>

namespace orvix::app {
namespace {

TEST(WindowConfigs, MainThenHud) {
  auto windows = window_configs();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[1].label, "hud");
  // Only main is created when the shell starts, and it starts hidden.
  EXPECT_TRUE(windows[0].create);
  EXPECT_FALSE(windows[0].visible);
  EXPECT_FALSE(windows[1].create);
}

TEST(WindowConfigs, LookupByExactLabel) {
  auto windows = window_configs();
  const WindowConfig* hud = find_window_config(windows, "hud");
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud, &windows[1]);
  EXPECT_EQ(hud->width, 220);
  EXPECT_EQ(hud->height, 74);
  EXPECT_FALSE(hud->create);
  EXPECT_EQ(find_window_config(windows, "main"), &windows[0]);
  for (const char* label : {"Main", "hud ", "", "settings", "HUD"}) EXPECT_EQ(find_window_config(windows, label), nullptr) << label;
}

TEST(WindowConfigs, PropertiesTheApplicationSets) {
  auto windows = window_configs();
  const WindowConfig& main = windows[0];
  const WindowConfig& hud = windows[1];
  constexpr platform::Rgba clear{0, 0, 0, 0};

  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(hud.url, "index.html");
  EXPECT_EQ(main.title, "Orvix");
  EXPECT_EQ(hud.title, "Orvix HUD");
  EXPECT_EQ(main.width, 900);
  EXPECT_EQ(main.height, 760);
  EXPECT_FALSE(hud.visible);
  for (const WindowConfig* w : {&main, &hud}) {
    EXPECT_TRUE(w->transparent) << w->label;
    EXPECT_EQ(w->background_color, clear) << w->label;
    EXPECT_TRUE(w->resizable);
    EXPECT_TRUE(w->maximizable);
    EXPECT_TRUE(w->minimizable);
    EXPECT_TRUE(w->closable);
    EXPECT_TRUE(w->focus);
    EXPECT_TRUE(w->drag_drop_enabled);
    EXPECT_TRUE(w->allow_link_preview);
  }
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(hud.decorations);
  EXPECT_EQ(main.title_bar_style, WindowTitleBarStyle::overlay);
  EXPECT_EQ(hud.title_bar_style, WindowTitleBarStyle::visible);
  EXPECT_TRUE(main.hidden_title);
  EXPECT_FALSE(hud.hidden_title);
  EXPECT_TRUE(main.shadow);
  EXPECT_FALSE(hud.shadow);
  ASSERT_TRUE(main.window_effects);
  EXPECT_EQ(*main.window_effects,
            (WindowEffectsConfig{{"underWindowBackground"}, "followsWindowActiveState", 12.0, std::nullopt}));
  EXPECT_FALSE(hud.window_effects);
  EXPECT_TRUE(main.focusable);
  EXPECT_FALSE(hud.focusable);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_TRUE(hud.always_on_top);
  EXPECT_FALSE(main.visible_on_all_workspaces);
  EXPECT_TRUE(hud.visible_on_all_workspaces);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_TRUE(hud.skip_taskbar);
}

TEST(WindowConfigs, EverythingElseAtTheDefaults) {
  for (WindowConfig w : window_configs()) {
    // Reset what the application sets; the rest must equal a default-constructed definition.
    WindowConfig reference;
    reference.label = w.label;
    reference.create = w.create;
    reference.title = w.title;
    reference.width = w.width;
    reference.height = w.height;
    reference.visible = w.visible;
    reference.transparent = w.transparent;
    reference.background_color = w.background_color;
    reference.decorations = w.decorations;
    reference.title_bar_style = w.title_bar_style;
    reference.hidden_title = w.hidden_title;
    reference.shadow = w.shadow;
    reference.window_effects = w.window_effects;
    reference.focusable = w.focusable;
    reference.always_on_top = w.always_on_top;
    reference.visible_on_all_workspaces = w.visible_on_all_workspaces;
    reference.skip_taskbar = w.skip_taskbar;
    EXPECT_EQ(w, reference) << w.label;

    EXPECT_FALSE(w.x || w.y || w.center) << w.label;
    EXPECT_FALSE(w.min_width || w.min_height || w.max_width || w.max_height);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_bottom || w.content_protected);
    EXPECT_FALSE(w.theme || w.parent || w.proxy_url || w.user_agent || w.data_directory);
    EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);
    EXPECT_FALSE(w.javascript_disabled || w.accept_first_mouse);
  }
}

TEST(WindowConfigs, BecomeTheShellsWindowDefinitions) {
  auto windows = window_configs();
  platform::WindowDefinition main = to_window_definition(windows[0]);
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.inner_size, (platform::LogicalSize{900, 760}));
  EXPECT_TRUE(main.create_at_start);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.title_bar_style, platform::TitleBarStyle::overlay);
  ASSERT_TRUE(main.effects);
  EXPECT_EQ(main.effects->effects, std::vector<std::string>{"underWindowBackground"});
  EXPECT_EQ(main.effects->radius, 12.0);

  platform::WindowDefinition hud = to_window_definition(windows[1]);
  EXPECT_EQ(hud.title, "Orvix HUD");
  EXPECT_EQ(hud.inner_size, (platform::LogicalSize{220, 74}));
  EXPECT_FALSE(hud.create_at_start);
  EXPECT_FALSE(hud.decorations);
  EXPECT_FALSE(hud.shadow);
  EXPECT_FALSE(hud.focusable);
  EXPECT_TRUE(hud.always_on_top);
  EXPECT_TRUE(hud.visible_on_all_workspaces);
  EXPECT_TRUE(hud.skip_taskbar);
  EXPECT_FALSE(hud.effects);
  EXPECT_EQ(hud.background_color, (platform::Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvix::app
