// A controller session's analytics against a stand-in for the analytics service on 127.0.0.1:
// what arrives, with which properties, and that a build without a token sends nothing.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "controller_fixture.h"
#include "core/analytics/mixpanel_client.h"
#include "core/requests.h"
#include "support/recording_analytics_server.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;
using orvix::testing::RecordingAnalyticsServer;

class AnalyticsDeliveryTest : public ControllerFixture {
 protected:
  // A controller whose sink is the service sink pointed at the server.
  CoreController build_with_service(const RecordingAnalyticsServer& server, const std::string& token) {
    ControllerOptions options;
    options.timings = timings_;
    options.analytics_project_token = token;
    options.analytics_sink_factory = [url = server.base_url()](const std::string& built_token) {
      return std::make_shared<analytics::MixpanelAnalyticsSink>(built_token,
                                                                analytics::MixpanelClientConfig{url});
    };
    diagnostics::DiagnosticsLogger logger{log_path(), false};
    return CoreController::create(app(), settings::SettingsStore::load_from(settings_path()), EventEmitterHandle(app()),
                                  logger, std::make_shared<EngineEventChannel>(), std::move(options));
  }

  static void send(CoreController& c, std::string_view method, const Json& params) {
    auto request = CoreRequest::parse(method, params);
    ASSERT_TRUE(request.has_value()) << method << ": " << request.error();
    ASSERT_TRUE(c.dispatch(*request).has_value()) << method;
  }

  // A session: start-up, a model choice, the live-dictation switch and an event from the UI with
  // properties that the filters must cut.
  static void run_session(CoreController& c) {
    c.start();
    send(c, "set_whisper_model", {{"modelId", "tiny"}});
    send(c, "set_live_transcription_enabled", {{"enabled", true}});
    Json properties = Json::object();
    for (int i = 0; i < 60; ++i) properties["count_" + std::to_string(i)] = i;
    for (int i = 0; i < 5; ++i) properties["list_" + std::to_string(i)] = Json::array({i});
    properties["Prompt_Length"] = 40;
    properties["launch_context"] = "ui";
    properties["$email"] = "someone@example.org";
    send(c, "track_event", {{"eventName", "  Screen Viewed  "}, {"properties", properties}});
  }

  // Ends the sink, which waits for its sends, so that everything sent has arrived.
  static void finish(CoreController& c) { c.analytics.reset(); }
};

TEST_F(AnalyticsDeliveryTest, ASessionsEventsArriveWithTheFilteredPropertiesAndTheDeviceIdentity) {
  set_identifier("com.orvix.app.preview");
  RecordingAnalyticsServer server;
  CoreController c = build_with_service(server, "0123456789abcdef0123456789abcdef");
  const std::string device_id = c.analytics_device_id;
  run_session(c);
  finish(c);

  std::set<std::string> names;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.endpoint, "track");  // no user id: no profile update
    names.insert(request.record.value("event", ""));
    const Json& properties = request.record["properties"];
    EXPECT_EQ(properties["distinct_id"], device_id);
    EXPECT_EQ(properties["$device_id"], device_id);
    EXPECT_EQ(properties["$os"], "linux");
    EXPECT_EQ(properties["runtime_channel"], "preview");
    EXPECT_EQ(properties["token"], "0123456789abcdef0123456789abcdef");
  }
  EXPECT_EQ(names, (std::set<std::string>{"App Launched", "Whisper Model Changed", "Live Dictation Toggled",
                                          "Screen Viewed"}));

  const auto launched = server.events("App Launched");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0]["platform"], "linux");
  EXPECT_EQ(launched[0]["onboarding_completed"], false);
  EXPECT_FALSE(launched[0].contains("launch_context"));  // it contains "text"

  const auto model = server.events("Whisper Model Changed");
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0]["source"], "settings");
  EXPECT_EQ(model[0]["new_model_id"], "tiny");

  const auto toggled = server.events("Live Dictation Toggled");
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0]["enabled"], true);
  EXPECT_EQ(toggled[0]["previous"], false);

  const auto viewed = server.events("Screen Viewed");
  ASSERT_EQ(viewed.size(), 1u);
  size_t counts = 0;
  for (const auto& [key, value] : viewed[0].items()) {
    EXPECT_FALSE(key.starts_with("list_")) << key;
    if (key.starts_with("count_")) ++counts;
  }
  EXPECT_EQ(counts, 48u);  // 60 numbers and 5 arrays: the arrays drop, the numbers stop at 48
  for (const char* dropped : {"Prompt_Length", "launch_context", "$email"}) EXPECT_FALSE(viewed[0].contains(dropped));
}

TEST_F(AnalyticsDeliveryTest, WithoutAProjectTokenNothingArrives) {
  RecordingAnalyticsServer server;
  CoreController c = build_with_service(server, "");
  ::testing::internal::CaptureStderr();
  run_session(c);
  finish(c);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvix::core::controller::testing
