#include "app/desktop_shell.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "app/windows.h"
#include "core/diagnostics.h"
#include "core/speech/speech_paths.h"
#include "platform/desktop_choice.h"

namespace orvix::app::desktop_shell {

namespace fs = std::filesystem;

bool wants_desktop_shell(const char* desktop, const char* display) {
  if (const auto forced = platform::forced_desktop_choice(desktop)) return *forced == platform::DesktopChoice::x11;
  return display != nullptr && *display != '\0';
}

std::optional<fs::path> module_path() {
  const auto executable = core::speech::speech_paths::current_executable();
  if (!executable || !executable->is_absolute()) return std::nullopt;
  return executable->parent_path() / platform::kDesktopModuleFileName;
}

std::expected<platform::DesktopModuleEntry, std::string> load_module(const fs::path& file) {
  // Only ever an absolute path: a bare name would send dlopen through the library search path.
  if (!file.is_absolute()) return std::unexpected("the desktop module " + file.string() + " is not an absolute path");
  // Never closed: GTK and its libraries cannot be unloaded from a process that has used them.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected("cannot load the desktop module (" + std::string(why ? why : file.string()) + ")");
  }
  void* entry = ::dlsym(handle, platform::kDesktopModuleEntryPoint);
  if (entry == nullptr) {
    ::dlclose(handle);
    return std::unexpected("the desktop module " + file.string() + " has no " + platform::kDesktopModuleEntryPoint);
  }
  return reinterpret_cast<platform::DesktopModuleEntry>(entry);
}

std::optional<Installed> install(platform::Platform& services) {
  if (!wants_desktop_shell(std::getenv(platform::kDesktopChoiceEnv), std::getenv("DISPLAY"))) return std::nullopt;
#if defined(ORVIX_HAVE_GTK_SHELL)
  const auto path = module_path();
  auto entry = path ? load_module(*path) : std::unexpected(std::string("cannot tell where the program is"));
  if (!entry) {
    std::fprintf(stderr, "orvix: %s; windows open in the browser instead\n", entry.error().c_str());
    return std::nullopt;
  }
  platform::DesktopModuleOptions options;
  const AssetTable* table = &embedded_web_assets();
  options.files = [table](std::string_view path) -> std::optional<platform::PageFile> {
    auto asset = resolve_web_asset(*table, path);
    if (!asset) return std::nullopt;
    return platform::PageFile{asset->mime_type, std::string(asset->bytes.begin(), asset->bytes.end())};
  };
  options.web_data_dir = core::diagnostics::support_dir() / "WebKit";
  options.tray_icon_dir = core::diagnostics::support_dir() / "Tray";
  options.app_version = compiled_build_settings().version;
  options.app_name = compiled_build_settings().product_name;
  options.main_window_label = windows::kMainWindowLabel;
  if (platform::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
    options.main_window_notice = platform::kWaylandNotice;
  }
  const auto log = core::diagnostics::DiagnosticsLogger::for_app_identifier(compiled_build_settings().identifier);
  options.log = [log](std::string line) { log.log(line); };
  platform::DesktopModuleResult desktop = std::unexpected(std::string("the desktop module gave no answer"));
  (*entry)(platform::kDesktopModuleAbi, &options, &desktop);
  if (!desktop) {
    std::fprintf(stderr, "orvix: %s; windows open in the browser instead\n", desktop.error().c_str());
    return std::nullopt;
  }
  services.shell = desktop->shell;
  services.windows = desktop->windows;
  services.tray = desktop->tray;
  services.dock = desktop->dock;
  services.window_list = desktop->window_list;
  services.dialog = desktop->dialog;
  services.notification = desktop->notification;
  services.shell->manage(std::make_shared<platform::HudPanelBackendFactory>(std::move(desktop->hud_panel)));
  Installed installed;
  installed.restart_requested = std::move(desktop->restart_requested);
  installed.tray_host = !desktop->tray_host_present || desktop->tray_host_present();
  return installed;
#else
  (void)services;
  return std::nullopt;
#endif
}

}  // namespace orvix::app::desktop_shell
