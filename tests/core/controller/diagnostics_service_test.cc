// The request-file service: keywords, the trust rules for the request file, and whole requests
// answered in "diagnostics.json" by a running service thread.
#include "core/controller/diagnostics_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "diagnostics_fixture.h"

namespace orvix::core::controller::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;

size_t longest_line(const std::string& text) {
  size_t longest = 0;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
  }
  return longest;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST(ParseDiagnosticsRequest, FindsKeywordsAnywhereInAnyCase) {
  struct Case {
    std::string text;
    DiagnosticsRequest expected;
  };
  const auto request = [](std::string text, bool start, bool stop, bool self, bool stt, bool openclaw,
                          std::string mode = "active") {
    return DiagnosticsRequest{std::move(text), start, stop, self, stt, openclaw, std::move(mode)};
  };
  const std::vector<Case> cases = {
      {"", request("", false, false, false, false, false)},
      {"SELF-CHECK", request("self-check", false, false, true, false, false)},
      {"self-checkstt-check\n", request("self-checkstt-check\n", false, false, true, true, false)},
      {"dictation-stop dictation-start", request("dictation-stop dictation-start", true, false, false, false, false)},
      {"Dictation-Stop", request("dictation-stop", false, true, false, false, false)},
      {"openclaw-apply whisper QWEN", request("openclaw-apply whisper qwen", false, false, false, false, true, "qwen")},
      {"openclaw-apply whisper", request("openclaw-apply whisper", false, false, false, false, true, "whisper")},
      {"openclaw-apply", request("openclaw-apply", false, false, false, false, true, "active")},
      {"qwen stt-check", request("qwen stt-check", false, false, false, true, false, "active")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_diagnostics_request(c.text), c.expected) << c.text;
}

TEST(DiagnosticsServiceEnabled, DevAndPreviewBuildsOrWhenTurnedOn) {
  EXPECT_TRUE(diagnostics_service_enabled("dev", nullptr));
  EXPECT_TRUE(diagnostics_service_enabled("preview", nullptr));
  EXPECT_FALSE(diagnostics_service_enabled("prod", nullptr));
  EXPECT_FALSE(diagnostics_service_enabled("prod", "0"));
  EXPECT_FALSE(diagnostics_service_enabled("prod", "true"));
  EXPECT_FALSE(diagnostics_service_enabled("prod", " 1"));
  EXPECT_TRUE(diagnostics_service_enabled("prod", "1"));
}

// --- The request file ---

class RequestFileTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / kDiagnosticsRequestFile; }
  void write(const std::string& text, mode_t mode) {
    orvix::testing::write_text(path(), text);
    ASSERT_EQ(::chmod(path().c_str(), mode), 0);
  }
  orvix::testing::TempDir dir_;
};

TEST_F(RequestFileTest, APrivateFileIsReadAndRemoved) {
  write("self-check", 0600);
  auto taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRequest);
  EXPECT_EQ(taken.text, "self-check");
  EXPECT_FALSE(fs::exists(path()));
  // Read-only for others is fine too.
  write("stt-check", 0644);
  EXPECT_EQ(take_request_file(path()).text, "stt-check");
}

TEST_F(RequestFileTest, NothingThereIsNoRequest) {
  EXPECT_EQ(take_request_file(path()).kind, TakenRequestFile::Kind::kNone);
}

TEST_F(RequestFileTest, FilesOthersCouldHaveWrittenAreRemovedUnread) {
  struct Case {
    mode_t mode;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{{0666, "writable by group or others (mode 0666)"},
                                         {0620, "writable by group or others (mode 0620)"},
                                         {0602, "writable by group or others (mode 0602)"}}) {
    write("dictation-start", c.mode);
    auto taken = take_request_file(path());
    EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRefused) << c.mode;
    EXPECT_EQ(taken.refusal, c.refusal);
    EXPECT_EQ(taken.text, "");
    EXPECT_FALSE(fs::exists(path()));
  }
}

// A request is a few words: a larger file is removed without being read into memory.
TEST_F(RequestFileTest, AFileLargerThanTheLimitIsRemovedUnread) {
  write(std::string(kDiagnosticsRequestMaxBytes, 'a'), 0600);
  auto taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRequest);
  EXPECT_EQ(taken.text.size(), kDiagnosticsRequestMaxBytes);

  write("self-check " + std::string(kDiagnosticsRequestMaxBytes, 'a'), 0600);
  taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRefused);
  EXPECT_EQ(taken.refusal, "larger than 65536 bytes (65547 bytes)");
  EXPECT_EQ(taken.text, "");
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(RequestFileTest, LinksAndFoldersAreRefused) {
  orvix::testing::write_text(dir_.path() / "elsewhere", "self-check");
  ASSERT_EQ(::chmod((dir_.path() / "elsewhere").c_str(), 0600), 0);
  fs::create_symlink(dir_.path() / "elsewhere", path());
  auto taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRefused);
  EXPECT_EQ(taken.refusal, "not a regular file");
  EXPECT_FALSE(fs::is_symlink(path()));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere"));

  fs::create_directory(path());
  taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRefused);
  EXPECT_EQ(taken.refusal, "not a regular file");
}

TEST_F(RequestFileTest, UnreadableOrInvalidTextCountsAsAnEmptyRequest) {
  write("self-check \xff\xfe", 0600);
  auto taken = take_request_file(path());
  EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRequest);
  EXPECT_EQ(taken.text, "");
  if (::geteuid() != 0) {  // root reads whatever the mode says
    write("self-check", 0200);
    taken = take_request_file(path());
    EXPECT_EQ(taken.kind, TakenRequestFile::Kind::kRequest);
    EXPECT_EQ(taken.text, "");
    EXPECT_FALSE(fs::exists(path()));
  }
}

// --- The running service ---

class DiagnosticsServiceTest : public DiagnosticsFixture {
 protected:
  ~DiagnosticsServiceTest() override { stop_service(); }

  void build_dev_controller(const std::string& identifier = "com.orvix.app.dev") {
    set_identifier(identifier);
    state_.controller = build_shared();
  }

  bool start_service() {
    auto thread = spawn_diagnostics_service(state_.controller, DiagnosticsServiceOptions{20ms, stop_});
    if (!thread) return false;
    thread_ = std::move(*thread);
    return true;
  }
  void stop_service() {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }

  fs::path request_path() const { return diagnostics::support_dir() / kDiagnosticsRequestFile; }
  fs::path response_path() const { return diagnostics::support_dir() / "diagnostics.json"; }

  void drop_request(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(diagnostics::support_dir());
    const fs::path staged = diagnostics::support_dir() / "staged.request";
    orvix::testing::write_text(staged, text);
    ASSERT_EQ(::chmod(staged.c_str(), mode), 0);
    fs::rename(staged, request_path());
  }

  // The response, once the service has written it and logged so.
  std::optional<Json> await_response(std::chrono::milliseconds limit = 120s) {
    if (!eventually([&] { return log_text().find("diagnostics response written") != std::string::npos; }, limit)) {
      return std::nullopt;
    }
    auto parsed = base::parse_ordered_json_strict(orvix::testing::read_text(response_path()));
    if (!parsed) return std::nullopt;
    return Json::parse(parsed->dump());
  }

  ScopedEnv service_env_{kDiagnosticsServiceEnv, std::nullopt};
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

TEST_F(DiagnosticsServiceTest, ADevBuildAnswersSelfCheckAndSttCheckWithTheRealWhisperCli) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = home_.path() / "scripted.bin";
  orvix::testing::make_scripted_model(model, "hello there", "0.5");
  install_bundle_diagnostics();
  set_identifier("com.orvix.app.dev");
  build_with_whisper(orvix::testing::real_whisper_cli(), model);
  ASSERT_TRUE(start_service());

  drop_request("Self-Check stt-check\n");
  auto response = await_response();
  ASSERT_TRUE(response.has_value()) << log_text();
  EXPECT_FALSE(fs::exists(request_path()));
  EXPECT_NE(log_text().find("diagnostics request: self-check stt-check\\n"), std::string::npos) << log_text();

  const Json& self_check = (*response)["selfCheck"];
  EXPECT_TRUE(self_check["engineAvailable"].get<bool>());
  EXPECT_TRUE(self_check["microphoneReady"].get<bool>());
  EXPECT_TRUE(self_check["injectionOk"].get<bool>());
  const Json& stt = (*response)["sttCheck"];
  EXPECT_EQ(stt["notes"], Json::array({"Whisper (Local) STT check"}));
  ASSERT_EQ(stt["results"].size(), 2u);
  EXPECT_EQ(stt["results"][0]["id"], "en_hello");
  EXPECT_EQ(stt["results"][0]["normalizedTranscript"], "hellothere");
  EXPECT_TRUE(stt["results"][0]["ok"].get<bool>());
  EXPECT_EQ(stt["results"][1]["id"], "ko_dae-han-min-guk");
  EXPECT_EQ(stt["results"][1]["normalizedTranscript"], "hellothere");
  EXPECT_FALSE(stt["results"][1]["ok"].get<bool>());
  EXPECT_FALSE(stt["passed"].get<bool>());
  EXPECT_FALSE(response->contains("action"));
  EXPECT_FALSE(response->contains("openclawIntegration"));

  struct stat info {};
  ASSERT_EQ(::stat(response_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(DiagnosticsServiceTest, ARequestOthersCouldWriteIsIgnoredWithOneLogLine) {
  build_dev_controller();
  ASSERT_TRUE(start_service());
  drop_request("dictation-start self-check", 0666);
  ASSERT_TRUE(eventually([&] { return log_text().find("diagnostics request ignored") != std::string::npos; }, 20s));
  EXPECT_NE(log_text().find("diagnostics request ignored: writable by group or others (mode 0666)"), std::string::npos);
  EXPECT_FALSE(fs::exists(request_path()));

  // A private request after it is served as usual; the ignored one started nothing.
  drop_request("");
  ASSERT_TRUE(await_response(20s).has_value());
  const std::string log = log_text();
  EXPECT_EQ(log.find("diagnostics request: dictation-start"), std::string::npos);
  EXPECT_NE(log.find("diagnostics request: \n"), std::string::npos);
  EXPECT_EQ(log.find("state: listening"), std::string::npos);
}

TEST_F(DiagnosticsServiceTest, AFolderInThePlaceOfTheRequestIsLoggedOnce) {
  build_dev_controller();
  fs::create_directories(request_path());
  DiagnosticsServiceMemo memo;
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(poll_diagnostics_request(state_.controller, memo));
  size_t count = 0;
  const std::string log = log_text();
  for (size_t at = log.find("diagnostics request ignored: not a regular file"); at != std::string::npos;
       at = log.find("diagnostics request ignored", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(fs::exists(response_path()));
}

TEST_F(DiagnosticsServiceTest, ALargeRequestIsRefusedOnceAndALongOneIsLoggedCut) {
  build_dev_controller();
  DiagnosticsServiceMemo memo;
  drop_request("self-check " + std::string(1 << 20, 'x'));
  EXPECT_TRUE(poll_diagnostics_request(state_.controller, memo));
  EXPECT_FALSE(fs::exists(request_path()));
  EXPECT_FALSE(poll_diagnostics_request(state_.controller, memo));
  EXPECT_EQ(count_of(log_text(), "diagnostics request ignored: larger than 65536 bytes (1048587 bytes)\n"), 1u);
  EXPECT_EQ(count_of(log_text(), "diagnostics request:"), 0u);
  EXPECT_FALSE(fs::exists(response_path()));
  EXPECT_LT(longest_line(log_text()), 400u);

  // Within the limit it is served, and its logged text is cut as other outside text is.
  drop_request(std::string(60000, 'y'));
  ASSERT_TRUE(poll_diagnostics_request(state_.controller, memo));
  const std::string log = log_text();
  EXPECT_NE(log.find("diagnostics request: " + std::string(284, 'y') + "\u2026(60000 bytes)\n"), std::string::npos)
      << log.substr(0, 1000);
  EXPECT_LT(longest_line(log), 400u);
  EXPECT_TRUE(fs::exists(response_path()));
}

TEST_F(DiagnosticsServiceTest, ANormalBuildStartsNoServiceUnlessTurnedOn) {
  build_dev_controller("com.orvix.app");
  EXPECT_FALSE(start_service());
  EXPECT_NE(log_text().find("diagnostics requests: off in this build (ORVIX_DIAGNOSTICS_SERVICE=1 turns them on)"),
            std::string::npos);
  // A request dropped now is left alone.
  drop_request("dictation-start");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(request_path()));

  ScopedEnv on(kDiagnosticsServiceEnv, "1");
  ASSERT_TRUE(start_service());
  ASSERT_TRUE(await_response(20s).has_value());
}

TEST_F(DiagnosticsServiceTest, TheResponseHidesTranscriptsWhenTheLogRedacts) {
  build_dev_controller();
  DiagnosticsServiceMemo memo;
  const auto record_final = [&] {
    auto guard = state_.controller->lock();
    ASSERT_TRUE(guard.has_value());
    CoreController& c = **guard;
    ASSERT_TRUE(diagnostics::update_recorder(*c.recorder, [&](auto& r) { r.record_final("secret words", c.logger); }));
  };
  record_final();
  drop_request("nothing in particular");
  ASSERT_TRUE(poll_diagnostics_request(state_.controller, memo));
  EXPECT_EQ(Json::parse(orvix::testing::read_text(response_path()))["lastFinal"], "secret words");

  (**state_.controller->lock()).logger.redact = true;
  drop_request("nothing in particular");
  ASSERT_TRUE(poll_diagnostics_request(state_.controller, memo));
  const std::string text = orvix::testing::read_text(response_path());
  EXPECT_EQ(Json::parse(text)["lastFinal"], "[redacted, chars=12]");
  EXPECT_EQ(text.find("secret words"), std::string::npos);
}

// What the speech-to-text check heard follows the same switch; the expected phrases are the app's
// own and stay.
TEST_F(DiagnosticsServiceTest, TheSttCheckHidesWhatItHeardWhenTheLogRedacts) {
  set_identifier("com.orvix.app.dev");
  install_bundle_diagnostics();
  build_with_stand_in();
  ScopedEnv heard("WHISPER_STANDIN_TRANSCRIPT", "secret words");
  DiagnosticsServiceMemo memo;
  const auto check = [&](bool redact) {
    (**state_.controller->lock()).logger.redact = redact;
    drop_request("stt-check");
    EXPECT_TRUE(poll_diagnostics_request(state_.controller, memo));
    return orvix::testing::read_text(response_path());
  };
  const Json plain = Json::parse(check(false))["sttCheck"]["results"];
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0]["transcript"], "secret words");
  EXPECT_EQ(plain[0]["normalizedTranscript"], "secretwords");

  const std::string text = check(true);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  const Json redacted = Json::parse(text)["sttCheck"]["results"];
  ASSERT_EQ(redacted.size(), 2u);
  for (const Json& result : redacted) {
    EXPECT_EQ(result["transcript"], "[redacted, chars=12]");
    EXPECT_EQ(result["normalizedTranscript"], "[redacted, chars=11]");
  }
  EXPECT_EQ(redacted[0]["expected"], "hello");
  EXPECT_EQ(redacted[0]["normalizedExpected"], "hello");
}

TEST_F(DiagnosticsServiceTest, DictationAndGatewayKeywordsAddTheirParts) {
  build_dev_controller();
  DiagnosticsServiceMemo memo;
  drop_request("dictation-stop openclaw-apply WHISPER");
  ASSERT_TRUE(poll_diagnostics_request(state_.controller, memo));
  const std::string text = orvix::testing::read_text(response_path());
  const Json response = Json::parse(text);
  EXPECT_EQ(response["action"], Json({{"state", "idle"}, {"type", "dictation-stop"}}));
  EXPECT_EQ(response["openclawIntegration"],
            Json({{"engineMode", "whisper"}, {"error", "OpenClaw CLI was not found on PATH."}, {"ok", false}}));
  EXPECT_NE(text.find("\"openclawIntegration\": {\n    \"engineMode\": \"whisper\",\n    \"error\""), std::string::npos);
  const std::string log = log_text();
  const size_t request_line = log.find("diagnostics request: dictation-stop openclaw-apply whisper");
  const size_t start_line = log.find("diagnostics openclaw apply start engine=whisper");
  const size_t error_line = log.find("diagnostics openclaw apply error: OpenClaw CLI was not found on PATH.");
  const size_t written_line = log.find("diagnostics response written");
  ASSERT_NE(request_line, std::string::npos);
  EXPECT_LT(request_line, start_line);
  EXPECT_LT(start_line, error_line);
  EXPECT_LT(error_line, written_line);
  EXPECT_NE(written_line, std::string::npos);
}

TEST_F(DiagnosticsServiceTest, APoisonedControllerConsumesTheRequestAndAnswersNothing) {
  build_dev_controller();
  orvix::core::testing::poison(*state_.controller);
  DiagnosticsServiceMemo memo;
  drop_request("self-check");
  EXPECT_TRUE(poll_diagnostics_request(state_.controller, memo));
  EXPECT_FALSE(fs::exists(request_path()));
  EXPECT_FALSE(fs::exists(response_path()));
}

}  // namespace
}  // namespace orvix::core::controller::testing
