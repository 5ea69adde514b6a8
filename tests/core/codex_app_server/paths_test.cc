// Where the assistant's program is looked for, in order, and where its state folder is.
#include "core/codex_app_server/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvix::core::codex_app_server {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

class CodexPathsTest : public ::testing::Test {
 protected:
  CodexPathsTest()
      : home_env_("HOME", (dir_.path() / "home").string()),
        path_env_("PATH", (dir_.path() / "path1").string() + ":" + (dir_.path() / "path2").string()),
        binary_env_("ORVIX_CODEX_BINARY", std::nullopt),
        codex_home_env_("ORVIX_CODEX_HOME", std::nullopt),
        shell_env_("SHELL", shell().string()) {
    fs::create_directories(dir_.path() / "path1");
    fs::create_directories(dir_.path() / "path2");
    login_shell_prints("", 0);
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path shell() const { return dir_.path() / "fake-shell"; }
  fs::path program(const fs::path& folder) const {
    orvix::testing::write_text(folder / "codex", "#!/bin/sh\n");
    fs::permissions(folder / "codex", fs::perms::owner_all);
    return folder / "codex";
  }
  // The fake login shell answers "-lc" "command -v codex" with `output` and `status`, and
  // anything else with status 9.
  void login_shell_prints(const std::string& output, int status) const {
    orvix::testing::write_text(shell(), "#!/bin/sh\n[ \"$1\" = -lc ] && [ \"$2\" = \"command -v codex\" ] || exit 9\n"
                                        "printf '" + output + "'\nexit " + std::to_string(status) + "\n");
    fs::permissions(shell(), fs::perms::owner_all);
  }
  static bool system_copy_present() { return fs::exists("/usr/local/bin/codex"); }

  TempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv path_env_;
  ScopedEnv binary_env_;
  ScopedEnv codex_home_env_;
  ScopedEnv shell_env_;
};

TEST_F(CodexPathsTest, TheOverrideIsTakenAsItIsAndAnEmptyOneIsUnset) {
  {
    ScopedEnv binary("ORVIX_CODEX_BINARY", "relative/not-there");
    EXPECT_EQ(codex_binary(), "relative/not-there");
  }
  const fs::path on_path = program(dir_.path() / "path2");
  ScopedEnv binary("ORVIX_CODEX_BINARY", "");
  EXPECT_EQ(codex_binary(), on_path.string());
}

TEST_F(CodexPathsTest, PathFoldersComeFirstAndOnlyRegularFilesCount) {
  fs::create_directories(dir_.path() / "path1" / "codex");  // a folder of that name
  program(home() / ".local" / "bin");
  const fs::path second = program(dir_.path() / "path2");
  EXPECT_EQ(codex_binary(), second.string());
  fs::remove(dir_.path() / "path1" / "codex");
  const fs::path first = program(dir_.path() / "path1");
  EXPECT_EQ(codex_binary(), first.string());
}

TEST_F(CodexPathsTest, TheUsersOwnInstallFoldersFollowInTheirOrder) {
  const fs::path cargo = program(home() / ".cargo" / "bin");
  EXPECT_EQ(codex_binary(), cargo.string());
  const fs::path bun = program(home() / ".bun" / "bin");
  EXPECT_EQ(codex_binary(), bun.string());
  const fs::path local = program(home() / ".local" / "bin");
  EXPECT_EQ(codex_binary(), local.string());
}

TEST_F(CodexPathsTest, TheLoginShellIsAskedLastAndItsFirstPathMustBeAFile) {
  if (system_copy_present()) GTEST_SKIP() << "/usr/local/bin/codex exists on this machine";
  const fs::path elsewhere = program(dir_.path() / "elsewhere");
  login_shell_prints("Welcome back\\n\\n   " + elsewhere.string() + "\\r\\n/second/codex\\n", 0);
  EXPECT_EQ(codex_binary(), elsewhere.string());

  login_shell_prints("/not/there/codex\\n" + elsewhere.string() + "\\n", 0);
  EXPECT_EQ(codex_binary(), "codex");
  login_shell_prints(elsewhere.string() + "\\n", 1);
  EXPECT_EQ(codex_binary(), "codex");
  login_shell_prints("", 0);
  EXPECT_EQ(codex_binary(), "codex");
}

TEST_F(CodexPathsTest, ALoginShellThatHangsIsGivenUpOn) {
  if (system_copy_present()) GTEST_SKIP() << "/usr/local/bin/codex exists on this machine";
  orvix::testing::write_text(shell(), "#!/bin/sh\nexec sleep 600\n");
  EXPECT_EQ(codex_binary(), "codex");
}

TEST_F(CodexPathsTest, TheStateFolderIsInTheApplicationDataUnlessOverridden) {
  const fs::path standard = home() / "Library" / "Application Support" / "Orvix" / "codex";
  EXPECT_EQ(codex_home(), standard);
  {
    ScopedEnv empty("ORVIX_CODEX_HOME", "");
    EXPECT_EQ(codex_home(), standard);
  }
  ScopedEnv chosen("ORVIX_CODEX_HOME", "relative/state");
  EXPECT_EQ(codex_home(), fs::path("relative/state"));
  EXPECT_FALSE(fs::exists(standard));  // looking it up creates nothing
}

}  // namespace
}  // namespace orvix::core::codex_app_server
