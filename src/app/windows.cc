#include "app/windows.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/dock_policy.h"
#include "app/windows_config.h"
#include "base/json_text.h"
#include "base/unicode.h"

namespace orvix::app::windows {

namespace {

// What the native panel shows. It belongs to the shell (one per process in the app), so that every
// application a test builds starts with the panel hidden.
struct PanelState {
  std::mutex mutex;
  NativeHudPanelState state;
};

std::shared_ptr<PanelState> panel(const platform::Platform& app) {
  if (app.shell) return app.shell->state_or_make<PanelState>();
  static const auto without_shell = std::make_shared<PanelState>();
  return without_shell;
}

void post(const platform::Platform& app, platform::Shell::Task task) {
  if (app.shell) (void)app.shell->post(std::move(task));
}

std::shared_ptr<platform::Window> find(const platform::Platform& app, const char* label) {
  return app.windows ? app.windows->window(label) : nullptr;
}

}  // namespace

bool use_native_hud_panel() {
  const char* raw = std::getenv("ORVIX_NATIVE_HUD_PANEL");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return true;
  const std::string value = base::ascii_lower(base::trim(raw));
  return !(value == "0" || value == "no" || value == "off" || value == "false");
}

platform::LogicalSize hud_logical_size(core::settings::HudSize size) {
  switch (size) {
    case core::settings::HudSize::Small: return {164, 53};
    case core::settings::HudSize::Medium: return {186, 60};
    case core::settings::HudSize::Large: return {219, 71};
  }
  return {186, 60};
}

std::expected<void, std::string> ensure_hud_window(const platform::Platform& app) {
  if (use_native_hud_panel()) return {};
  post(app, [app] {
    if (!app.windows || app.windows->window(kHudWindowLabel)) return;
    const auto configs = window_configs();
    if (const WindowConfig* config = find_window_config(configs, kHudWindowLabel)) {
      (void)app.windows->create_window(to_window_definition(*config));
    }
  });
  return {};
}

void show_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  const bool native = use_native_hud_panel();
  post(app, [app, size, native] {
    if (native) {
      const auto shown = panel(app);
      std::lock_guard hold(shown->mutex);
      shown->state.visible = true;
      shown->state.size = size;
      return;
    }
    if (auto hud = find(app, kHudWindowLabel)) {
      (void)hud->set_size(hud_logical_size(size));
      (void)hud->show();
    }
  });
}

void hide_hud_window(const platform::Platform& app) {
  const bool native = use_native_hud_panel();
  post(app, [app, native] {
    if (native) {
      const auto shown = panel(app);
      std::lock_guard hold(shown->mutex);
      shown->state.visible = false;
    } else if (auto hud = find(app, kHudWindowLabel)) {
      (void)hud->hide();
    }
    dock_policy::apply_presence(app, dock_policy::read_window_visibility(app, kMainWindowLabel), false);
  });
}

std::expected<void, std::string> sync_hud_window(const platform::Platform& app, core::settings::HudSize size) {
  const bool native = use_native_hud_panel();
  post(app, [app, size, native] {
    if (native) {
      const auto shown = panel(app);
      std::lock_guard hold(shown->mutex);
      shown->state.size = size;
    } else if (auto hud = find(app, kHudWindowLabel)) {
      (void)hud->set_size(hud_logical_size(size));
    }
  });
  return {};
}

void open_main_window_inner(const platform::Platform& app, const std::string& route, bool activate) {
  auto main = find(app, kMainWindowLabel);
  if (!main) {
    std::fputs("open_main_window: window 'main' not found\n", stderr);
    return;
  }
  const bool hud_visible = use_native_hud_panel() ? native_hud_panel_state(app).visible
                                                  : dock_policy::read_window_visibility(app, kHudWindowLabel);
  dock_policy::apply_presence(app, true, hud_visible);
  post(app, [app, main, route, activate] {
    (void)main->web_view().eval("document.documentElement.dataset.runtime = \"desktop\";");
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    if (activate) {
      if (app.dock) (void)app.dock->activate();
      (void)main->bring_to_front();
    }
    if (!route.empty()) (void)main->web_view().eval("window.location.hash = " + base::json_quote(route) + ";");
    if (auto presenter = app.shell ? app.shell->state<PagePresenter>() : nullptr) {
      if (presenter->present) presenter->present(kMainWindowLabel, route);
    }
  });
}

NativeHudPanelState native_hud_panel_state(const platform::Platform& app) {
  const auto shown = panel(app);
  std::lock_guard hold(shown->mutex);
  return shown->state;
}

}  // namespace orvix::app::windows
