// Start-up and the shell's wiring: the application context built on a thread of its own, the
// shell's plugins and hooks in their order, the setup hook that builds the core state and the
// tray, the window-event hook (the main window hides on close, the HUD window keeps 186:60), the
// page-load hook (the runtime marker) and the command handler of `core_request`.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/plugin_commands.h"
#include "app/single_instance.h"
#include "core/core_state.h"
#include "platform/headless/web_host.h"
#include "platform/platform.h"
#include "platform/shell_builder.h"
#include "platform/window_host.h"

namespace orvix::platform {
struct HeadlessBackends;  // platform/headless/headless_platform.h
}  // namespace orvix::platform

namespace orvix::app::run {

inline constexpr size_t kContextThreadStackSize = size_t{8} * 1024 * 1024;
inline constexpr const char* kContextThreadName = "orvix-context";
inline constexpr const char* kRuntimeMarkerScript = "document.documentElement.dataset.runtime = \"desktop\";";
inline constexpr const char* kSetupRoute = "#/settings";
inline constexpr const char* kCoreRequestCommand = "core_request";
inline constexpr double kHudAspectWidth = 186.0;
inline constexpr double kHudAspectHeight = 60.0;

// Builds the context on a thread with an 8 MiB stack while the caller waits. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot start, or with the builder's
// failure text when it throws.
struct ContextFailure {
  bool thread_not_started = false;
  std::string message;
};
std::expected<ApplicationContext, ContextFailure> build_context_on_thread(
    const std::function<ApplicationContext()>& builder);

// Held by the shell (managed state) on a desktop where nothing shows the tray icon: the main
// window then opens at every start and closing it ends the app.
struct WithoutTrayHost {};

// True when the next resize event of window `hud` comes from the hook's own resize.
using HudResizeGuard = std::shared_ptr<std::atomic<bool>>;

// The logical size that keeps the HUD at 186:60 after a resize to `physical` at `scale` (at least
// 1.0): width physical/scale, height 60 × width / 186 rounded half away from zero, each at least 1;
// none when the height is already within one point of it.
std::optional<platform::LogicalSize> hud_aspect_resize(platform::PhysicalSize physical, double scale);

// ORVIX_SHOW_WINDOW's rule: exactly "1" (null: unset).
bool show_window_requested(const char* value);

// The window-event hook: the main window hides instead of closing (and ends the app where there
// is no tray host); the HUD window keeps its aspect ratio, ignoring the resize event that its own
// resize causes.
void handle_window_event(const platform::Platform& app, const HudResizeGuard& guard, platform::Window& window,
                         platform::WindowEvent& event);
// The page-load hook: every finished page load gets the runtime marker.
void handle_page_load(platform::WebView& web_view, platform::PageLoadEvent event);

// The setup hook: the HUD host, the core state (handed to the shell), the tray, the main window's
// presentation at launch.
std::expected<void, std::string> setup(const platform::Platform& app, const ApplicationContext& context,
                                       core::CoreStateOptions options);

// The command handler: takes `core_request` (method text, params any value) and answers it from
// the blocking pool through the request command; any other command is not handled here (the
// shell builder's handler passes plugin commands on to make_plugin_commands' handlers).
bool handle_command(const platform::Platform& app, platform::Invocation& invocation);

// The access check of every page command against the context's permitted-command table.
std::expected<void, std::string> check_invocation(const ApplicationContext& context,
                                                  const platform::Invocation& invocation);

// The shell builder as start-up makes it: plugins launch at login (a launch agent, no extra
// arguments), file dialogs, notifications, opener, and the updater only with an "updater" entry in
// the context's plugin configuration; then the window-event hook, the page-load hook, the setup
// hook and the command handler. `services` are the platform services the application is built on.
platform::ShellBuilder make_shell_builder(const platform::Platform& services,
                                          std::shared_ptr<const ApplicationContext> context, HudResizeGuard guard,
                                          core::CoreStateOptions options = {});

// The page commands of the shell's plugins over `services`, as the plugins registered for the
// context have them (the updater only with its configuration), the opener's URL scope from the
// context's permitted-command table.
std::shared_ptr<PluginCommands> make_plugin_commands(platform::Platform services,
                                                     std::shared_ptr<const ApplicationContext> context);

// The window host's files: the table's, a file other than a page as its stored Brotli stream when
// the client takes that.
platform::AssetProvider asset_provider(const AssetTable* table);

// The window definitions of the context in the shell's form.
std::vector<platform::WindowDefinition> window_definitions(const ApplicationContext& context);

// What a test program that runs the whole application may add: the list of locks a start reads
// to know who holds the data folder, a look at the headless backends as soon as they exist (to
// play the user's part in them later), and one at the built application before its address is
// printed, so before any page can send a request.
struct RunHooks {
  std::filesystem::path locks_table = single_instance::kLocksTable;
  std::function<void(platform::HeadlessBackends&)> backends_built;
  std::function<void(const platform::Platform& app)> app_built;
};

// The whole start-up (`app::run::run`; the context builder is `app::run::inner`): returns the exit
// status (0 after Quit, 101 when the context or the shell application cannot be built). A restart
// replaces the process.
int run(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace orvix::app::run
