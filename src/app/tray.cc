#include "app/tray.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "app/app_context.h"
#include "app/windows.h"
#include "core/controller/tray_icons.h"
#include "core/core_state.h"

namespace orvix::app::tray {

namespace {

constexpr std::string_view kRoutePrefix = "open_route:";
constexpr auto kTrayOpenDelay = std::chrono::milliseconds(120);

std::string package_version(const platform::Platform& app) {
  if (auto context = app.shell ? app.shell->state<ApplicationContext>() : nullptr) return context->version();
  return compiled_build_settings().version;
}

constexpr std::string_view kDevIdentifier = "com.orvix.app.dev";

}  // namespace

std::string tray_tooltip(std::string_view app_identifier) {
  return app_identifier == kDevIdentifier ? "Orvix Dev" : "Orvix";
}

std::optional<std::string> tray_title(std::string_view app_identifier) {
  if (app_identifier == kDevIdentifier) return std::string("DEV");
  return std::nullopt;
}

std::expected<void, std::string> setup_tray(const platform::Platform& app,
                                            const core::controller::TrayStateSnapshot& snapshot,
                                            std::string_view app_identifier,
                                            std::optional<platform::Image> fallback_icon) {
  if (!app.tray) return std::unexpected(std::string("the shell has no tray"));
  auto menu = build_menu(app, snapshot);
  if (!menu) return std::unexpected(menu.error());

  std::optional<platform::Image> icon;
  const platform::Image& idle = core::controller::tray_icon_for_state(core::controller::AppState::Idle).image;
  if (idle.width > 0 && idle.height > 0 && idle.rgba.size() == size_t{idle.width} * idle.height * 4) {
    icon = idle;
  } else if (fallback_icon && fallback_icon->width > 0 && fallback_icon->height > 0) {
    icon = std::move(fallback_icon);
  }

  platform::TrayIconOptions options;
  options.id = kTrayIconId;
  options.menu = std::move(*menu);
  options.tooltip = tray_tooltip(app_identifier);
  options.title = tray_title(app_identifier);
  options.icon = std::move(icon);
  options.icon_is_template = true;
  options.on_menu_event = [app](const std::string& item_id) { handle_tray_menu_event(app, item_id); };
  if (auto created = app.tray->create(std::move(options)); !created) return std::unexpected(created.error());
  (void)app.tray->set_icon_as_template(kTrayIconId, true);
  return {};
}

std::expected<platform::Menu, std::string> build_menu(const platform::Platform& app,
                                                      const core::controller::TrayStateSnapshot& snapshot) {
  using platform::MenuItem;
  platform::Menu menu;
  menu.push_back(MenuItem::text("toggle_dictation",
                                snapshot.dictation_active ? "\u25A0 Toggle Dictation" : "\u25B6 Toggle Dictation"));
  menu.push_back(MenuItem::separator());
  if (!snapshot.setup_complete) menu.push_back(MenuItem::text("complete_setup", "Complete Setup"));
  menu.push_back(MenuItem::text(std::string(kRoutePrefix) + "settings", "Settings"));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::text("app_version", fmt::format("Version v{}", package_version(app))));
  menu.push_back(MenuItem::text("check_for_updates", "Check for Updates"));
  if (snapshot.pending_update_version) {
    menu.push_back(MenuItem::text("restart_to_apply_update",
                                  fmt::format("Restart to Apply Update (v{})", *snapshot.pending_update_version)));
  }
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::text("quit", "Quit"));
  return menu;
}

std::expected<void, std::string> sync_tray_menu(const platform::Platform& app,
                                                const core::controller::TrayStateSnapshot& snapshot) {
  if (!app.tray || !app.tray->exists(kTrayIconId)) return {};
  auto menu = build_menu(app, snapshot);
  if (!menu) return std::unexpected(menu.error());
  return app.tray->set_menu(kTrayIconId, std::move(*menu));
}

void schedule_main_window_open_from_tray(const platform::Platform& app, std::string route) {
  const auto open = [app](std::string at) {
    windows::run_on_main_thread(app, [app, at = std::move(at)] { windows::open_main_window_inner(app, at, true); });
  };
  // The window's page, let go while it was hidden, starts loading during the pause.
  if (auto main = app.windows ? app.windows->window(windows::kMainWindowLabel) : nullptr) (void)main->prepare_page();
  try {
    std::thread([open, route] {
      std::this_thread::sleep_for(kTrayOpenDelay);
      open(route);
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the window opens without the pause.
    open(std::move(route));
  }
}

void toggle_dictation_from_tray(const platform::Platform& app) {
  auto state = app.shell ? app.shell->state<core::CoreState>() : nullptr;
  if (!state) return;
  app.shell->blocking_pool().spawn([state] {
    try {
      (void)state->request(core::RequestCaller::Tray, "toggle_dictation", base::Json::object());
    } catch (...) {
      // The reply is dropped, a failure with it.
    }
  });
}

void handle_tray_menu_event(const platform::Platform& app, const std::string& item_id) {
  if (item_id.size() >= kRoutePrefix.size() && item_id.starts_with(kRoutePrefix)) {
    const auto& routes = tray_route_hash_by_key();
    const auto found = routes.find(item_id.substr(kRoutePrefix.size()));
    if (found != routes.end()) schedule_main_window_open_from_tray(app, found->second);
    return;
  }
  if (item_id == "toggle_dictation") {
    toggle_dictation_from_tray(app);
  } else if (item_id == "complete_setup" || item_id == "check_for_updates") {
    schedule_main_window_open_from_tray(app, "#/settings");
  } else if (item_id == "restart_to_apply_update") {
    if (app.shell) app.shell->restart();
  } else if (item_id == "quit") {
    if (app.shell) app.shell->exit(0);
  }
}

}  // namespace orvix::app::tray
