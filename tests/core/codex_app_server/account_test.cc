// The account operations of the shared client against the stand-in: the status texts, the
// version fallback, sign-in and sign-out with what each keeps or drops, and the model choice.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/codex_app_server.h"
#include "core/codex_app_server/account.h"
#include "core/codex_app_server/standin_fixture.h"

namespace orvix::core::codex_app_server {
namespace {

using protocol::SelectedModel;
using base::Json;
using orvix::testing::ScopedEnv;
using testing::CodexStandinFixture;
using testing::short_limits;

// The shared client with its lock reachable, so that a test can poison it.
class PoisonableAppServer : public CodexAppServer {
 public:
  using CodexAppServer::CodexAppServer;
  void poison() {
    try {
      auto guard = session_.lock_ignoring_poison();
      throw std::runtime_error("failed inside the lock");
    } catch (const std::runtime_error&) {
    }
  }
};

class CodexAccountTest : public CodexStandinFixture {
 protected:
  Json status() { return to_json_value(server_.status()); }
  size_t count_of(const std::string& method) const {
    size_t count = 0;
    for (const std::string& m : methods()) count += m == method ? 1 : 0;
    return count;
  }

  PoisonableAppServer server_{short_limits()};
};

const Json kPlusAccount = {{"type", "chatgpt"}, {"planType", "plus"}, {"email", "user@example.test"}};

TEST_F(CodexAccountTest, WithNoProgramAnywhereTheStatusSaysSo) {
  ScopedEnv binary("ORVIX_CODEX_BINARY", (home_.path() / "missing").string());
  EXPECT_EQ(status(), (Json{{"cliAvailable", false}, {"connected", false}, {"statusText", "Codex CLI not found in PATH."}}));
}

TEST_F(CodexAccountTest, AProgramThatOnlyAnswersVersionGivesItsVersionAndTheStartFailure) {
  scenario(Json{{"startExit", 1}, {"version", "codex-cli 1.4.0"}});
  EXPECT_EQ(status(), (Json{{"cliAvailable", true},
                            {"connected", false},
                            {"cliVersion", "1.4.0"},
                            {"statusText", "Codex App Server disconnected unexpectedly."}}));
  // A version query that fails counts as no program at all.
  scenario(Json{{"startExit", 1}, {"versionExit", 2}});
  EXPECT_EQ(status(), (Json{{"cliAvailable", false}, {"connected", false}, {"statusText", "Codex CLI not found in PATH."}}));
  scenario(Json{{"startExit", 1}, {"version", "   "}});
  EXPECT_EQ(status()["cliVersion"], "");
}

struct StatusCase {
  const char* name;
  Json scenario;
  Json expected;
};

TEST_F(CodexAccountTest, TheStatusTextNamesProviderPlanAndModel) {
  const Json failing_models = {{"model/list", Json::array({Json::array({Json{{"error", {{"message", "no"}}}}})})}};
  const std::vector<StatusCase> cases = {
      {"chatgpt plus with GPT-5",
       {{"account", kPlusAccount}},
       {{"authProvider", "ChatGPT"},
        {"cliAvailable", true},
        {"connected", true},
        {"statusText", "Connected to ChatGPT (PLUS) \u00b7 GPT-5"}}},
      {"api key, model list failing",
       {{"account", {{"type", "apiKey"}}}, {"methods", failing_models}},
       {{"authProvider", "API key"}, {"cliAvailable", true}, {"connected", true}, {"statusText", "Connected to API key"}}},
      {"no type",
       {{"account", {{"planType", "pro"}}}, {"models", Json::array({Json{{"id", "m1"}}})}},
       {{"authProvider", "Codex"}, {"cliAvailable", true}, {"connected", true}, {"statusText", "Connected to Codex (PRO) \u00b7 m1"}}},
      {"another type, a plan that is not text",
       {{"account", {{"type", "enterprise"}, {"planType", 3}}}, {"methods", failing_models}},
       {{"authProvider", "enterprise"}, {"cliAvailable", true}, {"connected", true}, {"statusText", "Connected to enterprise"}}},
      {"plan with non-ASCII letters",
       {{"account", {{"type", "chatgpt"}, {"planType", "team-ä"}}}, {"methods", failing_models}},
       {{"authProvider", "ChatGPT"}, {"cliAvailable", true}, {"connected", true}, {"statusText", "Connected to ChatGPT (TEAM-ä)"}}},
      {"signed out",
       {{"account", nullptr}},
       {{"cliAvailable", true}, {"connected", false}, {"statusText", "Not connected. Sign in with ChatGPT to use Codex."}}},
      {"account missing",
       {{"methods", {{"account/read", Json::array({Json::array({Json{{"result", Json::object()}}})})}}}},
       {{"cliAvailable", true}, {"connected", false}, {"statusText", "Not connected. Sign in with ChatGPT to use Codex."}}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.scenario);
    PoisonableAppServer fresh(short_limits());
    EXPECT_EQ(to_json_value(fresh.status()), c.expected);
  }
}

TEST_F(CodexAccountTest, AFailedAccountReadDropsTheSessionAndFallsBack) {
  scenario(Json{{"methods", {{"account/read", Json::array({Json::array({Json{{"error", {{"message", "expired"}}}}})})}}}});
  EXPECT_EQ(status(), (Json{{"cliAvailable", true},
                            {"connected", false},
                            {"cliVersion", "1.4.0"},
                            {"statusText", "Codex account/read failed: expired"}}));
  // The next status starts a child of its own, which reads the scenario afresh.
  scenario(Json::object());
  EXPECT_EQ(status()["connected"], true);
  EXPECT_EQ(starts(), 2u);
}

TEST_F(CodexAccountTest, TheSessionAndItsModelAreKeptBetweenCalls) {
  EXPECT_EQ(status()["statusText"], "Connected to ChatGPT (PLUS) \u00b7 GPT-5");
  EXPECT_EQ(status()["statusText"], "Connected to ChatGPT (PLUS) \u00b7 GPT-5");
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(count_of("model/list"), 1u);
  EXPECT_EQ(last_request("model/list")["params"], (Json{{"includeHidden", false}, {"limit", 100}}));
}

TEST_F(CodexAccountTest, SignInWhileConnectedOnlyAsksForTheStatus) {
  auto signed_in = server_.start_login();
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
  EXPECT_TRUE(signed_in->connected);
  EXPECT_EQ(signed_in->auth_url, std::nullopt);
  EXPECT_EQ(methods(), (std::vector<std::string>{"initialize", "initialized", "account/read", "model/list"}));
}

TEST_F(CodexAccountTest, SignInStartsTheBrowserLoginAndKeepsTheSession) {
  scenario(Json{{"account", nullptr}, {"authUrl", "https://auth.example.test/login?x=1"}});
  auto started = server_.start_login();
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(to_json_value(*started), (Json{{"authUrl", "https://auth.example.test/login?x=1"},
                                          {"cliAvailable", true},
                                          {"connected", false},
                                          {"statusText", "Sign-in started. Complete ChatGPT login in the browser."}}));
  EXPECT_EQ(last_request("account/login/start")["params"], (Json{{"type", "chatgpt"}}));
  EXPECT_EQ(status()["connected"], false);
  EXPECT_EQ(starts(), 1u);
}

TEST_F(CodexAccountTest, ASignInWithoutAnAddressFailsAndTheNextCallStartsAfresh) {
  scenario(Json{{"account", nullptr},
                {"methods", {{"account/login/start", Json::array({Json::array({Json{{"result", {{"authUrl", 42}}}}})})}}}});
  EXPECT_EQ(server_.start_login().error(), "Codex App Server did not return a ChatGPT sign-in URL.");
  EXPECT_EQ(starts(), 1u);
  (void)server_.status();
  EXPECT_EQ(starts(), 2u);
}

TEST_F(CodexAccountTest, SignOutForgetsTheModelAndReturnsTheStatusAfterIt) {
  // The stand-in keeps its account, so the status after the sign-out still has one.
  EXPECT_EQ(status()["connected"], true);
  auto signed_out = server_.logout();
  ASSERT_TRUE(signed_out.has_value()) << signed_out.error();
  EXPECT_EQ(signed_out->status_text, "Connected to ChatGPT (PLUS) \u00b7 GPT-5");
  EXPECT_EQ(count_of("model/list"), 2u);
  EXPECT_EQ(last_request("account/logout")["params"], Json::object());
  EXPECT_EQ(starts(), 1u);
}

TEST_F(CodexAccountTest, AFailedSignOutDropsTheSession) {
  script_method("account/logout", Json::array({Json::array({Json{{"error", {{"message", "offline"}}}}})}));
  EXPECT_EQ(server_.logout().error(), "Codex account/logout failed: offline");
  (void)server_.status();
  EXPECT_EQ(starts(), 2u);
}

TEST_F(CodexAccountTest, APoisonedLockIsReportedAndTouchesNoSession) {
  server_.poison();
  EXPECT_EQ(status(), (Json{{"cliAvailable", true},
                            {"connected", false},
                            {"cliVersion", "1.4.0"},
                            {"statusText", "Codex App Server lock poisoned."}}));
  EXPECT_EQ(server_.start_login().error(), "Codex App Server lock poisoned.");
  EXPECT_EQ(server_.logout().error(), "Codex App Server lock poisoned.");
  EXPECT_EQ(server_.correct_transcript("hello", text::TextCleaner{}).error(), "Codex App Server lock poisoned.");
  EXPECT_EQ(starts(), 0u);
}

TEST_F(CodexAccountTest, AStartFailureLeavesTheHolderEmpty) {
  ScopedEnv binary("ORVIX_CODEX_BINARY", (home_.path() / "missing").string());
  const std::string not_started = "Codex App Server failed to start: No such file or directory (os error 2)";
  EXPECT_EQ(server_.start_login().error(), not_started);
  EXPECT_EQ(server_.logout().error(), not_started);
}

// --- The model choice ---

struct ModelCase {
  const char* name;
  Json data;
  std::expected<SelectedModel, std::string> expected;
};

TEST(CodexModelChoiceTest, TheModelIsChosenByNameThenDefaultThenOrder) {
  const Json text_image = {"text", "image"};
  const std::vector<ModelCase> cases = {
      {"preferred name in capitals beats the default",
       Json::array({Json{{"id", "gpt-5"}, {"isDefault", true}, {"displayName", "GPT-5"}},
                    Json{{"id", "GPT-5.6-LUNA"}, {"inputModalities", text_image}, {"displayName", "Luna"}}}),
       SelectedModel{"GPT-5.6-LUNA", "Luna"}},
      {"preferred name in model",
       Json::array({Json{{"id", "x"}}, Json{{"id", "luna-alias"}, {"model", "gpt-5.6-luna"}}}),
       SelectedModel{"gpt-5.6-luna", "gpt-5.6-luna"}},
      {"a preferred name that cannot read text is skipped",
       Json::array({Json{{"id", "first"}}, Json{{"id", "gpt-5.6-luna"}, {"inputModalities", {"audio"}}}}),
       SelectedModel{"first", "first"}},
      {"an empty modality list is skipped even as the default",
       Json::array({Json{{"id", "mute"}, {"isDefault", true}, {"inputModalities", Json::array()}},
                    Json{{"id", "second"}, {"inputModalities", "text"}}, Json{{"id", "third"}, {"isDefault", true}}}),
       SelectedModel{"third", "third"}},
      {"no modalities reads text; the first one wins without a default",
       Json::array({Json{{"id", "a"}, {"isDefault", "yes"}}, Json{{"id", "b"}}}), SelectedModel{"a", "a"}},
      {"a longer name is not the preferred one",
       Json::array({Json{{"id", "a"}}, Json{{"id", "gpt-5.6-luna-x"}}}), SelectedModel{"a", "a"}},
      {"model wins over id", Json::array({Json{{"id", "id-1"}, {"model", "model-1"}, {"displayName", "One"}}}),
       SelectedModel{"model-1", "One"}},
      {"a model member that is not text", Json::array({Json{{"id", "id-1"}, {"model", 5}}}),
       std::unexpected(std::string("Codex returned a model without an identifier."))},
      {"no identifier at all", Json::array({Json{{"displayName", "Nameless"}}}),
       std::unexpected(std::string("Codex returned a model without an identifier."))},
      {"entries that are not objects", Json::array({7}),
       std::unexpected(std::string("Codex returned a model without an identifier."))},
      {"nothing reads text", Json::array({Json{{"id", "a"}, {"inputModalities", {"image"}}}}),
       std::unexpected(std::string("No text-capable Codex model is available for this account."))},
      {"an empty catalog", Json::array(),
       std::unexpected(std::string("No text-capable Codex model is available for this account."))},
      {"data not a list", Json::object(), std::unexpected(std::string("Codex returned an invalid model catalog."))},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protocol::choose_model(Json{{"data", c.data}}), c.expected);
  }
  EXPECT_EQ(protocol::choose_model(Json::object()).error(), "Codex returned an invalid model catalog.");
}

TEST(CodexVersionWordTest, TheLastWordOfTheOutputIsTheVersion) {
  EXPECT_EQ(version_word("codex-cli 1.4.0\n"), "1.4.0");
  EXPECT_EQ(version_word("  codex\u3000cli\u00a02.0.1-beta  \n\n"), "2.0.1-beta");
  EXPECT_EQ(version_word("one"), "one");
  EXPECT_EQ(version_word(" \n\t"), "");
  EXPECT_EQ(version_word("codex \xff"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace orvix::core::codex_app_server
