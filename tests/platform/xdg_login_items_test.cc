// Launch at login through an XDG autostart entry in a private configuration folder.
#include "platform/xdg/xdg_login_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvix::platform {
namespace {

using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using BoolResult = std::expected<bool, std::string>;
using TextResult = std::expected<std::string, std::string>;

XdgAutostartEntry entry(std::filesystem::path executable = "/opt/Orvix.app/Contents/MacOS/orvix") {
  return XdgAutostartEntry{"com.orvix.app", "Orvix", std::move(executable), {}};
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(XdgLoginItemsTest, TheEntryLivesInTheConfigFolderOfXdgConfigHomeOrHome) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(xdg_autostart_path("com.orvix.app"), home.path() / ".config" / "autostart" / "com.orvix.app.desktop");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(xdg_autostart_path("com.orvix.app"), std::filesystem::path("/elsewhere/config/autostart/com.orvix.app.desktop"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
    EXPECT_EQ(xdg_config_home(), home.path() / ".config");
  }
}

TEST(XdgLoginItemsTest, EnablingWritesAPrivateEntryAndDisablingRemovesIt) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  XdgLoginItems items(entry());
  EXPECT_EQ(items.is_enabled(), BoolResult(false));

  ASSERT_TRUE(items.set_enabled(true).has_value());
  EXPECT_EQ(items.is_enabled(), BoolResult(true));
  const auto path = items.entry_path();
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(orvix::testing::read_text(path),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvix\n"
            "Exec=/opt/Orvix.app/Contents/MacOS/orvix\nTerminal=false\nNoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(items.set_enabled(false).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(items.is_enabled(), BoolResult(false));
  EXPECT_TRUE(items.set_enabled(false).has_value());  // already off
}

TEST(XdgLoginItemsTest, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  XdgLoginItems items(entry());
  const auto path = items.entry_path();
  std::filesystem::create_directories(path.parent_path());
  for (const char* text : {"[Desktop Entry]\nExec=orvix\nHidden=true\n",
                           "[Desktop Entry]\nExec=orvix\nX-GNOME-Autostart-enabled = false\n"}) {
    orvix::testing::write_text(path, text);
    EXPECT_EQ(items.is_enabled(), BoolResult(false)) << text;
  }
  // The same keys in another group do not count.
  orvix::testing::write_text(path, "[Desktop Entry]\nExec=orvix\n[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(items.is_enabled(), BoolResult(true));
}

// A restore point keeps the entry as it is (its bytes and mode, a link as a link, or none), and
// puts exactly that back over whatever the change left.
TEST(XdgLoginItemsTest, ARestorePointPutsBackTheEntryAsItWas) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  XdgLoginItems items(entry());
  const auto path = items.entry_path();
  const auto elsewhere = home.path() / "my-orvix.desktop";
  orvix::testing::write_text(elsewhere, "[Desktop Entry]\nExec=orvix --mine\n");
  struct Case {
    const char* name;
    std::function<void()> make;  // what the user had
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"an edited file",
       [&] {
         orvix::testing::write_text(path, "[Desktop Entry]\nExec=orvix --mine\nHidden=true\n");
         std::filesystem::permissions(path, std::filesystem::perms(0640));
       },
       [&] {
         EXPECT_EQ(orvix::testing::read_text(path), "[Desktop Entry]\nExec=orvix --mine\nHidden=true\n");
         EXPECT_EQ(mode_of(path), 0640u);
       }},
      {"a link to the user's own entry", [&] { std::filesystem::create_symlink(elsewhere, path); },
       [&] {
         ASSERT_TRUE(std::filesystem::is_symlink(path));
         EXPECT_EQ(std::filesystem::read_symlink(path), elsewhere);
         EXPECT_EQ(orvix::testing::read_text(elsewhere), "[Desktop Entry]\nExec=orvix --mine\n");
       }},
      {"no entry", [] {}, [&] { EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))); }},
  };
  for (const Case& c : cases) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (enabled ? ", then enabled" : ", then disabled"));
      std::filesystem::remove_all(path.parent_path());
      std::filesystem::create_directories(path.parent_path());
      c.make();
      auto restore = items.restore_point();
      ASSERT_TRUE(restore.has_value()) << restore.error();
      ASSERT_TRUE(items.set_enabled(enabled).has_value());
      ASSERT_TRUE((*restore)().has_value());
      c.check();
    }
  }
}

TEST(XdgLoginItemsTest, ExecArgumentsAreQuotedAndEscapedForTheEntry) {
  EXPECT_EQ(exec_argument("/usr/bin/orvix"), TextResult("/usr/bin/orvix"));
  EXPECT_EQ(exec_argument("/home/a b/orvix"), TextResult("\"/home/a b/orvix\""));
  // Inside quotes a backslash escapes ", `, $ and \; the file format then doubles each backslash.
  EXPECT_EQ(exec_argument("/x/$HOME\"`\\"),
            TextResult("\"/x/\\\\$HOME\\\\\"\\\\`\\\\\\\\\""));
  EXPECT_EQ(exec_argument("100%"), TextResult("100%%"));
  EXPECT_EQ(exec_argument(""), TextResult("\"\""));
  EXPECT_FALSE(exec_argument("a\nb").has_value());
}

TEST(XdgLoginItemsTest, RefusesEntriesItCannotWriteSafely) {
  EXPECT_FALSE(xdg_autostart_entry_text(entry("relative/orvix")).has_value());
  XdgAutostartEntry bad_id = entry();
  bad_id.app_id = "../evil";
  EXPECT_FALSE(xdg_autostart_entry_text(bad_id).has_value());
  XdgAutostartEntry bad_name = entry();
  bad_name.name = "Orvix\nExec=/bin/evil";
  EXPECT_FALSE(xdg_autostart_entry_text(bad_name).has_value());
  XdgAutostartEntry with_args = entry("/opt/my app/orvix");
  with_args.args = {"--minimized", "two words"};
  auto text = xdg_autostart_entry_text(with_args);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Exec=\"/opt/my app/orvix\" --minimized \"two words\"\n"), std::string::npos);
}

}  // namespace
}  // namespace orvix::platform
