#include "platform/shell_builder.h"

#include <algorithm>
#include <utility>

namespace orvix::platform {

std::string_view plugin_name(ShellPlugin plugin) {
  switch (plugin) {
    case ShellPlugin::launch_at_login: return "launch_at_login";
    case ShellPlugin::dialog: return "dialog";
    case ShellPlugin::notification: return "notification";
    case ShellPlugin::opener: return "opener";
    case ShellPlugin::updater: return "updater";
  }
  return "unknown";
}

ShellBuilder::ShellBuilder(Platform services) : services_(std::move(services)) {}

ShellBuilder& ShellBuilder::plugin(ShellPlugin plugin) {
  registrations_.push_back("plugin:" + std::string(plugin_name(plugin)));
  plugins_.push_back(plugin);
  return *this;
}

ShellBuilder& ShellBuilder::launch_at_login(LaunchAtLoginSettings settings) {
  launch_at_login_ = std::move(settings);
  return plugin(ShellPlugin::launch_at_login);
}

ShellBuilder& ShellBuilder::on_window_event(WindowHost::WindowEventHandler handler) {
  registrations_.emplace_back("hook:window_event");
  window_event_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::on_page_load(WindowHost::PageLoadHandler handler) {
  registrations_.emplace_back("hook:page_load");
  page_load_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  registrations_.emplace_back("hook:setup");
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(WindowHost::CommandHandler handler) {
  registrations_.emplace_back("hook:invoke_handler");
  invoke_handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::command_gate(CommandGate gate) {
  gate_ = std::move(gate);
  return *this;
}

std::expected<Platform, std::string> ShellBuilder::build(const std::vector<WindowDefinition>& windows) {
  Platform app = services_;
  const auto registered = [&](ShellPlugin plugin) {
    return std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end();
  };
  if (!registered(ShellPlugin::launch_at_login)) app.login_items = nullptr;
  if (!registered(ShellPlugin::dialog)) app.dialog = nullptr;
  if (!registered(ShellPlugin::notification)) app.notification = nullptr;
  if (!registered(ShellPlugin::opener)) app.opener = nullptr;
  if (!registered(ShellPlugin::updater)) app.updater = nullptr;
  if (!app.shell || !app.windows) return std::unexpected(std::string("the shell has no event loop or window host"));

  for (const WindowDefinition& definition : windows) {
    if (!definition.create_at_start || app.windows->window(definition.label)) continue;
    if (auto created = app.windows->create_window(definition); !created) return std::unexpected(created.error());
  }

  if (window_event_) app.windows->set_window_event_handler(window_event_);
  if (page_load_) app.windows->set_page_load_handler(page_load_);
  // The gate runs first: a refused command is answered with its refusal and never reaches the
  // application's handler.
  app.windows->set_command_handler([gate = gate_, handler = invoke_handler_](Invocation& invocation) {
    if (gate) {
      if (auto allowed = gate(invocation); !allowed) {
        invocation.respond(std::unexpected(allowed.error()));
        return true;
      }
    }
    return handler && handler(invocation);
  });

  if (setup_) {
    if (auto done = setup_(app); !done) return std::unexpected(done.error());
  }
  return app;
}

int run_event_loop(const Platform& app, const ShellBuilder::RunEventCallback& callback) {
  if (!app.shell) return 0;
  const auto report = [&](RunEvent event) {
    if (callback) callback(app, event);
  };
  (void)app.shell->post([app, callback] {
    if (callback) callback(app, RunEvent::ready);
  });
  const int code = app.shell->run();
  report(RunEvent::exit_requested);
  report(RunEvent::exited);
  return code;
}

}  // namespace orvix::platform
