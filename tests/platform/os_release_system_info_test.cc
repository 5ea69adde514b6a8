#include "platform/xdg/os_release_system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvix::platform {
namespace {

TEST(OsReleaseVersion, PrettyNameElseNameAndVersion) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# a comment\nNAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"VERSION_ID=\"24.04\"", "24.04"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ there\"\n", "Say \"hi\" \\ there"},
      {"PRETTY_NAME=\"\"\nNAME=Alpine\n", "Alpine"},
      {"  PRETTY_NAME = \"Spaced\"  \r\n", "Spaced"},
      {"ID=debian\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(os_release_version(c.text), c.version) << c.text;
}

TEST(OsReleaseSystemInfo, ReadsTheFirstReadableFileOnce) {
  orvix::testing::TempDir dir;
  const auto file = dir.path() / "os-release";
  orvix::testing::write_text(file, "PRETTY_NAME=\"First\"\n");
  OsReleaseSystemInfo info({dir.path() / "missing", file});
  EXPECT_EQ(info.os_version(), "First");
  orvix::testing::write_text(file, "PRETTY_NAME=\"Second\"\n");
  EXPECT_EQ(info.os_version(), "First");

  OsReleaseSystemInfo none({dir.path() / "missing"}, dir.path() / "no-power-supply");
  EXPECT_EQ(none.os_version(), std::nullopt);
  EXPECT_EQ(none.on_ac_power(), std::nullopt);
}

TEST(OsReleaseSystemInfo, ThisMachineHasOne) {
  OsReleaseSystemInfo info;
  const auto version = info.os_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_FALSE(version->empty());
}

}  // namespace
}  // namespace orvix::platform
