// The app's stand-in for the browser end-to-end tests: the headless shell with its `main` window,
// served on the loopback interface by the web host with the embedded web UI. It answers
// `core_request` "ping" with "pong" and every other method with "Unknown method: {method}", emits
// the args of `demo_emit` as a core event to every window, and answers the shell's plugin
// commands as the app does, without the app's capability check. Prints the main window's address
// as its first line and runs until its standard input closes.
//
//   orvix_web_host_demo [--secret-file PATH]
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/run.h"
#include "app/web_assets.h"
#include "app/windows_config.h"
#include "base/json_text.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/web_host.h"

namespace {

using orvix::base::Json;
namespace platform = orvix::platform;
namespace app = orvix::app;

constexpr const char* kRuntimeMarker = "document.documentElement.dataset.runtime = \"desktop\";";

bool handle_command(platform::HeadlessWindowHost& windows, platform::Invocation& invocation) {
  if (invocation.command == "core_request") {
    std::string method;
    if (invocation.args.is_object() && invocation.args.contains("method") &&
        invocation.args["method"].is_string()) {
      method = invocation.args["method"].get<std::string>();
    }
    if (method == "ping") {
      invocation.respond(Json("pong"));
    } else {
      invocation.respond(std::unexpected(fmt::format("Unknown method: {}", method)));
    }
    return true;
  }
  if (invocation.command == "demo_emit") {
    auto sent = windows.emit_all("orvix-core-event", invocation.args);
    if (sent) {
      invocation.respond(Json(nullptr));
    } else {
      invocation.respond(std::unexpected(sent.error()));
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path secret_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--secret-file" && i + 1 < argc) {
      secret_file = argv[++i];
    } else {
      std::cerr << "usage: orvix_web_host_demo [--secret-file PATH]\n";
      return 2;
    }
  }

  platform::HeadlessBackends backends = platform::make_headless_backends();
  auto shell = backends.shell;
  auto windows = backends.windows;
  windows->set_page_load_handler([](platform::WebView& view, platform::PageLoadEvent event) {
    if (event == platform::PageLoadEvent::finished) (void)view.eval(kRuntimeMarker);
  });
  auto context = std::make_shared<const app::ApplicationContext>(app::build_application_context());
  auto plugins = app::run::make_plugin_commands(backends.platform(), context);
  std::weak_ptr<platform::HeadlessWindowHost> weak_windows = windows;
  windows->set_command_handler([weak_windows, plugins](platform::Invocation& invocation) {
    auto alive = weak_windows.lock();
    return alive && (handle_command(*alive, invocation) || plugins->handle(invocation));
  });

  platform::WebHostOptions options;
  options.assets = app::run::asset_provider(&app::embedded_web_assets());
  options.secret_file = secret_file;
  options.log = [](std::string line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  options.shell = shell;
  auto host = platform::WebHost::start(windows, std::move(options));
  if (!host) {
    std::cerr << host.error() << "\n";
    return 1;
  }

  auto configs = app::window_configs();
  const app::WindowConfig* main_config = app::find_window_config(configs, "main");
  if (!main_config || !windows->create_window(app::to_window_definition(*main_config))) {
    std::cerr << "cannot create the main window\n";
    return 1;
  }

  std::cout << (*host)->window_url("main", "#/settings") << std::endl;

  // Ends with whoever started it: the loop stops once standard input closes.
  std::thread([shell] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    shell->exit(0);
  }).detach();

  int code = shell->run();
  (*host)->stop();
  return code;
}
