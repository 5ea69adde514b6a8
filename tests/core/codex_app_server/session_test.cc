// One app-server session against the stand-in program: the start and its two messages, request
// numbering and answer matching, the forms of an answer, lines the reader skips or stops at, the
// child going away, deadlines that chatter does not move, the turn wait and the end of a session.
#include "core/codex_app_server/session.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/codex_app_server/standin_fixture.h"

namespace orvix::core::codex_app_server::protocol {
namespace {

using base::Json;
using orvix::testing::ScopedEnv;
using testing::CodexStandinFixture;
using testing::short_limits;
using namespace std::chrono_literals;
using Reply = std::expected<Json, std::string>;

class SessionTest : public CodexStandinFixture {
 protected:
  std::unique_ptr<Session> start(Limits limits = short_limits()) {
    auto session = Session::start(limits);
    EXPECT_TRUE(session.has_value()) << session.error();
    return session ? std::move(*session) : nullptr;
  }
  static Session::Clock::time_point in(std::chrono::milliseconds wait) { return Session::Clock::now() + wait; }
};

constexpr const char* kTimedOut = "Codex timed out waiting for account/read.";
constexpr const char* kDisconnected = "Codex App Server disconnected unexpectedly.";

TEST_F(SessionTest, StartsWithInitializeAndInitializedAndNumbersEveryRequest) {
  script_method("model/list", Json::array({Json::array()}));  // never answered
  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->next_id(), 2u);
  EXPECT_TRUE(session->request("account/read", Json::object()).has_value());
  EXPECT_EQ(session->request("model/list", Json{{"limit", 1}}).error(), "Codex timed out waiting for model/list.");
  // The request that timed out used up its number.
  EXPECT_EQ(session->next_id(), 4u);
  EXPECT_TRUE(session->request("account/read", Json::object()).has_value());
  EXPECT_EQ(session->next_id(), 5u);

  ASSERT_TRUE(wait_for_received(5));
  const auto lines = received_lines();
  EXPECT_EQ(lines[0],
            R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":false,)"
            R"("optOutNotificationMethods":["account/rateLimits/updated","hook/completed","hook/started",)"
            R"("item/agentMessage/delta","item/completed","item/started","mcpServer/startupStatus/updated",)"
            R"("remoteControl/status/changed","thread/settings/updated","thread/started","thread/status/changed",)"
            R"("thread/tokenUsage/updated","turn/started"]},"clientInfo":{"name":"orvix","version":"1.2.31"}}})");
  EXPECT_EQ(lines[1], R"({"method":"initialized"})");
  EXPECT_EQ(lines[2], R"({"id":2,"method":"account/read","params":{}})");
  EXPECT_EQ(lines[3], R"({"id":3,"method":"model/list","params":{"limit":1}})");
  EXPECT_EQ(lines[4], R"({"id":4,"method":"account/read","params":{}})");

  const Json started = record().front();
  EXPECT_EQ(started["event"], "start");
  EXPECT_EQ(started["argv"], (Json{testing::codex_standin().string(), "app-server", "--stdio"}));
  EXPECT_EQ(started["codexHome"], codex_home_dir().string());
}

TEST_F(SessionTest, AnAnswerNeedsItsNumberAsANonNegativeInteger) {
  // The first request after the start is number 2.
  for (const std::string line : {R"({"id":"2","result":{}})", R"({"id":2.0,"result":{}})", R"({"id":-2,"result":{}})",
                                 R"({"id":null,"result":{}})", R"({"result":{}})", R"([{"id":2,"result":{}}])"}) {
    SCOPED_TRACE(line);
    script_method("account/read", Json::array({Json::array({{{"raw", line}}})}));
    auto session = start();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->request("account/read", Json::object()).error(), kTimedOut);
  }
}

TEST_F(SessionTest, OtherMessagesAndBadLinesBeforeTheAnswerAreDropped) {
  script_method("account/read",
                Json::array({Json::array({{{"send", {{"method", "thread/status/changed"}, {"params", Json::object()}}}},
                                          {{"send", {{"id", 1}, {"result", "a late answer to initialize"}}}},
                                          {{"raw", ""}},
                                          {{"raw", "not json"}},
                                          {{"raw", R"({"id": 2)"}},
                                          {{"raw", R"({"id":2,"result":"with trailing text"} x)"}},
                                          {{"raw", "   "}},
                                          {{"raw", R"({"id":2,"result":"the answer"})"}}})}));
  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->request("account/read", Json::object()), Reply(Json("the answer")));
}

struct AnswerCase {
  const char* name;
  Json answer;  // sent with "id" set to the request's number
  Reply expected;
};

TEST_F(SessionTest, TheFormOfAnAnswerDecidesItsOutcome) {
  const std::vector<AnswerCase> cases = {
      {"result", {{"result", {{"account", nullptr}}}}, Json{{"account", nullptr}}},
      {"null result", {{"result", nullptr}}, Json(nullptr)},
      {"array result", {{"result", {1, 2}}}, Json{1, 2}},
      {"error with result", {{"error", {{"message", "boom"}}}, {"result", {}}},
       std::unexpected(std::string("Codex account/read failed: boom"))},
      {"error without message", {{"error", {{"code", -32000}}}},
       std::unexpected(std::string("Codex account/read failed: Unknown protocol error"))},
      {"error message not text", {{"error", {{"message", 7}}}},
       std::unexpected(std::string("Codex account/read failed: Unknown protocol error"))},
      {"error of null", {{"error", nullptr}}, std::unexpected(std::string("Codex account/read failed: Unknown protocol error"))},
      {"neither", {{"jsonrpc", "2.0"}}, std::unexpected(std::string("Codex account/read returned no result."))},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json answer = c.answer;
    answer["id"] = "$id";
    script_method("account/read", Json::array({Json::array({{{"send", answer}}})}));
    auto session = start();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->request("account/read", Json::object()), c.expected);
  }
}

TEST_F(SessionTest, BytesThatAreNotUtf8EndTheReaderAfterWhatCameBefore) {
  script_method("account/read", Json::array({Json::array({{{"send", {{"method", "before"}}}},
                                                          {{"rawHex", "7b226964223a322c22726573756c74223a22ff227d0a"}},
                                                          {{"send", {{"id", "$id"}, {"result", "after"}}}}})}));
  auto session = start(testing::endless_limits());
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->send(Json{{"id", 2}, {"method", "account/read"}, {"params", Json::object()}}).has_value());
  // What was queued is still taken; then the end is reported, well before the deadline.
  EXPECT_EQ(session->receive(in(60s), "account/read"), Reply(Json{{"method", "before"}}));
  EXPECT_EQ(session->receive(in(60s), "account/read"), Reply(std::unexpected(std::string(kDisconnected))));
  EXPECT_EQ(session->request("account/read", Json::object()).error(), kDisconnected);
}

TEST_F(SessionTest, TheChildExitingDuringARequestIsADisconnection) {
  script_method("account/read", Json::array({Json::array({{{"exit", 3}}})}));
  // A limit far longer than the test may take: only the disconnection can end the wait.
  auto session = start(testing::endless_limits());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->request("account/read", Json::object()).error(), kDisconnected);
  // Its input is gone too, once the system has closed all of the child's files; a write says so.
  std::expected<void, std::string> sent;
  const auto give_up = Session::Clock::now() + 30s;
  while ((sent = session->send(Json{{"method", "initialized"}})) && Session::Clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "Codex App Server write failed: Broken pipe (os error 32)");
}

TEST_F(SessionTest, ChatterDoesNotMoveTheDeadlines) {
  scenario(Json{{"onConnect", Json::array({Json{{"chatter", 0.01}}})},
                {"methods", {{"account/read", Json::array({Json::array()})}}}});
  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->request("account/read", Json::object()).error(), kTimedOut);
  EXPECT_EQ(session->wait_for_turn("thr_1", "turn_1").error(), "Codex timed out waiting for turn/completed.");
  // A deadline that has passed fails at once, with the label.
  EXPECT_EQ(session->receive(Session::Clock::now(), "the moon").error(), "Codex timed out waiting for the moon.");
}

Json completion(const std::string& thread, const std::string& turn, const Json& turn_members) {
  Json t = turn_members;
  t["id"] = turn;
  return Json{{"method", "turn/completed"}, {"params", {{"threadId", thread}, {"turn", t}}}};
}

struct TurnCase {
  const char* name;
  std::vector<Json> messages;  // written by the stand-in, in order
  Reply expected;
};

TEST_F(SessionTest, TheTurnWaitTakesOnlyTheCompletionOfItsThreadAndTurn) {
  const Json done = completion("thr", "turn", {{"status", "completed"}, {"items", Json::array()}});
  const std::vector<TurnCase> cases = {
      {"completed after others",
       {completion("other", "turn", {{"status", "completed"}}), completion("thr", "other", {{"status", "completed"}}),
        Json{{"method", "turn/started"}, {"params", {{"threadId", "thr"}, {"turn", {{"id", "turn"}}}}}},
        Json{{"id", 9}, {"result", {}}}, done},
       done["params"]},
      {"no status", {completion("thr", "turn", Json::object())},
       std::unexpected(std::string("Codex transcript cleanup failed: failed"))},
      {"status without error", {completion("thr", "turn", {{"status", "interrupted"}})},
       std::unexpected(std::string("Codex transcript cleanup failed: interrupted"))},
      {"status with error",
       {completion("thr", "turn", {{"status", "failed"}, {"error", {{"message", "model overloaded"}}}})},
       std::unexpected(std::string("Codex transcript cleanup failed: model overloaded"))},
      {"ids as numbers", {Json{{"method", "turn/completed"}, {"params", {{"threadId", 1}, {"turn", {{"id", 2}}}}}}},
       std::unexpected(std::string("Codex timed out waiting for turn/completed."))},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json actions = Json::array();
    for (const Json& message : c.messages) actions.push_back(Json{{"send", message}});
    script_method("emit", Json::array({actions}));
    auto session = start();
    ASSERT_TRUE(session);
    // A request the stand-in answers only with the scripted messages.
    ASSERT_TRUE(session->send(Json{{"id", 50}, {"method", "emit"}, {"params", Json::object()}}).has_value());
    EXPECT_EQ(session->wait_for_turn("thr", "turn"), c.expected);
  }
}

TEST_F(SessionTest, StartFailuresSayWhatFailed) {
  {
    SCOPED_TRACE("a program that does not exist");
    ScopedEnv binary("ORVIX_CODEX_BINARY", (home_.path() / "missing" / "codex").string());
    EXPECT_EQ(Session::start(short_limits()).error(),
              "Codex App Server failed to start: No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("a state folder that cannot be made");
    orvix::testing::write_text(home_.path() / "a-file", "x");
    ScopedEnv codex_home("ORVIX_CODEX_HOME", (home_.path() / "a-file" / "codex").string());
    EXPECT_EQ(Session::start(short_limits()).error(),
              "Failed to prepare Orvix's Codex storage: Not a directory (os error 20)");
    EXPECT_EQ(starts(), 0u);
  }
  {
    SCOPED_TRACE("a program that exits at once");
    scenario(Json{{"startExit", 1}});
    EXPECT_EQ(Session::start(testing::endless_limits()).error(), kDisconnected);
  }
  {
    SCOPED_TRACE("an initialize that fails");
    script_method("initialize", Json::array({Json::array({{{"error", {{"message", "not ready"}}}}})}));
    EXPECT_EQ(Session::start(short_limits()).error(), "Codex initialize failed: not ready");
  }
}

TEST_F(SessionTest, TheStateFolderIsTheUsersAloneWhateverTheUmask) {
  const mode_t old_mask = ::umask(0);
  auto session = start();
  ::umask(old_mask);
  ASSERT_TRUE(session);
  struct stat info {};
  ASSERT_EQ(::stat(codex_home_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(SessionTest, ATextThatIsNotUtf8IsNeverWritten) {
  auto session = start();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->request("account/read", Json{{"note", "\xff"}}).error(),
            "Codex App Server write failed: invalid UTF-8 in a string");
}

TEST_F(SessionTest, DroppingTheSessionKillsAndReapsTheChild) {
  script_method("account/read", Json::array({Json::array({{{"hang", true}}})}));
  auto session = start();
  ASSERT_TRUE(session);
  const pid_t pid = session->pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  session.reset();
  // Reaped, not a zombie: the id names no process any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace orvix::core::codex_app_server::protocol
