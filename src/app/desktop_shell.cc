#include "app/desktop_shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "app/windows.h"
#include "core/diagnostics.h"
#include "platform/desktop_choice.h"

#if defined(ORVIX_HAVE_GTK_SHELL)
#include "platform/linux/gtk_hud_panel.h"
#include "platform/linux/gtk_platform.h"
#endif

namespace orvix::app::desktop_shell {

bool wants_desktop_shell(const char* desktop, const char* display) {
  if (const auto forced = platform::forced_desktop_choice(desktop)) return *forced == platform::DesktopChoice::x11;
  return display != nullptr && *display != '\0';
}

std::optional<std::function<bool()>> install(platform::Platform& services) {
  if (!wants_desktop_shell(std::getenv(platform::kDesktopChoiceEnv), std::getenv("DISPLAY"))) return std::nullopt;
#if defined(ORVIX_HAVE_GTK_SHELL)
  platform::GtkBackendOptions options;
  const AssetTable* table = &embedded_web_assets();
  options.files = [table](std::string_view path) -> std::optional<platform::PageFile> {
    auto asset = resolve_web_asset(*table, path);
    if (!asset) return std::nullopt;
    return platform::PageFile{asset->mime_type, std::string(asset->bytes.begin(), asset->bytes.end())};
  };
  options.web_data_dir = core::diagnostics::support_dir() / "WebKit";
  options.tray_icon_dir = core::diagnostics::support_dir() / "Tray";
  options.app_version = compiled_build_settings().version;
  options.main_window_label = windows::kMainWindowLabel;
  const auto log = core::diagnostics::DiagnosticsLogger::for_app_identifier(compiled_build_settings().identifier);
  options.log = [log](std::string line) { log.log(line); };
  auto gtk = platform::make_gtk_backends(std::move(options));
  if (!gtk) {
    std::fprintf(stderr, "orvix: %s; windows open in the browser instead\n", gtk.error().c_str());
    return std::nullopt;
  }
  services.shell = gtk->shell;
  services.windows = gtk->windows;
  services.tray = gtk->tray;
  services.dock = gtk->dock;
  services.window_list = gtk->window_list;
  // The native HUD panel of this desktop.
  platform::HudPanelBackendFactory hud_panel{[log] {
    return platform::make_gtk_hud_panel(platform::GtkHudPanelOptions{[log](std::string line) { log.log(line); }});
  }};
  services.shell->manage(std::make_shared<platform::HudPanelBackendFactory>(std::move(hud_panel)));
  return [shell = gtk->shell] { return shell->restart_requested(); };
#else
  (void)services;
  return std::nullopt;
#endif
}

}  // namespace orvix::app::desktop_shell
