#include "core/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace orvix::core::diagnostics {
namespace {

using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
namespace fs = std::filesystem;

TEST(Directories, FollowHomeThenTheUserDatabase) {
  {
    ScopedEnv home("HOME", "/tmp/u");
    EXPECT_EQ(support_dir(), fs::path("/tmp/u/Library/Application Support/Orvix"));
    EXPECT_EQ(app_home_dir(), fs::path("/tmp/u/Library"));
  }
  ScopedEnv empty("HOME", "");
  // With HOME empty the user database decides; this machine's user has a home directory.
  EXPECT_EQ(support_dir(), home_dir() / "Library/Application Support/Orvix");
  EXPECT_NE(home_dir(), fs::path("/"));
}

TEST(Directories, WithoutHomeOrDatabaseEntryTheHomeIsRoot) {
  struct Case {
    const char* env_home;
    const char* database_home;
    const char* home;
  };
  const Case cases[] = {
      {"/tmp/u", "/home/db", "/tmp/u"}, {"", "/home/db", "/home/db"}, {nullptr, "/home/db", "/home/db"},
      {"", "", "/"},                    {"", nullptr, "/"},            {nullptr, nullptr, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(home_dir_from(c.env_home, c.database_home), fs::path(c.home))
        << (c.env_home ? c.env_home : "(unset)") << " / " << (c.database_home ? c.database_home : "(no entry)");
  }
  EXPECT_EQ(home_dir_from("", nullptr) / "Library" / "Application Support" / "Orvix",
            fs::path("/Library/Application Support/Orvix"));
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

TEST(Logger, ALinkPlantedAtTheLogPathTakesNoLines) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const auto logger = DiagnosticsLogger::for_app_identifier("com.orvix.app.dev");
  const fs::path victim = home.path() / "victim.txt";
  orvix::testing::write_text(victim, "the user's own file\n");
  fs::create_symlink(victim, logger.path);
  logger.log("web host: refused GET /x from 127.0.0.1: missing secret");
  EXPECT_EQ(orvix::testing::read_text(victim), "the user's own file\n");

  // A line written while the real file was open, then a link put in its place: the next line is
  // not sent through the link either.
  fs::remove(logger.path);
  logger.log("first");
  fs::rename(logger.path, home.path() / "moved.log");
  fs::create_symlink(victim, logger.path);
  logger.log("second");
  EXPECT_EQ(orvix::testing::read_text(victim), "the user's own file\n");
  const std::string moved = orvix::testing::read_text(home.path() / "moved.log");
  EXPECT_NE(moved.find("] first\n"), std::string::npos);
  EXPECT_EQ(moved.find("second"), std::string::npos);
}

TEST(Logger, CopiesShareOneDescriptor) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const auto logger = DiagnosticsLogger::for_app_identifier("com.orvix.app.dev");
  const auto other = DiagnosticsLogger::for_app_identifier("com.orvix.app.dev");
  EXPECT_EQ(logger.file, other.file) << "one log file per path";
  DiagnosticsLogger copy = logger;
  const auto open_log_descriptors = [&] {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (fs::read_symlink(entry.path(), error) == logger.path) ++count;
    }
    return count;
  };
  for (int i = 0; i < 20; ++i) {
    logger.log("line");
    copy.log("copied line");
    other.log("other line");
  }
  EXPECT_EQ(open_log_descriptors(), 1u);
}

TEST(Logger, TheLogIsRotatedAtItsSizeKeepingOneOlderFile) {
  TempDir dir;
  const fs::path path = dir / "orvix.log";
  const auto logger = DiagnosticsLogger::at(path, false, 1000);
  const std::string message(90, 'x');
  // "[" + 24 characters of time + "] " + the message and its digit + "\n"
  const size_t line = 1 + 24 + 2 + message.size() + 1 + 1;
  for (int i = 0; i < 40; ++i) logger.log(message + std::to_string(i % 10));
  ASSERT_TRUE(fs::exists(path));
  ASSERT_TRUE(fs::exists(dir / "orvix.log.1"));
  EXPECT_FALSE(fs::exists(dir / "orvix.log.2"));
  EXPECT_LE(fs::file_size(path), 1000u);
  EXPECT_LE(fs::file_size(dir / "orvix.log.1"), 1000u);
  EXPECT_GT(fs::file_size(dir / "orvix.log.1"), 1000u - line) << "a file is full before it is rotated";
  // The newest line is in the current file, and no line is split across the two.
  const std::string current = orvix::testing::read_text(path);
  EXPECT_TRUE(current.ends_with(message + "9\n")) << current;
  EXPECT_EQ(current.size() % line, 0u);
  EXPECT_EQ(fs::file_size(dir / "orvix.log.1") % line, 0u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Logger, TheAppsFoldersAreMadePrivateAtStart) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const fs::path support = home.path() / "Library/Application Support/Orvix";
  const fs::path logs = home.path() / "Library/Logs/Orvix";
  fs::create_directories(support);
  fs::create_directories(logs);
  ::chmod(support.c_str(), 0777);
  ::chmod(logs.c_str(), 0755);
  // A folder the app does not own keeps its mode.
  ::chmod((home.path() / "Library/Logs").c_str(), 0755);
  secure_app_dirs();
  const auto mode = [](const fs::path& p) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(support), 0700u);
  EXPECT_EQ(mode(logs), 0700u);
  EXPECT_EQ(mode(home.path() / "Library/Logs"), 0755u);

  ::chmod(logs.c_str(), 0777);
  (void)DiagnosticsLogger::for_app_identifier("com.orvix.app.dev");
  EXPECT_EQ(mode(logs), 0700u) << "the log's builder tightens its folder too";

  // A link standing for the support folder is not followed.
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::remove_all(support);
  fs::create_directory_symlink(elsewhere, support);
  secure_app_dirs();
  EXPECT_EQ(mode(elsewhere), 0755u);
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
