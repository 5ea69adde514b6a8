#include "app/webview_hud.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/app_context.h"
#include "app/hud_placement.h"
#include "app/native_hud_panel_layout.h"
#include "app/windows.h"
#include "app/windows_config.h"
#include "core/frontmost_app.h"

namespace orvix::app::windows {

namespace {

constexpr double kAspectWidth = 186.0;
constexpr double kAspectHeight = 60.0;
// How long a show waits at most for its page to draw it before it comes into sight anyway.
constexpr std::chrono::milliseconds kPaintWait{2000};

// The shows of the window, numbered from 1: the page says which one it has drawn. Main thread.
struct WebViewHudShows {
  uint64_t current = 0;
};

std::shared_ptr<platform::Window> find_hud(const platform::Platform& app) {
  return app.windows ? app.windows->window(kHudWindowLabel) : nullptr;
}

bool reports_visible(platform::Window& window) {
  auto visible = window.is_visible();
  return visible && *visible;
}

void set_hud_size(platform::Window& hud, core::settings::HudSize size) {
  const HudMetrics metrics = hud_metrics(size);
  (void)hud.set_size(platform::LogicalSize{std::max(metrics.width, 1.0), std::max(metrics.height, 1.0)});
}

// The definition from the application's context, else the built-in one.
std::optional<platform::WindowDefinition> hud_definition(const platform::Platform& app) {
  auto context = app.shell ? app.shell->state<ApplicationContext>() : nullptr;
  if (context) {
    const WindowConfig* config = context->window(kHudWindowLabel);
    if (config == nullptr) return std::nullopt;
    platform::WindowDefinition definition = to_window_definition(*config);
    for (const std::string& script : context->plugin_page_scripts) definition.document_start_scripts.push_back(script);
    return definition;
  }
  const auto configs = window_configs();
  const WindowConfig* config = find_window_config(configs, kHudWindowLabel);
  if (config == nullptr) return std::nullopt;
  return to_window_definition(*config);
}

}  // namespace

std::expected<void, std::string> ensure_webview_hud_window(const platform::Platform& app) {
  if (!app.windows) return {};
  if (app.windows->window(kHudWindowLabel)) return {};
  auto definition = hud_definition(app);
  if (!definition) {
    std::fputs("ensure_hud_window: missing window config for 'hud' (check desktop.conf.*.json)\n", stderr);
    return {};
  }
  definition->transparent = true;
  definition->document_start_scripts.push_back(kHudDocumentStartScript);
  auto built = app.windows->create_window(*definition);
  if (!built) return std::unexpected(built.error());
  refresh_webview_hud_shell(**built, false);
  (void)core::set_window_content_aspect_ratio(built->get(), kAspectWidth, kAspectHeight);
  // A show comes into sight once the page has drawn it: the page says so with the show's number.
  std::weak_ptr<platform::Window> weak = *built;
  auto shows = app.shell ? app.shell->state_or_make<WebViewHudShows>() : std::make_shared<WebViewHudShows>();
  (*built)->web_view().add_script_message_handler(
      kHudWindowMessageHandler, [weak, shows](const base::Json& body) {
        auto hud = weak.lock();
        if (!hud || !body.is_object() || body.value("kind", "") != "painted") return;
        const auto show = body.find("show");
        if (show == body.end() || !show->is_number_unsigned() || show->get<uint64_t>() != shows->current) return;
        (void)hud->reveal();
      });
  // Loaded now, so that the first show finds its page there.
  (void)(*built)->prepare_page();
  return {};
}

void refresh_webview_hud_shell(platform::Window& hud, bool order_to_front) {
  constexpr platform::Rgba kClear{0, 0, 0, 0};
  if (hud.set_background_color(kClear)) (void)hud.web_view().set_background_color(kClear);
  (void)hud.set_shadow(false);
  (void)hud.set_resizable(false);
  (void)hud.set_always_on_top(true);
  (void)hud.set_visible_on_all_workspaces(true);
  (void)hud.configure_overlay();
  if (order_to_front) (void)hud.bring_to_front();
}

void show_webview_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  (void)ensure_webview_hud_window(app);
  auto hud = find_hud(app);
  if (!hud) {
    std::fputs("show_hud_window: missing webview window 'hud'\n", stderr);
    return;
  }
  const bool was_visible = reports_visible(*hud);
  refresh_webview_hud_shell(*hud, false);
  // Size and place first: shown before them, the window came on the screen for a moment at its
  // old size and place (the definition's, the first time) and only then moved.
  set_hud_size(*hud, size);
  // Only the pill shows, with or without a compositor.
  (void)hud->set_outline(native_hud_panel_layout::corner_radius(size));
  if (was_visible) {
    (void)hud->show();
  } else {
    move_hud_to_cursor_monitor(app, *hud, size);
    // Nothing of it shows until its page has drawn this show's own first frame.
    auto shows = app.shell ? app.shell->state_or_make<WebViewHudShows>() : nullptr;
    const uint64_t show = shows ? ++shows->current : 0;
    (void)hud->show_veiled(kPaintWait);
    (void)hud->web_view().eval(hud_window_show_script(show));
  }
  refresh_webview_hud_shell(*hud, true);
}

std::string hud_window_show_script(uint64_t show) {
  return fmt::format(
      "document.documentElement.dataset.hudWindowShow = '{0}';"
      "window.dispatchEvent(new CustomEvent('{1}', {{ detail: {0} }}));",
      show, kHudWindowShowEvent);
}

void sync_webview_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  auto hud = find_hud(app);
  if (!hud) return;
  const bool visible = reports_visible(*hud);
  refresh_webview_hud_shell(*hud, visible);
  set_hud_size(*hud, size);
  move_hud_to_cursor_monitor(app, *hud, size);
}

void hide_webview_hud_window(const platform::Platform& app) {
  if (auto hud = find_hud(app)) (void)hud->hide();
}

void move_hud_to_cursor_monitor(const platform::Platform& app, platform::Window& hud, core::settings::HudSize size) {
  if (!app.windows) return;
  auto listed = app.windows->monitors();
  const std::vector<platform::Monitor> monitors = listed ? std::move(*listed) : std::vector<platform::Monitor>{};
  auto primary = app.windows->primary_monitor();
  const std::optional<platform::Monitor> primary_monitor = primary ? *primary : std::nullopt;

  std::optional<platform::Monitor> chosen;
  if (auto anchor = hud_anchor(app, primary_monitor)) {
    if (auto index = monitor_for_point(monitors, *anchor)) chosen = monitors[*index];
  }
  if (!chosen) chosen = primary_monitor;
  if (!chosen) return;
  (void)hud.set_position(hud_position_on_monitor(*chosen, size));
}

}  // namespace orvix::app::windows
