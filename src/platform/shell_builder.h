// Building the desktop shell application: its plugins and hooks in the order the application
// registers them, its windows created from their definitions, the setup hook run once while the
// application is built, and the event loop with its run-event callback.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/window_host.h"

namespace orvix::platform {

enum class ShellPlugin { launch_at_login, dialog, notification, opener, updater };
// "launch_at_login", "dialog", "notification", "opener", "updater".
std::string_view plugin_name(ShellPlugin plugin);

// How the launch-at-login plugin starts the application at login.
struct LaunchAtLoginSettings {
  bool launch_agent = true;        // a per-user agent rather than a login-item entry
  std::vector<std::string> args;   // extra arguments at launch
  bool operator==(const LaunchAtLoginSettings&) const = default;
};

// What the event loop reports to the run-event callback.
enum class RunEvent { ready, exit_requested, exited };

class ShellBuilder {
 public:
  using SetupHook = std::function<std::expected<void, std::string>(const Platform& app)>;
  using RunEventCallback = std::function<void(const Platform& app, RunEvent event)>;
  // Decides whether a page may invoke the command: success, or the refusal sent back to it.
  using CommandGate = std::function<std::expected<void, std::string>(const Invocation& invocation)>;

  // The services the application is built over; plugin services are kept only when their plugin
  // is registered.
  explicit ShellBuilder(Platform services);

  ShellBuilder& plugin(ShellPlugin plugin);
  ShellBuilder& launch_at_login(LaunchAtLoginSettings settings);
  ShellBuilder& on_window_event(WindowHost::WindowEventHandler handler);
  ShellBuilder& on_page_load(WindowHost::PageLoadHandler handler);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(WindowHost::CommandHandler handler);
  ShellBuilder& command_gate(CommandGate gate);

  // Every registration in order: "plugin:<name>" for plugins, "hook:window_event",
  // "hook:page_load", "hook:setup", "hook:invoke_handler" for hooks.
  const std::vector<std::string>& registrations() const { return registrations_; }
  const LaunchAtLoginSettings& launch_at_login_settings() const { return launch_at_login_; }

  // Creates the windows whose definitions say so (in their order), installs the hooks, clears
  // the services of plugins that were not registered, then runs the setup hook once. The
  // application handle, or the first error (a window that cannot be created, the setup hook's).
  std::expected<Platform, std::string> build(const std::vector<WindowDefinition>& windows);

 private:
  Platform services_;
  std::vector<std::string> registrations_;
  std::vector<ShellPlugin> plugins_;
  LaunchAtLoginSettings launch_at_login_;
  WindowHost::WindowEventHandler window_event_;
  WindowHost::PageLoadHandler page_load_;
  SetupHook setup_;
  WindowHost::CommandHandler invoke_handler_;
  CommandGate gate_;
};

// Runs the application's event loop on the calling thread until it is asked to end; the callback
// hears every run event. Returns the exit code.
int run_event_loop(const Platform& app, const ShellBuilder::RunEventCallback& callback);

}  // namespace orvix::platform
