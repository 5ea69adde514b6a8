// The definitions of the application's two web-view windows, `main` and `hud`: every initial
// property the shell creates a window with. Properties our shell has no use for are kept as
// data, so the definitions stay complete.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_host.h"

namespace orvix::app {

enum class WindowTitleBarStyle { visible, transparent, overlay };
enum class WindowScrollBarStyle { standard, fluent_overlay };

// The native visual effect behind a window's content.
struct WindowEffectsConfig {
  std::vector<std::string> effects;   // material names
  std::optional<std::string> state;   // how the effect follows the window's active state
  std::optional<double> radius;       // corner radius in points
  std::optional<platform::Rgba> color;  // tint
  bool operator==(const WindowEffectsConfig&) const = default;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// One window definition; sizes and positions in logical points.
struct WindowConfig {
  std::string label;
  bool create = true;  // created when the shell starts
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;

  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool prevent_overflow = false;

  bool visible = true;
  bool transparent = false;
  std::optional<platform::Rgba> background_color;
  bool decorations = true;
  WindowTitleBarStyle title_bar_style = WindowTitleBarStyle::visible;
  bool hidden_title = false;
  bool shadow = true;
  std::optional<WindowEffectsConfig> window_effects;

  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;      // focused when created
  bool focusable = true;  // can take the keyboard focus
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;

  bool fullscreen = false;
  bool maximized = false;
  bool content_protected = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;  // none: the system's appearance
  std::optional<LogicalPoint> traffic_light_position;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;                      // none: the shell's default
  std::optional<std::string> background_throttling;  // none: the shell's default
  bool javascript_disabled = false;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  WindowScrollBarStyle scroll_bar_style = WindowScrollBarStyle::standard;
  std::optional<std::string> user_agent;

  bool operator==(const WindowConfig&) const = default;
};

// The window list: `main`, then `hud`.
std::vector<WindowConfig> window_configs();

// The definition with exactly this label, or null.
const WindowConfig* find_window_config(const std::vector<WindowConfig>& windows, std::string_view label);

// The properties the shell's window host takes.
platform::WindowDefinition to_window_definition(const WindowConfig& config);

}  // namespace orvix::app
