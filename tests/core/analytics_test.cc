#include "core/analytics.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "app/app_context.h"
#include "core/analytics/mixpanel_client.h"
#include "support/recording_analytics_server.h"
#include "support/test_support.h"

namespace orvix::core::analytics {
namespace {

// A build without a project token has analytics off by choice: sending is no failure and says
// nothing, not on every start-up ("App Launched") nor on any later event.
TEST(MixpanelAnalyticsSink, WithoutATokenEverySendIsSilent) {
  for (const char* token : {"", "   "}) {
    MixpanelAnalyticsSink sink{std::string(token)};
    EXPECT_FALSE(sink.enabled());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    sink.track("device-1", "App Launched", PropertyMap{{"source", "startup"}});
    sink.track("device-1", "Dictation Started", std::nullopt);
    sink.alias("device-1", "user-1");
    sink.identify_user_profile("device-1", PropertyMap{{"$os", "linux"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "token '" << token << "'";
  }
}

TEST(MixpanelAnalyticsSink, IdentityIsKeptWhileDisabled) {
  MixpanelAnalyticsSink sink{""};
  sink.set_device_id("device-1");
  sink.set_os("linux");
  EXPECT_EQ(sink.device_id(), std::optional<std::string>("device-1"));
  EXPECT_EQ(sink.os(), std::optional<std::string>("linux"));
  MixpanelAnalyticsSink enabled{"project-token"};
  EXPECT_TRUE(enabled.enabled());
}

using orvix::testing::RecordingAnalyticsServer;

std::set<std::string> keys_of(const base::Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Sends through a sink pointed at the server; the sink's end waits for its sends.
template <typename Body>
void with_sink(const RecordingAnalyticsServer& server, const std::string& token, Body body) {
  auto sink = std::make_unique<MixpanelAnalyticsSink>(token, MixpanelClientConfig{server.base_url()});
  body(*sink);
  sink.reset();
}

TEST(PropertyFilters, EventAndProfileKeysFollowTheirWordListsAndTheFiveDollarKeys) {
  struct Case {
    const char* key;
    bool event_safe;
    bool profile_safe;
  };
  for (const Case& c : {Case{"", true, true}, Case{"Prompt_Length", false, false}, Case{"launch_context", false, false},
                        Case{"$email", false, true}, Case{"$name", false, true}, Case{"$browser", true, false},
                        Case{"$OS", true, false}, Case{"$os", true, true}, Case{"transcript_chars", false, false},
                        Case{"model_name", false, true}, Case{"API_KEY_ID", false, false}, Case{"decision", true, true},
                        Case{"Clipboard", false, false}}) {
    EXPECT_EQ(is_safe_property_key(c.key), c.event_safe) << c.key;
    EXPECT_EQ(is_safe_user_property_key(c.key), c.profile_safe) << c.key;
  }
}

TEST(PropertyFilters, TextsAreCutByCharactersAndArraysAndObjectsDropWithoutUsingTheCap) {
  EXPECT_EQ(truncate_for_analytics("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(truncate_for_analytics("abc", 3), "abc");
  PropertyMap properties;
  for (int i = 0; i < 60; ++i) properties["n" + std::to_string(i)] = i;
  for (int i = 0; i < 5; ++i) properties["a" + std::to_string(i)] = base::Json::array({1, 2});
  properties["o"] = base::Json::object();
  const PropertyMap kept = sanitize_analytics_properties(properties, is_safe_property_key);
  EXPECT_EQ(kept.size(), kPropertyCap);
  for (const auto& [key, value] : kept) EXPECT_TRUE(value.is_number()) << key;

  const std::string long_text(300, 'x');
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\u00e9";
  const PropertyMap texts = sanitize_analytics_properties(
      PropertyMap{{"long", long_text}, {"exact", std::string(256, 'y')}, {"accented", accented}, {"none", nullptr}},
      is_safe_property_key);
  EXPECT_EQ(texts.at("long"), std::string(256, 'x'));
  EXPECT_EQ(texts.at("exact"), std::string(256, 'y'));
  EXPECT_EQ(texts.at("accented").get<std::string>().size(), 512u);  // 256 two-byte characters
  EXPECT_TRUE(texts.at("none").is_null());
}

TEST(AnalyticsBaseUrl, TheEnvironmentOverridesTheServiceAddress) {
  {
    orvix::testing::ScopedEnv unset(kAnalyticsBaseUrlEnv, std::nullopt);
    EXPECT_EQ(analytics_base_url_from_env(), "https://api.mixpanel.com");
  }
  {
    orvix::testing::ScopedEnv blank(kAnalyticsBaseUrlEnv, "  ");
    EXPECT_EQ(analytics_base_url_from_env(), "https://api.mixpanel.com");
  }
  orvix::testing::ScopedEnv set(kAnalyticsBaseUrlEnv, " http://127.0.0.1:9/ ");
  EXPECT_EQ(analytics_base_url_from_env(), "http://127.0.0.1:9");
}

TEST(AnalyticsDelivery, AnEventCarriesTheFilteredPropertiesTheIdentityAndTheToken) {
  RecordingAnalyticsServer server;
  with_sink(server, "0123456789abcdef0123456789abcdef", [](MixpanelAnalyticsSink& sink) {
    sink.set_device_id("device-1");
    sink.set_os("linux");
    sink.set_runtime_channel("prod");
    PropertyMap properties{{"Prompt_Length", 12}, {"launch_context", "startup"}, {"$email", "a@b.c"},
                           {"app_version", "0.0.1"}, {"$os", "other"}, {"decision", "skip"}};
    for (int i = 0; i < 60; ++i) properties["n" + std::to_string(i)] = i;
    for (int i = 0; i < 5; ++i) properties["a" + std::to_string(i)] = base::Json::array({i});
    sink.track("device-1", "Dictation Stopped", std::move(properties));
    sink.track("device-1", "App Launched", std::nullopt);
  });
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.endpoint, "track");
    EXPECT_EQ(request.query, "ip=1&verbose=1");
    EXPECT_EQ(request.content_type, "application/json");
  }

  const auto bare = server.events("App Launched");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(keys_of(bare[0]), (std::set<std::string>{"distinct_id", "app_version", "$device_id", "$os",
                                                     "runtime_channel", "token"}));
  EXPECT_EQ(bare[0]["distinct_id"], "device-1");
  EXPECT_EQ(bare[0]["$device_id"], "device-1");
  EXPECT_EQ(bare[0]["app_version"], app::compiled_build_settings().version);
  EXPECT_EQ(bare[0]["$os"], "linux");
  EXPECT_EQ(bare[0]["runtime_channel"], "prod");
  EXPECT_EQ(bare[0]["token"], "0123456789abcdef0123456789abcdef");

  const auto full = server.events("Dictation Stopped");
  ASSERT_EQ(full.size(), 1u);
  const auto keys = keys_of(full[0]);
  for (const char* dropped : {"Prompt_Length", "launch_context", "$email", "a0", "a4"}) {
    EXPECT_EQ(keys.count(dropped), 0u) << dropped;
  }
  // 48 of the caller's (the sink's own keys replace "app_version" and "$os"), plus the sink's.
  std::set<std::string> own = {"distinct_id", "app_version", "$device_id", "$os", "runtime_channel", "token"};
  size_t callers = 0;
  for (const auto& key : keys) callers += own.count(key) == 0 ? 1 : 0;
  EXPECT_GE(callers, kPropertyCap - 2);
  EXPECT_LE(callers, kPropertyCap);
  EXPECT_EQ(full[0]["app_version"], app::compiled_build_settings().version);
  EXPECT_EQ(full[0]["$os"], "linux");
}

TEST(AnalyticsDelivery, ACallersOsStaysWhenTheSinkHasNone) {
  RecordingAnalyticsServer server;
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) {
    sink.track("device-1", "Hotkey Changed", PropertyMap{{"$os", "caller"}});
  });
  const auto events = server.events("Hotkey Changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["$os"], "caller");
  EXPECT_FALSE(events[0].contains("$device_id"));
}

TEST(AnalyticsDelivery, AnAliasSendsExactlyTheTwoIdentities) {
  RecordingAnalyticsServer server;
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) {
    sink.set_device_id("device-1");
    sink.set_os("linux");
    sink.alias("device-1", "user-1");
  });
  const auto events = server.events("$create_alias");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (base::Json{{"distinct_id", "device-1"}, {"alias", "user-1"}, {"token", "token-1"}}));
}

TEST(AnalyticsDelivery, AProfileUpdateSetsTheFilteredPropertiesAndTheIdentity) {
  RecordingAnalyticsServer server;
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) {
    sink.set_device_id("device-1");
    sink.set_user_id("user-1");
    sink.set_runtime_channel("dev");
    sink.identify_user_profile("user-1", PropertyMap{{"$email", "a@b.c"}, {"$name", "A"}, {"$browser", "x"},
                                                     {"$OS", "y"}, {"api_key", "k"}});
    sink.identify_user_profile("user-1", PropertyMap{});
  });
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<base::Json> sets;
  for (const auto& request : requests) {
    EXPECT_EQ(request.endpoint, "engage");
    EXPECT_EQ(request.record["$token"], "token-1");
    EXPECT_EQ(request.record["$distinct_id"], "user-1");
    sets.push_back(request.record["$set"]);
  }
  const base::Json identity{{"$user_id", "user-1"}, {"$device_id", "device-1"}, {"runtime_channel", "dev"}};
  base::Json full = identity;
  full["$email"] = "a@b.c";
  full["$name"] = "A";
  EXPECT_TRUE(sets[0] == full || sets[1] == full) << sets[0].dump() << sets[1].dump();
  EXPECT_TRUE(sets[0] == identity || sets[1] == identity) << sets[0].dump() << sets[1].dump();
}

TEST(AnalyticsDelivery, WithoutATokenNothingArrives) {
  RecordingAnalyticsServer server;
  for (const char* token : {"", " \t "}) {
    with_sink(server, token, [](MixpanelAnalyticsSink& sink) {
      sink.set_device_id("device-1");
      sink.track("device-1", "App Launched", PropertyMap{{"source", "startup"}});
      sink.alias("device-1", "user-1");
      sink.identify_user_profile("device-1", PropertyMap{});
    });
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(AnalyticsDelivery, AFailedSendIsOneLineOnStandardErrorPerOperation) {
  RecordingAnalyticsServer server;
  server.fail_with(401);
  ::testing::internal::CaptureStderr();
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) { sink.track("device-1", "App Launched", std::nullopt); });
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) { sink.alias("device-1", "user-1"); });
  with_sink(server, "token-1", [](MixpanelAnalyticsSink& sink) { sink.identify_user_profile("user-1", {}); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Analytics] track failed for 'App Launched': Mixpanel request error: HTTP 401 Unauthorized: project not found\n"
            "[Analytics] alias failed: Mixpanel request error: HTTP 401 Unauthorized: project not found\n"
            "[Analytics] profile upsert failed: Mixpanel request error: HTTP 401 Unauthorized: project not found\n");
}

TEST(AnalyticsDelivery, AnUnreachableServiceIsReportedWithTheClientsError) {
  std::string base_url;
  {
    RecordingAnalyticsServer gone;
    base_url = gone.base_url();
  }
  ::testing::internal::CaptureStderr();
  {
    MixpanelAnalyticsSink sink("token-1", MixpanelClientConfig{base_url});
    sink.track("device-1", "Dictation Error", std::nullopt);
  }
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(text.starts_with("[Analytics] track failed for 'Dictation Error': Mixpanel request error: ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace orvix::core::analytics
