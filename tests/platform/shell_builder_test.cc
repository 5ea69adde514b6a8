// The shell builder: registration order, windows from their definitions, plugin services kept only
// for registered plugins, the command gate ahead of the handler, the setup hook's error, and the
// event loop's run events.
#include "platform/shell_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace orvix::platform {
namespace {

WindowDefinition definition(std::string label, bool create_at_start) {
  WindowDefinition window;
  window.label = std::move(label);
  window.url = "index.html";
  window.create_at_start = create_at_start;
  window.visible = false;
  return window;
}

TEST(ShellBuilderTest, RecordsPluginsAndHooksInTheOrderGiven) {
  auto backends = make_headless_backends();
  ShellBuilder builder(backends.platform());
  builder.plugin(ShellPlugin::dialog)
      .on_page_load([](WebView&, PageLoadEvent) {})
      .launch_at_login(LaunchAtLoginSettings{false, {"--hidden"}})
      .setup([](const Platform&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(builder.registrations(),
            (std::vector<std::string>{"plugin:dialog", "hook:page_load", "plugin:launch_at_login", "hook:setup"}));
  EXPECT_EQ(builder.launch_at_login_settings(), (LaunchAtLoginSettings{false, {"--hidden"}}));
}

TEST(ShellBuilderTest, BuildCreatesStartWindowsKeepsRegisteredPluginsAndRunsSetupWithTheHandle) {
  auto backends = make_headless_backends();
  std::vector<std::string> seen_at_setup;
  bool setup_had_dialog = false;
  ShellBuilder builder(backends.platform());
  builder.plugin(ShellPlugin::dialog).setup([&](const Platform& app) -> std::expected<void, std::string> {
    for (const auto& window : app.windows->windows()) seen_at_setup.push_back(window->label());
    setup_had_dialog = app.dialog != nullptr;
    return {};
  });
  auto app = builder.build({definition("main", true), definition("hud", false)});
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ(seen_at_setup, std::vector<std::string>{"main"});
  EXPECT_TRUE(setup_had_dialog);
  EXPECT_EQ(app->dialog, backends.dialog);
  EXPECT_EQ(app->updater, nullptr);
  EXPECT_EQ(app->login_items, nullptr);
  EXPECT_EQ(app->opener, nullptr);
  EXPECT_EQ(app->notification, nullptr);
  EXPECT_EQ(app->shell, backends.shell);
}

TEST(ShellBuilderTest, TheSetupHooksErrorFailsTheBuild) {
  auto backends = make_headless_backends();
  ShellBuilder builder(backends.platform());
  builder.setup([](const Platform&) -> std::expected<void, std::string> { return std::unexpected("no tray"); });
  auto app = builder.build({definition("main", true)});
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "no tray");
}

TEST(ShellBuilderTest, TheGateAnswersARefusedCommandAndTheHandlerNeverSeesIt) {
  auto backends = make_headless_backends();
  std::vector<std::string> handled;
  ShellBuilder builder(backends.platform());
  builder
      .invoke_handler([&](Invocation& invocation) {
        handled.push_back(invocation.command);
        if (invocation.command != "known") return false;
        invocation.respond(base::Json("done"));
        return true;
      })
      .command_gate([](const Invocation& invocation) -> std::expected<void, std::string> {
        if (invocation.command == "secret") return std::unexpected("Command secret not allowed by ACL");
        return {};
      });
  ASSERT_TRUE(builder.build({definition("main", true)}).has_value());

  EXPECT_EQ(backends.windows->invoke("main", "known", base::Json::object()).get(),
            (std::expected<base::Json, std::string>(base::Json("done"))));
  auto refused = backends.windows->invoke("main", "secret", base::Json::object()).get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command secret not allowed by ACL");
  auto unknown = backends.windows->invoke("main", "other", base::Json::object()).get();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Command other not found");
  EXPECT_EQ(handled, (std::vector<std::string>{"known", "other"}));
}

TEST(ShellBuilderTest, TheLoopReportsItsRunEventsAndReturnsTheExitCode) {
  auto backends = make_headless_backends();
  ShellBuilder builder(backends.platform());
  auto app = builder.build({});
  ASSERT_TRUE(app.has_value());
  std::vector<RunEvent> events;
  (void)app->shell->post([shell = app->shell] { shell->exit(3); });
  const int code = run_event_loop(*app, [&](const Platform&, RunEvent event) { events.push_back(event); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit_requested, RunEvent::exited}));
}

}  // namespace
}  // namespace orvix::platform
