// The tray menu of each snapshot with its exact labels, the menu choices, and the navigation
// table the tray's routes come from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/navigation_entries.h"
#include "app/tray.h"
#include "app/windows_config.h"
#include "platform/headless/headless_platform.h"

namespace orvix::app::tray {
namespace {

using core::controller::TrayStateSnapshot;
using platform::MenuItem;

std::vector<std::string> labels(const platform::Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu) out.push_back(item.kind == MenuItem::Kind::separator ? "---" : item.id + "|" + item.label);
  return out;
}

const std::string kVersion = "app_version|Version v" + compiled_build_settings().version;

TEST(TrayMenuTest, AFreshInstallationShowsTheSetupItem) {
  auto backends = platform::make_headless_backends();
  auto menu = build_menu(backends.platform(), TrayStateSnapshot{std::nullopt, false, false});
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(labels(*menu), (std::vector<std::string>{"toggle_dictation|\u25B6 Toggle Dictation", "---",
                                                     "complete_setup|Complete Setup", "open_route:settings|Settings",
                                                     "---", kVersion, "check_for_updates|Check for Updates", "---",
                                                     "quit|Quit"}));
  for (const MenuItem& item : *menu) EXPECT_TRUE(item.enabled);
}

TEST(TrayMenuTest, EachSnapshotHasItsMenu) {
  auto backends = platform::make_headless_backends();
  const auto app = backends.platform();
  auto active = build_menu(app, TrayStateSnapshot{std::nullopt, true, true});
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(labels(*active), (std::vector<std::string>{"toggle_dictation|\u25A0 Toggle Dictation", "---",
                                                       "open_route:settings|Settings", "---", kVersion,
                                                       "check_for_updates|Check for Updates", "---", "quit|Quit"}));
  auto pending = build_menu(app, TrayStateSnapshot{std::string("1.3.0-beta.1"), true, false});
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(labels(*pending), (std::vector<std::string>{"toggle_dictation|\u25B6 Toggle Dictation", "---",
                                                        "open_route:settings|Settings", "---", kVersion,
                                                        "check_for_updates|Check for Updates",
                                                        "restart_to_apply_update|Restart to Apply Update (v1.3.0-beta.1)",
                                                        "---", "quit|Quit"}));
}

TEST(TrayMenuTest, SyncReplacesTheMenuOfTheIconOnlyWhenThereIsOne) {
  auto backends = platform::make_headless_backends();
  const auto app = backends.platform();
  EXPECT_TRUE(sync_tray_menu(app, TrayStateSnapshot{}).has_value());
  ASSERT_TRUE(setup_tray(app, TrayStateSnapshot{}, "com.orvix.app", std::nullopt).has_value());
  ASSERT_TRUE(sync_tray_menu(app, TrayStateSnapshot{std::nullopt, false, true}).has_value());
  EXPECT_EQ(backends.tray->menu(kTrayIconId)->front().label, "\u25A0 Toggle Dictation");
  EXPECT_EQ(backends.tray->menu_updates(kTrayIconId), 1);
}

TEST(TrayMenuTest, RouteChoicesOpenTheMainWindowLaterAndUnknownKeysDoNothing) {
  auto backends = platform::make_headless_backends();
  for (const auto& config : window_configs()) {
    if (config.create) {
      ASSERT_TRUE(backends.windows->create_window(to_window_definition(config)).has_value());
    }
  }
  const auto app = backends.platform();
  handle_tray_menu_event(app, "open_route:");
  handle_tray_menu_event(app, "open_route:assistant");
  handle_tray_menu_event(app, "app_version");
  handle_tray_menu_event(app, "open_route");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(backends.shell->pending_tasks(), 0u);

  handle_tray_menu_event(app, "open_route:history");
  // Nothing at once: the opening comes from a thread of its own after 120 ms.
  EXPECT_EQ(backends.shell->pending_tasks(), 0u);
  for (int i = 0; i < 500 && backends.shell->pending_tasks() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  backends.shell->run_pending();
  auto main = backends.windows->headless_window("main");
  EXPECT_TRUE(main->visible());
  EXPECT_EQ(main->headless_web_view().evaluated_scripts().back(), "window.location.hash = \"#/history\";");
  EXPECT_EQ(backends.dock->activations(), 1);
}

TEST(TrayMenuTest, QuitEndsTheLoopWithZero) {
  auto backends = platform::make_headless_backends();
  handle_tray_menu_event(backends.platform(), "quit");
  EXPECT_EQ(backends.shell->exit_code(), 0);
  EXPECT_FALSE(backends.shell->restart_requested());
}

TEST(NavigationEntriesTest, TheStoredTableGivesEveryScreenButTheAssistantARoute) {
  auto parsed = parse_nav_entrypoints(embedded_nav_entrypoints_json());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 6u);
  EXPECT_EQ(parsed->back(), (SharedNavEntrypoint{"assistant", "/assistant", false}));
  EXPECT_EQ(shared_nav_entrypoints(), *parsed);
  const auto& routes = tray_route_hash_by_key();
  EXPECT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes.at("settings"), "#/settings");
  EXPECT_FALSE(routes.contains("assistant"));
}

TEST(NavigationEntriesTest, ObjectsSkipOtherKeysAndDefaultTrayVisibleToTrue) {
  auto parsed = parse_nav_entrypoints(
      R"([{"label": "X", "key": "a", "path": "/a", "extra": [1, {"b": null}]},
          {"key": "b", "path": "/b", "trayVisible": false}] )");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<SharedNavEntrypoint>{{"a", "/a", true}, {"b", "/b", false}}));
  EXPECT_EQ(tray_routes(*parsed), (std::unordered_map<std::string, std::string>{{"a", "#/a"}}));
}

TEST(NavigationEntriesTest, AnEntryMayBeAnArrayOfExactlyThreeValues) {
  auto parsed = parse_nav_entrypoints(R"([["a", "/a", false], {"key": "a", "path": "/z"}])");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, (std::vector<SharedNavEntrypoint>{{"a", "/a", false}, {"a", "/z", true}}));
  // A later entry with the same key replaces the earlier route.
  auto routes = tray_routes({{"a", "/a", true}, {"a", "/z", true}});
  EXPECT_EQ(routes.at("a"), "#/z");
  EXPECT_FALSE(parse_nav_entrypoints(R"([["a", "/a"]])").has_value());
  EXPECT_FALSE(parse_nav_entrypoints(R"([["a", "/a", true, 1]])").has_value());
  EXPECT_FALSE(parse_nav_entrypoints(R"([["a", 1, true]])").has_value());
}

TEST(NavigationEntriesTest, RefusalsNameTheirReason) {
  struct Case {
    std::string json;
    std::string says;
  };
  const std::vector<Case> cases = {
      {R"([{"key": "a", "key": "b", "path": "/a"}])", "duplicate field `key`"},
      {R"([{"path": "/a"}])", "missing field `key`"},
      {R"([{"key": "a"}])", "missing field `path`"},
      {R"([{"key": "a", "path": "/a", "trayVisible": "yes"}])", "expected a boolean"},
      {R"({"key": "a"})", "expected a sequence"},
      {R"([{"key": "a", "path": "/a"}] x)", ""},
      {R"([3])", "expected struct SharedNavEntrypoint"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_nav_entrypoints(c.json);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
  }
}

TEST(NavigationEntriesTest, AMalformedTableFallsBackToTheFiveScreensWithOneLine) {
  ::testing::internal::CaptureStderr();
  const auto entries = read_nav_entrypoints(R"([{"key": "a"}])");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "tray menu: failed to parse shared navigation-entrypoints.json: missing field `path` (at byte 13)\n");
  EXPECT_EQ(entries, fallback_nav_entrypoints());
  const auto routes = tray_routes(entries);
  EXPECT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes.at("models"), "#/models");
  EXPECT_EQ(routes.at("diagnostics"), "#/diagnostics");
}

}  // namespace
}  // namespace orvix::app::tray
