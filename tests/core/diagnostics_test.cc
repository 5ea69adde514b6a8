#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "support/test_support.h"

namespace orvix::core::diagnostics {
namespace {

using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
namespace fs = std::filesystem;

TEST(Directories, FollowHomeAndFallBackToRoot) {
  {
    ScopedEnv home("HOME", "/tmp/u");
    EXPECT_EQ(support_dir(), fs::path("/tmp/u/Library/Application Support/Orvix"));
    EXPECT_EQ(app_home_dir(), fs::path("/tmp/u/Library"));
  }
  ScopedEnv empty("HOME", "");
  // With HOME empty the user database decides; this machine's user has a home directory.
  EXPECT_EQ(support_dir(), home_dir() / "Library/Application Support/Orvix");
  EXPECT_FALSE(home_dir().empty());
}

TEST(Logger, RedactionMatrix) {
  struct Case {
    const char* value;  // nullptr: unset
    bool prod;
    bool other;
  };
  const Case cases[] = {
      {"true", true, true},   {"TRUE", true, true},   {"1", true, true},      {"false", false, false},
      {"FALSE", false, false}, {"0", false, false},   {"True", true, false},  {"yes", true, false},
      {" 1", true, false},    {"", true, false},      {"\xff", true, false},  {nullptr, true, false},
  };
  for (const auto& c : cases) {
    const std::string label = c.value ? c.value : "(unset)";
    EXPECT_EQ(redaction_enabled("com.orvix.app", c.value), c.prod) << label;
    EXPECT_EQ(redaction_enabled("com.orvix.app.dev", c.value), c.other) << label;
    EXPECT_EQ(redaction_enabled("com.orvix.app.preview", c.value), c.other) << label;
  }
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv unset("ORVIX_DIAGNOSTICS_REDACT", "0");
  EXPECT_FALSE(DiagnosticsLogger::for_app_identifier("com.orvix.app").redact);
}

TEST(Logger, WritesPrefixedLinesToAPrivateFile) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv r("ORVIX_DIAGNOSTICS_REDACT", std::nullopt);
  const auto logger = DiagnosticsLogger::for_app_identifier("com.orvix.app");
  EXPECT_EQ(logger.log_path(), (home.path() / "Library/Logs/Orvix/orvix.log").string());
  EXPECT_TRUE(logger.redact);
  logger.log("core start");
  logger.log("two\nlines");
  logger.log_transcript("final transcript", "héllo wörld");
  DiagnosticsLogger plain = logger;
  plain.redact = false;
  plain.log_transcript("insert text", "");
  plain.log_transcript("final transcript", "héllo");

  const std::string text = orvix::testing::read_text(logger.path);
  const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] (.*))");
  std::vector<std::string> messages;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    messages.push_back(std::regex_match(l, m, line) ? m[1].str() : "<unprefixed>" + l);
  }
  const std::vector<std::string> expected = {"core start", "two", "<unprefixed>lines",
                                             "final transcript: [redacted, chars=11]", "insert text: ",
                                             "final transcript: héllo"};
  EXPECT_EQ(messages, expected);
  struct stat info {};
  ::stat(logger.path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ::stat(logger.path.parent_path().c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Logger, DeletedLogDirectoryLosesLinesSilently) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const auto logger = DiagnosticsLogger::for_app_identifier("com.orvix.app.dev");
  fs::remove_all(home.path() / "Library/Logs/Orvix");
  logger.log("lost");
  EXPECT_FALSE(fs::exists(home.path() / "Library/Logs/Orvix"));
}

TEST(PushUniquePath, ComparesByComponents) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  const fs::path ab = dir / "a/b";
  const std::string root = dir.path().string();
  std::vector<fs::path> list = {ab};
  for (const std::string& same : {root + "/a/b/", root + "/a/./b", root + "/a//b", root + "//a/b"}) {
    push_unique_path(list, same);
    EXPECT_EQ(list.size(), 1u) << same;
  }
  push_unique_path(list, dir / "missing");
  EXPECT_EQ(list.size(), 1u);
  fs::create_directories(dir / "A/b");
  push_unique_path(list, dir / "A/b");  // case matters
  push_unique_path(list, dir / "a");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], dir / "A/b");
  EXPECT_TRUE(same_path_components("./x", "./x/"));
  EXPECT_FALSE(same_path_components("./x", "x/.."));
}

}  // namespace
}  // namespace orvix::core::diagnostics
