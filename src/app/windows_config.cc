#include "app/windows_config.h"

namespace orvix::app {

std::vector<WindowConfig> window_configs() {
  constexpr platform::Rgba kClear{0, 0, 0, 0};

  WindowConfig main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = "Orvix";
  main.width = 900;
  main.height = 760;
  main.visible = false;
  main.transparent = true;
  main.background_color = kClear;
  main.decorations = true;
  // The page reaches the top edge under a transparent title bar; the window buttons stay.
  main.title_bar_style = WindowTitleBarStyle::overlay;
  main.hidden_title = true;
  main.shadow = true;
  main.window_effects = WindowEffectsConfig{{"underWindowBackground"}, "followsWindowActiveState", 12.0, std::nullopt};
  main.focus = true;
  main.focusable = true;

  WindowConfig hud;
  hud.label = "hud";
  hud.create = false;  // the web-view HUD host creates it on demand
  hud.url = "index.html";
  hud.title = "Orvix HUD";
  hud.width = 220;
  hud.height = 74;
  hud.visible = false;
  hud.transparent = true;
  hud.background_color = kClear;
  hud.decorations = false;
  hud.title_bar_style = WindowTitleBarStyle::visible;
  hud.hidden_title = false;
  hud.shadow = false;
  hud.focus = true;
  hud.focusable = false;
  hud.always_on_top = true;
  hud.visible_on_all_workspaces = true;
  hud.skip_taskbar = true;

  return {main, hud};
}

const WindowConfig* find_window_config(const std::vector<WindowConfig>& windows, std::string_view label) {
  for (const auto& window : windows)
    if (window.label == label) return &window;
  return nullptr;
}

platform::WindowDefinition to_window_definition(const WindowConfig& config) {
  platform::WindowDefinition definition;
  definition.label = config.label;
  definition.title = config.title;
  definition.url = config.url;
  definition.inner_size = platform::LogicalSize{config.width, config.height};
  definition.create_at_start = config.create;
  definition.visible = config.visible;
  definition.transparent = config.transparent;
  definition.background_color = config.background_color;
  definition.decorations = config.decorations;
  definition.title_bar_style = config.title_bar_style == WindowTitleBarStyle::visible
                                   ? platform::TitleBarStyle::visible
                                   : platform::TitleBarStyle::overlay;
  definition.hidden_title = config.hidden_title;
  definition.shadow = config.shadow;
  if (config.window_effects) {
    definition.effects = platform::WindowEffects{config.window_effects->effects, config.window_effects->state,
                                                 config.window_effects->radius};
  }
  definition.resizable = config.resizable;
  definition.maximizable = config.maximizable;
  definition.minimizable = config.minimizable;
  definition.closable = config.closable;
  definition.focus = config.focus;
  definition.focusable = config.focusable;
  definition.always_on_top = config.always_on_top;
  definition.visible_on_all_workspaces = config.visible_on_all_workspaces;
  definition.skip_taskbar = config.skip_taskbar;
  definition.drag_drop_enabled = config.drag_drop_enabled;
  return definition;
}

}  // namespace orvix::app
