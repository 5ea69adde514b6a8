#include "core/integrations/openclaw_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace orvix::core::integrations {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

struct ExtractCase {
  const char* name;
  const char* output;
  std::optional<const char*> expected;  // compact JSON text
};

class ExtractJsonTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractJsonTest, FindsTheDocumentThatRunsToTheEnd) {
  const ExtractCase& c = GetParam();
  const auto found = extract_json_document(c.output);
  if (!c.expected) {
    EXPECT_FALSE(found.has_value()) << found->dump();
  } else {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->dump(), *c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ExtractJsonTest,
    ::testing::Values(
        ExtractCase{"whole", " {\"ok\":true}\n", "{\"ok\":true}"},
        ExtractCase{"banner_then_json", "OpenClaw 2.1 ready\n{\"a\":[1,2]}\n", "{\"a\":[1,2]}"},
        ExtractCase{"json_then_trailer", "{\"a\":1}\nDone.\n", std::nullopt},
        ExtractCase{"json_then_trailer_then_json", "{\"a\":1}\nnext\n{\"b\":2}", "{\"b\":2}"},
        ExtractCase{"tag_then_json", "[gateway] {\"hash\":\"h1\"}", "{\"hash\":\"h1\"}"},
        ExtractCase{"array", "warn: old\n[1,\"x\"]", "[1,\"x\"]"},
        ExtractCase{"empty", "", std::nullopt},
        ExtractCase{"plain", "no json here", std::nullopt},
        ExtractCase{"invalid_utf8_banner", "\xff\xfe banner\n{\"k\":\"v\"}", "{\"k\":\"v\"}"},
        // Brackets and quotes inside strings do not count towards the document's shape.
        ExtractCase{"brackets_in_strings", "[warn] \"x\n{\"a\":\"}]{[\",\"b\":[\"[\"]}",
                    "{\"a\":\"}]{[\",\"b\":[\"[\"]}"},
        ExtractCase{"escaped_quotes", "log: {\"q\":\"say \\\"}\\\" \\\\\"}", "{\"q\":\"say \\\"}\\\" \\\\\"}"},
        ExtractCase{"unbalanced_tail", "{\"a\":1}]", std::nullopt},
        ExtractCase{"nested_after_banner", "v2 [beta]\n[[1],{\"x\":[2]}]\n", "[[1],{\"x\":[2]}]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Output made only of opening brackets once took minutes to search: each one was tried as the
// start of a document that runs to the end. Now it is a single walk.
TEST(ExtractJsonFloodTest, ManyOpeningBracketsAreNoDocument) {
  const std::string brackets(300000, '[');
  EXPECT_FALSE(extract_json_document(brackets).has_value());
  EXPECT_FALSE(extract_json_document(brackets + "1").has_value());
  EXPECT_EQ(extract_json_document(std::string(300000, '{') + "}"), base::Json::object());
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const auto found = extract_json_document("banner [ " + nested);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->is_array());
}

TEST(CommandErrorMessageTest, PrefersStandardErrorThenStandardOutput) {
  EXPECT_EQ(command_error_message("OpenClaw repair failed.", "out line", "  gateway down \n"),
            "OpenClaw repair failed. gateway down");
  EXPECT_EQ(command_error_message("OpenClaw repair failed.", "\n only stdout \n", " \t\n"),
            "OpenClaw repair failed. only stdout");
  EXPECT_EQ(command_error_message("OpenClaw repair failed.", "", ""), "OpenClaw repair failed.");
  EXPECT_EQ(command_error_message("M.", "", "\xff"), "M. \xEF\xBF\xBD");
}

TEST(EnsureObjectTest, ReplacesWhatIsNotAnObject) {
  base::Json root = {{"tools", "x"}, {"keep", {{"a", 1}}}};
  ensure_object(root, "tools")["media"] = 1;
  EXPECT_EQ(root["tools"], (base::Json{{"media", 1}}));
  ensure_object(root, "keep");
  EXPECT_EQ(root["keep"], (base::Json{{"a", 1}}));
  ensure_object(root, "new");
  EXPECT_EQ(root["new"], base::Json::object());
}

TEST(OpenClawConfigPathTest, LivesInTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(openclaw_config_path(), fs::path("/home/someone/.openclaw/openclaw.json"));
}

// Puts the stand-in on PATH as "openclaw" and logs its runs.
class OpenClawStandInTest : public ::testing::Test {
 protected:
  OpenClawStandInTest()
      : bin_(dir_.path() / "bin"),
        path_env_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"),
        log_env_("OPENCLAW_STANDIN_LOG", (dir_.path() / "runs.log").string()) {
    fs::create_directories(bin_);
    fs::create_symlink(testing::fixtures_dir() / "bin" / "openclaw-standin", bin_ / "openclaw");
  }
  std::string runs() const {
    std::error_code error;
    return fs::exists(dir_.path() / "runs.log", error) ? testing::read_text(dir_.path() / "runs.log") : "";
  }

  TempDir dir_;
  fs::path bin_;
  ScopedEnv path_env_;
  ScopedEnv log_env_;
};

TEST_F(OpenClawStandInTest, ReadsTheAnswerAfterABanner) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "Gateway 3.0\n{\"status\":\"ok\"}\n");
  const auto answer = try_openclaw_json({"gateway", "status", "--json"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_EQ(runs(), "gateway\tstatus\t--json\n");
}

TEST_F(OpenClawStandInTest, AFailingExitStatusGivesNothingEvenWithJson) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "{\"status\":\"ok\"}");
  ScopedEnv code("OPENCLAW_STANDIN_EXIT", "1");
  EXPECT_FALSE(try_openclaw_json({"gateway", "status"}).has_value());
}

TEST_F(OpenClawStandInTest, AHungGatewayIsStoppedAtTheTimeLimit) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "{}");
  ScopedEnv sleep("OPENCLAW_STANDIN_SLEEP", "30");
  EXPECT_FALSE(try_openclaw_json({"gateway", "status"}, std::chrono::milliseconds(300)).has_value());
}

// Beyond the limit the output is not read: no answer, and a failure text that says why instead
// of quoting it.
TEST_F(OpenClawStandInTest, OutputBeyondTheLimitIsNoAnswer) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "banner line\n");
  ScopedEnv repeat("OPENCLAW_STANDIN_REPEAT", std::to_string(kOpenClawOutputLimit / 12 + 1));
  EXPECT_FALSE(try_openclaw_json({"gateway", "status", "--json"}).has_value());
  auto ran = run_openclaw_command({"gateway", "restart"}, std::chrono::seconds(60));
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(output_too_large(*ran));
  EXPECT_EQ(ran->stdout_text.size(), kOpenClawOutputLimit + 1);
  EXPECT_EQ(command_failure_text("OpenClaw restart failed.", *ran, std::chrono::seconds(60)),
            "OpenClaw restart failed. Its output was larger than 1 MiB.");
}

TEST_F(OpenClawStandInTest, AnArgumentIsPassedAsItIsWithoutAShell) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "[]");
  ASSERT_TRUE(try_openclaw_json({"config", "set", "a;b $(x) `y`"}).has_value());
  EXPECT_EQ(runs(), "config\tset\ta;b $(x) `y`\n");
}

// A login shell sets its own search path (root's profile replaces PATH), so the probe is shown on
// programs of the system's own folders.
TEST(CommandAvailableTest, AsksALoginShell) {
  EXPECT_TRUE(command_available("sh"));
  EXPECT_FALSE(command_available("openclaw-missing-xyz"));
  // The name is an argument of the probe, not shell text.
  EXPECT_FALSE(command_available("openclaw; true"));
}

TEST_F(OpenClawStandInTest, SnapshotFromTheGatewayKeepsOnlyATextHash) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "{\"config\":{\"a\":1},\"hash\":42}");
  const auto snapshot = load_openclaw_config_snapshot(true, dir_.path() / "missing.json");
  EXPECT_EQ(snapshot.source, OpenClawConfigSource::Gateway);
  EXPECT_EQ(snapshot.config, (base::Json{{"a", 1}}));
  EXPECT_FALSE(snapshot.hash.has_value());
  EXPECT_EQ(runs(), "gateway\tcall\tconfig.get\t--json\n");
}

TEST_F(OpenClawStandInTest, SnapshotFromTheGatewayWithAHashAndANullConfig) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "{\"config\":null,\"hash\":\"abc\"}");
  const auto snapshot = load_openclaw_config_snapshot(true, dir_.path() / "missing.json");
  EXPECT_EQ(snapshot.source, OpenClawConfigSource::Gateway);
  ASSERT_TRUE(snapshot.config.has_value());
  EXPECT_TRUE(snapshot.config->is_null());
  EXPECT_EQ(snapshot.hash, "abc");
}

TEST_F(OpenClawStandInTest, AnAnswerWithoutConfigFallsThroughToTheFile) {
  ScopedEnv out("OPENCLAW_STANDIN_STDOUT", "{\"hash\":\"abc\"}");
  testing::write_text(dir_.path() / "openclaw.json", "{\"b\":2}");
  const auto snapshot = load_openclaw_config_snapshot(true, dir_.path() / "openclaw.json");
  EXPECT_EQ(snapshot.source, OpenClawConfigSource::File);
  EXPECT_EQ(snapshot.config, (base::Json{{"b", 2}}));
  EXPECT_FALSE(snapshot.hash.has_value());
}

TEST(ConfigSnapshotFileTest, FileCases) {
  TempDir dir;
  testing::write_text(dir / "broken.json", "{\"b\":");
  const auto broken = load_openclaw_config_snapshot(false, dir / "broken.json");
  EXPECT_EQ(broken.source, OpenClawConfigSource::File);
  EXPECT_FALSE(broken.config.has_value());

  const auto none = load_openclaw_config_snapshot(false, dir / "missing.json");
  EXPECT_EQ(none.source, OpenClawConfigSource::None);
  EXPECT_FALSE(none.config.has_value());
  EXPECT_EQ(config_source_text(none.source), "none");

  // A folder at the path is not a configuration file.
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(load_openclaw_config_snapshot(false, dir / "folder.json").source, OpenClawConfigSource::None);
}

}  // namespace
}  // namespace orvix::core::integrations
