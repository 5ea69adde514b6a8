#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_tray.h"

namespace orvix::platform {
namespace {

TrayIconOptions tray_options(std::vector<std::string>& chosen) {
  TrayIconOptions options;
  options.id = "orvix-tray";
  options.menu = {MenuItem::text("toggle_dictation", "▶ Toggle Dictation"),
                  MenuItem::separator(), MenuItem::text("quit", "Quit")};
  options.tooltip = "Orvix Dev";
  options.title = "DEV";
  options.icon = Image{1, 1, {0, 0, 0, 255}};
  options.icon_is_template = true;
  options.on_menu_event = [&chosen](const std::string& id) { chosen.push_back(id); };
  return options;
}

TEST(HeadlessTrayTest, KeepsWhatTheIconWasBuiltWith) {
  HeadlessTray tray;
  std::vector<std::string> chosen;
  EXPECT_FALSE(tray.exists("orvix-tray"));
  ASSERT_TRUE(tray.create(tray_options(chosen)).has_value());
  EXPECT_TRUE(tray.exists("orvix-tray"));
  EXPECT_EQ(tray.tooltip("orvix-tray"), "Orvix Dev");
  EXPECT_EQ(tray.title("orvix-tray"), "DEV");
  EXPECT_TRUE(tray.icon_is_template("orvix-tray"));
  ASSERT_TRUE(tray.icon("orvix-tray").has_value());
  auto menu = tray.menu("orvix-tray");
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0].label, "▶ Toggle Dictation");
  EXPECT_EQ((*menu)[1].kind, MenuItem::Kind::separator);
  EXPECT_TRUE((*menu)[2].enabled);

  EXPECT_FALSE(tray.create(tray_options(chosen)).has_value());  // the id is taken
}

TEST(HeadlessTrayTest, SetMenuReplacesTheWholeMenu) {
  HeadlessTray tray;
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray.create(tray_options(chosen)).has_value());
  Menu replacement = {MenuItem::text("toggle_dictation", "■ Toggle Dictation"),
                      MenuItem::check("live", "Live", true)};
  ASSERT_TRUE(tray.set_menu("orvix-tray", replacement).has_value());
  EXPECT_EQ(tray.menu("orvix-tray"), replacement);
  EXPECT_EQ(tray.menu_updates("orvix-tray"), 1);
  EXPECT_FALSE(tray.set_menu("other", replacement).has_value());
}

TEST(HeadlessTrayTest, ChoosingAnItemCallsTheMenuHandlerWithItsId) {
  HeadlessTray tray;
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray.create(tray_options(chosen)).has_value());
  EXPECT_TRUE(tray.choose("orvix-tray", "quit"));
  EXPECT_TRUE(tray.choose("orvix-tray", "open_route:"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "open_route:"}));
  EXPECT_FALSE(tray.choose("other", "quit"));
  EXPECT_FALSE(tray.click("orvix-tray"));  // no click handler
}

TEST(HeadlessTrayTest, FailuresChangeNothing) {
  HeadlessTray tray;
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray.create(tray_options(chosen)).has_value());
  tray.set_failure("tray unavailable");
  auto result = tray.set_menu("orvix-tray", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "tray unavailable");
  EXPECT_EQ(tray.menu("orvix-tray")->size(), 3u);
  EXPECT_FALSE(tray.set_icon_as_template("orvix-tray", false).has_value());
  EXPECT_TRUE(tray.icon_is_template("orvix-tray"));
}

}  // namespace
}  // namespace orvix::platform
