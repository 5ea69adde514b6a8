#include "app/windows.h"

#include <cstdio>
#include <cstdlib>

#include "app/dock_policy.h"
#include "app/hud_placement.h"
#include "app/native_hud_web_panel.h"
#include "app/webview_hud.h"
#include "base/json_text.h"
#include "base/unicode.h"

namespace orvix::app::windows {

namespace {

constexpr const char* kRuntimeMarker = "document.documentElement.dataset.runtime = \"desktop\";";

void native_show(const platform::Platform& app, core::settings::HudSize size) {
  native_hud_web_panel::panel_for(app)->show(app, size);
}

void native_hide(const platform::Platform& app) { native_hud_web_panel::panel_for(app)->hide(); }

void native_sync(const platform::Platform& app, core::settings::HudSize size) {
  native_hud_web_panel::panel_for(app)->sync(app, size);
}

bool main_visible(const platform::Platform& app) { return dock_policy::read_window_visibility(app, kMainWindowLabel); }

}  // namespace

bool use_native_hud_panel() {
  const char* raw = std::getenv("ORVIX_NATIVE_HUD_PANEL");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return true;
  const std::string value = base::ascii_lower(base::trim(raw));
  return !(value == "0" || value == "no" || value == "off" || value == "false");
}

platform::LogicalSize hud_logical_size(core::settings::HudSize size) {
  const HudMetrics metrics = hud_metrics(size);
  return {metrics.width, metrics.height};
}

void run_on_main_thread(const platform::Platform& app, platform::Shell::Task closure) {
  if (app.shell) (void)app.shell->post(std::move(closure));
}

std::expected<void, std::string> ensure_hud_window(const platform::Platform& app) {
  if (use_native_hud_panel()) return {};
  run_on_main_thread(app, [app] { (void)ensure_webview_hud_window(app); });
  return {};
}

void show_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  if (use_native_hud_panel()) {
    run_on_main_thread(app, [app, size] {
      dock_policy::apply_presence(app, main_visible(app), true);
      native_show(app, size);
    });
    return;
  }
  run_on_main_thread(app, [app, size] {
    (void)ensure_webview_hud_window(app);
    dock_policy::apply_presence(app, main_visible(app), true);
    show_webview_hud_window(app, size);
  });
}

void hide_hud_window(const platform::Platform& app) {
  const bool native = use_native_hud_panel();
  run_on_main_thread(app, [app, native] {
    if (native) {
      native_hide(app);
    } else {
      hide_webview_hud_window(app);
    }
    dock_policy::apply_presence(app, main_visible(app), false);
  });
}

std::expected<void, std::string> sync_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  if (use_native_hud_panel()) {
    run_on_main_thread(app, [app, size] { native_sync(app, size); });
    return {};
  }
  run_on_main_thread(app, [app, size] {
    (void)ensure_webview_hud_window(app);
    sync_webview_hud_window(app, size);
  });
  return {};
}

std::string route_script(const std::string& route) {
  // The route is text from our own callers, but it reaches the page as one JSON string whatever
  // it holds.
  std::string quoted;
  try {
    quoted = base::json_quote(route);
  } catch (...) {
    quoted = base::json_quote("");
  }
  return "window.location.hash = " + quoted + ";";
}

void open_main_window_inner(const platform::Platform& app, const std::string& route, bool activate) {
  auto main = app.windows ? app.windows->window(kMainWindowLabel) : nullptr;
  if (!main) {
    std::fputs("open_main_window: missing webview window 'main'\n", stderr);
    return;
  }
  dock_policy::apply_presence(app, true, dock_policy::read_window_visibility(app, kHudWindowLabel));
  (void)main->web_view().eval(kRuntimeMarker);
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
  if (activate) {
    if (app.dock) (void)app.dock->activate();
    (void)main->bring_to_front();
  }
  if (!route.empty()) (void)main->web_view().eval(route_script(route));
  if (auto presenter = app.shell ? app.shell->state<PagePresenter>() : nullptr) {
    run_on_main_thread(app, [presenter, route] {
      if (presenter->present) presenter->present(kMainWindowLabel, route);
    });
  }
}

NativeHudPanelState native_hud_panel_state(const platform::Platform& app) {
  const auto state = native_hud_web_panel::panel_for(app)->state();
  return NativeHudPanelState{state.visible, state.size};
}

}  // namespace orvix::app::windows
