// Start-up against the headless shell: plugins and hooks in order, the setup hook's steps, the
// main window at launch, the window-event, page-load and command hooks.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pthread.h>

#include <future>
#include <string>
#include <vector>

#include "app/dock_policy.h"
#include "app/run.h"
#include "app/tray.h"
#include "app/windows.h"
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/tray_icons.h"
#include "platform/headless/web_host.h"
#include "startup_fixture.h"

namespace orvix::app::testing {
namespace {

using base::Json;
using platform::PhysicalSize;

class StartupTest : public StartupFixture {};

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

size_t count_of(const std::vector<std::string>& items, const std::string& item) {
  return static_cast<size_t>(std::count(items.begin(), items.end(), item));
}

const std::string kMarker = run::kRuntimeMarkerScript;
const std::string kToSettings = "window.location.hash = \"#/settings\";";

TEST_F(StartupTest, PluginsThenHooksAreRegisteredInOrderAndTheUpdaterOnlyWithItsEntry) {
  use_context("com.orvix.app", true);
  auto with = run::make_shell_builder(services(), context_, guard_);
  EXPECT_EQ(with.registrations(),
            (std::vector<std::string>{"plugin:launch_at_login", "plugin:dialog", "plugin:notification", "plugin:opener",
                                      "plugin:updater", "hook:window_event", "hook:page_load", "hook:setup",
                                      "hook:invoke_handler"}));
  EXPECT_EQ(with.launch_at_login_settings(), (platform::LaunchAtLoginSettings{true, {}}));

  auto without_context = std::make_shared<ApplicationContext>(
      build_application_context(build_settings("com.orvix.app", false)));
  auto without = run::make_shell_builder(services(), without_context, guard_);
  EXPECT_EQ(without.registrations(),
            (std::vector<std::string>{"plugin:launch_at_login", "plugin:dialog", "plugin:notification", "plugin:opener",
                                      "hook:window_event", "hook:page_load", "hook:setup", "hook:invoke_handler"}));
}

TEST_F(StartupTest, ABuildWithoutTheUpdaterHasNoUpdaterServiceAndNoUpdateThread) {
  use_context("com.orvix.app", false);
  platform::Platform app = build_app_or_fail();
  EXPECT_EQ(app.updater, nullptr);
  EXPECT_NE(app.login_items, nullptr);
  EXPECT_NE(app.opener, nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(update_check_reasons().empty());
}

TEST_F(StartupTest, ABuildWithTheUpdaterChecksAtStartUp) {
  use_context("com.orvix.app", true);
  platform::Platform app = build_app_or_fail();
  EXPECT_NE(app.updater, nullptr);
  ASSERT_TRUE(eventually([&] { return !update_check_reasons().empty(); }));
  EXPECT_EQ(update_check_reasons().front(), "startup");
}

TEST_F(StartupTest, SetupWithSetupIncompleteBuildsTheCoreTrayAndOpensTheMainWindowAtSettings) {
  platform::Platform app = build_app_or_fail();

  // The core state is managed by the shell, the controller reachable through it.
  auto state = backends_.shell->state<core::CoreState>();
  ASSERT_NE(state, nullptr);
  auto managed = backends_.shell->state<core::controller::ManagedController>();
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed->controller.lock(), state->controller);
  EXPECT_NE(log_text().find("] core start\n"), std::string::npos);

  // The tray.
  ASSERT_TRUE(backends_.tray->exists(tray::kTrayIconId));
  EXPECT_EQ(backends_.tray->tooltip(tray::kTrayIconId), "Orvix");
  EXPECT_EQ(backends_.tray->title(tray::kTrayIconId), std::nullopt);
  EXPECT_TRUE(backends_.tray->icon_is_template(tray::kTrayIconId));
  auto icon = backends_.tray->icon(tray::kTrayIconId);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(*icon, core::controller::tray_icon_for_state(core::controller::AppState::Idle).image);
  auto menu = backends_.tray->menu(tray::kTrayIconId);
  ASSERT_TRUE(menu.has_value());
  EXPECT_TRUE(std::any_of(menu->begin(), menu->end(), [](const auto& item) { return item.id == "complete_setup"; }));

  // The main window: opened at the settings (by the core state and again by the hook), marked,
  // with a clear background and its window effects.
  EXPECT_TRUE(visible("main"));
  const auto scripts = evaluated("main");
  EXPECT_EQ(count_of(scripts, kToSettings), 2u);
  EXPECT_TRUE(contains(scripts, kMarker));
  auto main = window("main");
  EXPECT_EQ(main->background_color(), (platform::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(main->headless_web_view().background_color(), (platform::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(main->effects(),
            (platform::WindowEffects{{"underWindowBackground"}, std::string("followsWindowActiveState"), 12.0}));
  // A regular application while its main window shows.
  EXPECT_EQ(backends_.dock->policy(), platform::ActivationPolicy::regular);
}

TEST_F(StartupTest, AShownMainWindowIsPresentedWithItsRoute) {
  std::vector<std::pair<std::string, std::string>> presented;
  backends_.shell->manage(std::make_shared<windows::PagePresenter>(windows::PagePresenter{
      [&](const std::string& label, const std::string& route) { presented.emplace_back(label, route); }}));
  ScopedEnv show("ORVIX_SHOW_WINDOW", "1");
  build_app_or_fail();
  // Opened by the core state and by the setup hook at the settings, then by ORVIX_SHOW_WINDOW.
  EXPECT_EQ(presented, (std::vector<std::pair<std::string, std::string>>{
                           {"main", "#/settings"}, {"main", "#/settings"}, {"main", ""}}));
}

TEST_F(StartupTest, SetupWithSetupCompleteKeepsTheMainWindowHiddenWithoutADockIcon) {
  complete_setup();
  platform::Platform app = build_app_or_fail();
  EXPECT_FALSE(visible("main"));
  EXPECT_FALSE(contains(evaluated("main"), kToSettings));
  EXPECT_EQ(backends_.dock->policy(), platform::ActivationPolicy::accessory);
  auto menu = backends_.tray->menu(tray::kTrayIconId);
  ASSERT_TRUE(menu.has_value());
  EXPECT_FALSE(std::any_of(menu->begin(), menu->end(), [](const auto& item) { return item.id == "complete_setup"; }));
  // The marker, background and effects are given all the same.
  EXPECT_TRUE(contains(evaluated("main"), kMarker));
  EXPECT_EQ(window("main")->background_color(), (platform::Rgba{0, 0, 0, 0}));
}

TEST_F(StartupTest, EachApplicationBuiltInOneProcessStartsFromItsOwnDockAndHudState) {
  use_context();
  // Two applications, each with its own platform: the second must take neither the first one's
  // last Dock presence nor its HUD panel's visibility for its own.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    platform::HeadlessBackends backends = platform::make_headless_backends();
    backends.shell->manage(std::shared_ptr<ApplicationContext>(context_));
    platform::ShellBuilder builder = run::make_shell_builder(backends.platform(), context_, guard_, core_options());
    auto app = builder.build(run::window_definitions(*context_));
    ASSERT_TRUE(app.has_value()) << app.error();
    backends.shell->run_pending();
    // Setup is not complete: the main window opens with the HUD hidden, so the app has a Dock icon.
    EXPECT_EQ(backends.dock->policy(), platform::ActivationPolicy::regular);
    EXPECT_FALSE(windows::native_hud_panel_state(*app).visible);

    windows::show_hud_window(*app, core::settings::HudSize::Medium);
    backends.shell->run_pending();
    EXPECT_TRUE(windows::native_hud_panel_state(*app).visible);
    backends.shell->exit(0);
    backends.shell->run_pending();
  }
}

struct ShowWindowCase {
  std::string name;
  std::optional<std::string> value;
  bool opens;
};
void PrintTo(const ShowWindowCase& c, std::ostream* out) { *out << c.name; }

class ShowWindowTest : public StartupFixture, public ::testing::WithParamInterface<ShowWindowCase> {};

TEST_P(ShowWindowTest, OnlyExactlyOneOpensTheMainWindowAtLaunch) {
  complete_setup();
  ScopedEnv show("ORVIX_SHOW_WINDOW", GetParam().value);
  build_app_or_fail();
  EXPECT_EQ(visible("main"), GetParam().opens);
  // Opened with an empty route: nothing navigates.
  EXPECT_FALSE(contains(evaluated("main"), kToSettings));
}

INSTANTIATE_TEST_SUITE_P(Values, ShowWindowTest,
                         ::testing::Values(ShowWindowCase{"One", "1", true}, ShowWindowCase{"True", "true", false},
                                           ShowWindowCase{"SpaceOne", " 1", false},
                                           ShowWindowCase{"Eleven", "11", false}, ShowWindowCase{"Empty", "", false},
                                           ShowWindowCase{"Unset", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<ShowWindowCase>& info) { return info.param.name; });

TEST(ShowWindowRequestedTest, IsExactlyTheOneCharacterOne) {
  EXPECT_TRUE(run::show_window_requested("1"));
  for (const char* value : {"true", " 1", "1 ", "11", "", "0", "yes"}) EXPECT_FALSE(run::show_window_requested(value));
  EXPECT_FALSE(run::show_window_requested(nullptr));
}

TEST_F(StartupTest, TheDevBuildsTrayShowsDevInTitleAndTooltip) {
  use_context("com.orvix.app.dev", false);
  build_app_or_fail();
  EXPECT_EQ(backends_.tray->tooltip(tray::kTrayIconId), "Orvix Dev");
  EXPECT_EQ(backends_.tray->title(tray::kTrayIconId), "DEV");
}

TEST_F(StartupTest, TheTraysToggleItemSendsItsRequestThroughTheRouterWithoutRequestLines) {
  build_app_or_fail();
  ASSERT_TRUE(backends_.tray->choose(tray::kTrayIconId, "toggle_dictation"));
  // No engine can record here: the start reports the engine's error to every page.
  ASSERT_TRUE(eventually([&] {
    for (const auto& event : window("main")->headless_web_view().emitted()) {
      if (event.event == core::kCoreEventName && event.payload.value("type", "") == "error") return true;
    }
    return false;
  }));
  EXPECT_EQ(log_text().find("core_request start"), std::string::npos);
}

TEST(TrayTextTest, TooltipAndTitleFollowTheIdentifierExactly) {
  struct Case {
    const char* identifier;
    const char* tooltip;
    std::optional<std::string> title;
  };
  for (const Case& c : {Case{"com.orvix.app.dev", "Orvix Dev", "DEV"}, Case{"com.orvix.app", "Orvix", std::nullopt},
                        Case{"com.orvix.app.preview", "Orvix", std::nullopt},
                        Case{"com.orvix.app.DEV", "Orvix", std::nullopt}}) {
    EXPECT_EQ(tray::tray_tooltip(c.identifier), c.tooltip) << c.identifier;
    EXPECT_EQ(tray::tray_title(c.identifier), c.title) << c.identifier;
  }
}

TEST_F(StartupTest, SetupFailsWhenTheTrayCannotBeBuilt) {
  backends_.tray->set_failure("no status area");
  auto app = build_app(core_options());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "no status area");
}

TEST_F(StartupTest, ClosingTheMainWindowHidesItAndDropsTheDockIcon) {
  platform::Platform app = build_app_or_fail();
  ASSERT_TRUE(visible("main"));
  EXPECT_FALSE(backends_.windows->request_close("main"));  // prevented
  ASSERT_NE(window("main"), nullptr);
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(backends_.dock->policy(), platform::ActivationPolicy::accessory);
}

TEST(HudAspectTest, WidthDecidesTheHeightAt186To60) {
  // 744 × 200 physical at scale 2: 372 points wide, so 120 high.
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{744, 200}, 2.0), (platform::LogicalSize{372, 120}));
  // Already within a point of the ratio: left alone.
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{372, 120}, 1.0), std::nullopt);
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{744, 241}, 2.0), std::nullopt);
  // Exactly a point off is resized.
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{372, 121}, 1.0), (platform::LogicalSize{372, 120}));
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{93, 10}, 1.0), (platform::LogicalSize{93, 30}));
  // Halves round away from zero: 7.75 points wide gives 60 × 7.75 / 186 = 2.5, so 3.
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{31, 200}, 4.0), (platform::LogicalSize{7.75, 3}));
  // A scale below one (or unreadable) counts as one; sizes stay at least one point.
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{186, 10}, 0.5), (platform::LogicalSize{186, 60}));
  EXPECT_EQ(run::hud_aspect_resize(PhysicalSize{1, 50}, 1.0), (platform::LogicalSize{1, 1}));
}

TEST_F(StartupTest, TheHudWindowKeepsItsAspectAndIgnoresTheResizeItCaused) {
  ScopedEnv web_view_hud("ORVIX_NATIVE_HUD_PANEL", "0");
  build_app_or_fail();
  auto hud = window("hud");
  ASSERT_NE(hud, nullptr);
  hud->set_scale_factor(2.0);
  const size_t before = hud->calls().size();

  ASSERT_TRUE(backends_.windows->resize_by_user("hud", PhysicalSize{744, 200}));
  const std::vector<std::string> all = hud->calls();
  const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
  EXPECT_EQ(count_of(calls, "set_size 372x120"), 1u);
  EXPECT_EQ(hud->logical_size(), (platform::LogicalSize{372, 120}));
  // The resize event of that call was ignored: the guard is clear again, nothing more was set.
  EXPECT_FALSE(guard_->load());
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("set_size"); }),
            1);

  // A user resize that keeps the ratio is left as it is.
  const size_t after = hud->calls().size();
  ASSERT_TRUE(backends_.windows->resize_by_user("hud", PhysicalSize{600, 194}));
  EXPECT_EQ(hud->calls().size(), after);
}

TEST_F(StartupTest, AResizeEventThatTheGuardClaimsIsIgnored) {
  ScopedEnv web_view_hud("ORVIX_NATIVE_HUD_PANEL", "0");
  build_app_or_fail();
  auto hud = window("hud");
  ASSERT_NE(hud, nullptr);
  guard_->store(true);
  const size_t before = hud->calls().size();
  ASSERT_TRUE(backends_.windows->resize_by_user("hud", PhysicalSize{744, 200}));
  EXPECT_EQ(hud->calls().size(), before);
  EXPECT_FALSE(guard_->load());
}

TEST_F(StartupTest, EveryFinishedPageLoadGetsTheRuntimeMarker) {
  complete_setup();
  build_app_or_fail();
  const size_t at_start = count_of(evaluated("main"), kMarker);
  ASSERT_TRUE(backends_.windows->load_page("main"));
  EXPECT_EQ(count_of(evaluated("main"), kMarker), at_start + 1);
  ASSERT_TRUE(backends_.windows->load_page("main"));  // a reload
  EXPECT_EQ(count_of(evaluated("main"), kMarker), at_start + 2);
}

TEST_F(StartupTest, CoreRequestReachesTheRouterAndOtherCommandsDoNotExist) {
  build_app_or_fail();
  auto ping = backends_.windows->invoke("main", "core_request", Json{{"method", "ping"}, {"params", Json::object()}});
  ASSERT_EQ(ping.wait_for(10s), std::future_status::ready);
  auto answer = ping.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(true));
  EXPECT_TRUE(eventually([&] { return log_text().find("core_request start: ping") != std::string::npos; }));

  auto config = backends_.windows->invoke("main", "core_request", Json{{"method", "get_config"}, {"params", nullptr}})
                    .get();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_TRUE(config->contains("sttProvider"));

  auto unknown = backends_.windows->invoke("main", "core_request", Json{{"method", "nope"}, {"params", Json::object()}})
                     .get();
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown method: nope");

  auto other = backends_.windows->invoke("main", "core_requests", Json::object()).get();
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "Command core_requests not found");
}

// The HUD's page speaks to the core as well, but only for what the HUD shows: it cannot confirm an
// agent plan, which only the main window's page does.
TEST_F(StartupTest, OnlyTheMainWindowsPageConfirmsAnAgentPlan) {
  build_app_or_fail();
  const Json confirm{{"method", "confirm_agent_plan"}, {"params", {{"runId", "r-1"}}}};
  auto from_hud = backends_.windows->invoke("hud", "core_request", confirm).get();
  ASSERT_FALSE(from_hud.has_value());
  EXPECT_EQ(from_hud.error(), "The HUD may not call confirm_agent_plan.");
  auto from_main = backends_.windows->invoke("main", "core_request", confirm).get();
  ASSERT_FALSE(from_main.has_value());
  EXPECT_EQ(from_main.error(), "Agent run not found or already handled.");
}

TEST_F(StartupTest, PermittedPluginCommandsAreAnsweredBehindTheCapabilityCheck) {
  build_app_or_fail();
  const auto call = [&](const std::string& label, const std::string& command, Json args) {
    auto answer = backends_.windows->invoke(label, command, std::move(args));
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << command;
    return answer.get();
  };
  struct Case {
    std::string command;
    Json args;
    std::expected<Json, std::string> answer;
  };
  const std::vector<Case> cases = {
      {"plugin:window|start_dragging", {{"label", "main"}}, Json(nullptr)},
      {"plugin:window|scale_factor", {{"label", "main"}}, Json(1.0)},
      {"plugin:event|unlisten", {{"event", "orvix-core-event"}, {"eventId", 1}}, Json(nullptr)},
      {"plugin:dialog|open", {{"options", {{"directory", true}}}}, Json(nullptr)},
      {"plugin:opener|open_url", {{"url", "https://example.com/"}}, Json(nullptr)},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}},
       std::unexpected(std::string("Not allowed to open url file:///etc/passwd"))},
      {"plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "firefox"}},
       std::unexpected(std::string("Not allowed to open url https://example.com/ with firefox"))},
      {"plugin:window|set_size", {{"label", "main"}, {"value", {{"width", 10}, {"height", 10}}}},
       std::unexpected(std::string("Command plugin:window|set_size not allowed by ACL"))},
      {"plugin:dialog|save", Json::object(), std::unexpected(std::string("Command plugin:dialog|save not allowed by ACL"))},
      {"plugin:opener|open_path", {{"path", "/etc"}},
       std::unexpected(std::string("Command plugin:opener|open_path not allowed by ACL"))},
      // Permitted, but this build registers no updater plugin.
      {"plugin:updater|check", Json::object(), std::unexpected(std::string("Command plugin:updater|check not found"))},
  };
  for (const std::string label : {"main", "hud"}) {
    if (!backends_.windows->window(label)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(label + " " + c.command);
      EXPECT_EQ(call(label, c.command, c.args), c.answer);
    }
    auto listened = call(label, "plugin:event|listen", {{"event", "orvix-core-event"}});
    ASSERT_TRUE(listened.has_value()) << listened.error();
    EXPECT_TRUE(listened->is_number_unsigned());
  }
  EXPECT_EQ(backends_.opener->opened_urls().size(), backends_.windows->window("hud") ? 2u : 1u);
}

TEST_F(StartupTest, APageThatIsNotTheAppsOwnContentIsRefusedEvenCoreRequest) {
  build_app_or_fail();
  platform::WindowDefinition remote;
  remote.label = "remote";
  remote.url = "https://example.com/";
  ASSERT_TRUE(backends_.windows->create_window(remote));
  for (const std::string command : {"core_request", "plugin:event|listen", "plugin:window|start_dragging"}) {
    auto answer = backends_.windows->invoke("remote", command, Json{{"method", "ping"}, {"params", Json::object()}}).get();
    ASSERT_FALSE(answer.has_value()) << command;
    EXPECT_EQ(answer.error(), "Command " + command + " not allowed by ACL");
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log_text().find("core_request start"), std::string::npos);
}

TEST_F(StartupTest, CoreRequestArgumentsAreCheckedBeforeTheCommandRuns) {
  build_app_or_fail();
  const auto call = [&](Json args) { return backends_.windows->invoke("main", "core_request", std::move(args)).get(); };
  auto no_method = call(Json{{"params", Json::object()}});
  ASSERT_FALSE(no_method.has_value());
  EXPECT_NE(no_method.error().find("`method`"), std::string::npos);
  auto number = call(Json{{"method", 5}, {"params", Json::object()}});
  ASSERT_FALSE(number.has_value());
  EXPECT_NE(number.error().find("`method`"), std::string::npos);
  auto no_params = call(Json{{"method", "ping"}});
  ASSERT_FALSE(no_params.has_value());
  EXPECT_NE(no_params.error().find("`params`"), std::string::npos);
  // None of them reached the request command.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log_text().find("core_request start"), std::string::npos);
}

// A page host over the app's windows, as start-up runs one without a desktop, and a caller of
// its main window's core_request: `own` holds this host's Origin and the secret's cookie.
struct PageHost {
  std::unique_ptr<platform::WebHost> host;
  std::string secret;
  std::string launch_path;
  std::string own_host;  // address:port
  httplib::Headers own;

  httplib::Result invoke(httplib::Headers headers, const std::string& method) const {
    httplib::Client client(host->address(), host->port());
    Json body{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", method}, {"params", Json::object()}}}};
    return client.Post("/__orvix/invoke", headers, body.dump(), "application/json");
  }
  int status(httplib::Headers headers, const std::string& method) const {
    auto result = invoke(std::move(headers), method);
    return result ? result->status : -1;
  }
};

PageHost start_page_host(std::shared_ptr<platform::HeadlessWindowHost> windows, platform::WebHostOptions options) {
  options.assets = [](std::string_view, bool) -> std::optional<platform::ServedAsset> {
    return platform::ServedAsset{"text/html", "<html><head></head><body></body></html>"};
  };
  auto host = platform::WebHost::start(std::move(windows), std::move(options));
  EXPECT_TRUE(host.has_value()) << (host ? "" : host.error());
  if (!host) return {};
  PageHost page;
  page.host = std::move(*host);
  const std::string url = page.host->window_url("main");
  page.secret = url.substr(url.find("orvix_secret=") + 13);
  const size_t path_at = url.find('/', std::string("http://").size());
  page.launch_path = url.substr(path_at, url.find("/w/") - path_at);
  page.own_host = page.host->address() + ":" + std::to_string(page.host->port());
  page.own = {{"Origin", "http://" + page.own_host}, {"Cookie", page.host->cookie_name() + "=" + page.secret}};
  return page;
}

TEST_F(StartupTest, ThePageHostRefusesForeignCallsBeforeTheCoreSeesThem) {
  platform::Platform app = build_app_or_fail();
  std::vector<std::string> refusals;
  std::mutex refusals_mutex;
  platform::WebHostOptions options;
  options.log = [&](std::string line) {
    std::lock_guard hold(refusals_mutex);
    refusals.push_back(std::move(line));
  };
  const PageHost page = start_page_host(backends_.windows, std::move(options));
  ASSERT_NE(page.host, nullptr);
  const std::string cookie = page.host->cookie_name() + "=" + page.secret;

  EXPECT_EQ(page.status({{"Origin", "http://" + page.own_host}}, "probe_missing_secret"), 403);
  EXPECT_EQ(page.status({{"Origin", "http://evil.example"}, {"Cookie", cookie}}, "probe_foreign_origin"), 403);
  EXPECT_EQ(page.status({{"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Cookie", cookie}},
                        "probe_foreign_host"),
            403);
  EXPECT_EQ(page.status(page.own, "probe_allowed"), 200);
  ASSERT_TRUE(eventually([&] { return log_text().find("core_request start: probe_allowed") != std::string::npos; }));

  const std::string log = log_text();
  EXPECT_EQ(log.find("probe_missing_secret"), std::string::npos);
  EXPECT_EQ(log.find("probe_foreign_origin"), std::string::npos);
  EXPECT_EQ(log.find("probe_foreign_host"), std::string::npos);
  std::lock_guard hold(refusals_mutex);
  const auto refused = [&](const std::string& why) {
    return std::any_of(refusals.begin(), refusals.end(),
                       [&](const std::string& line) { return line.find("refused POST /__orvix/invoke") != std::string::npos &&
                                                              line.ends_with(why); });
  };
  EXPECT_TRUE(refused("missing secret"));
  EXPECT_TRUE(refused("foreign Origin"));
  EXPECT_TRUE(refused("wrong Host header"));
  page.host->stop();
}

// A page of the app that sends the secret, or the launch path, as a method's name is answered as
// for any name the core does not know: it knows what it sent. The log, which goes into
// diagnostics reports, never holds them, in any letter case; a known name is logged as it is.
TEST_F(StartupTest, AMethodNamedAfterTheSecretStaysOutOfTheLog) {
  build_app_or_fail();
  const PageHost page = start_page_host(backends_.windows, {});
  ASSERT_NE(page.host, nullptr);
  const std::string upper = base::ascii_upper(page.secret);
  const std::string launch = page.launch_path.substr(1);
  for (const std::string& method : {page.secret, upper, launch, page.launch_path, "x" + page.secret + "y"}) {
    SCOPED_TRACE(method);
    auto answer = page.invoke(page.own, method);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(Json::parse(answer->body), (Json{{"ok", false}, {"error", "Unknown method: " + method}}));
  }
  EXPECT_EQ(page.status(page.own, "ping"), 200);
  ASSERT_TRUE(eventually([&] { return log_text().find("core_request end: ping ok") != std::string::npos; }));

  const std::string log = log_text();
  EXPECT_EQ(log.find(page.secret), std::string::npos);
  EXPECT_EQ(log.find(upper), std::string::npos);
  EXPECT_EQ(log.find(launch), std::string::npos);
  EXPECT_NE(log.find("core_request start: [secret]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("core_request end: [secret] error after "), std::string::npos) << log;
  EXPECT_NE(log.find("(Unknown method: [secret])"), std::string::npos) << log;
  EXPECT_NE(log.find("core_request end: x[secret]y error after "), std::string::npos) << log;
  EXPECT_NE(log.find("core_request start: ping\n"), std::string::npos) << log;
  page.host->stop();
}

TEST(ContextThreadTest, BuildsOnItsOwnThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  std::thread::id builder_thread;
  auto built = run::build_context_on_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    builder_thread = std::this_thread::get_id();
    ApplicationContext context;
    context.config.identifier = "com.orvix.app";
    return context;
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->identifier(), "com.orvix.app");
  EXPECT_NE(builder_thread, std::this_thread::get_id());
  EXPECT_GE(stack, run::kContextThreadStackSize);
}

TEST(ContextThreadTest, ABuilderThatThrowsIsReportedAsAFailedCreation) {
  auto built = run::build_context_on_thread([]() -> ApplicationContext { throw std::runtime_error("bad version"); });
  ASSERT_FALSE(built.has_value());
  EXPECT_FALSE(built.error().thread_not_started);
  EXPECT_EQ(built.error().message, "bad version");
}

}  // namespace
}  // namespace orvix::app::testing
