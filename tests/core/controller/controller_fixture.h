// A controller over the headless platform with its shell loop running on a thread of its own,
// short timings, a private home folder, a recording analytics sink and the web-view HUD host.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "app/windows_config.h"
#include "core/analytics.h"
#include "core/controller/controller.h"
#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

namespace orvix::core::controller::testing {

using namespace std::chrono_literals;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

inline ControllerTimings short_timings() {
  ControllerTimings timings;
  timings.hud_hide_after_idle = 40ms;
  timings.hud_hide_short = 20ms;
  timings.hud_error_display = 400ms;
  timings.meter_period = 10ms;
  timings.processing_watchdog = 150ms;
  return timings;
}

// Waits until the condition holds, at most `limit`.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// An application context that carries only an identifier and a version.
inline std::shared_ptr<app::ApplicationContext> context_with_identifier(const std::string& identifier) {
  auto context = std::make_shared<app::ApplicationContext>();
  context->config.identifier = identifier;
  context->package.version = app::SemanticVersion{1, 2, 31, {}, {}};
  return context;
}

class ControllerFixture : public ::testing::Test {
 protected:
  ControllerFixture()
      : home_env_("HOME", home_.path().string()),
        hud_env_("ORVIX_NATIVE_HUD_PANEL", "0"),
        backends_(platform::make_headless_backends()) {
    // Any ORVIX_ override in the calling environment would change what the tests see.
    for (const char* name : {"ORVIX_STT_PROVIDER", "ORVIX_WHISPER_MODEL_PATH", "ORVIX_WHISPER_BIN",
                             "ORVIX_PARAKEET_MODEL_PATH", "ORVIX_PARAKEET_BIN", "ORVIX_HUD_PREVIEW_MODE"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    const auto configs = app::window_configs();
    (void)backends_.windows->create_window(app::to_window_definition(*app::find_window_config(configs, "main")));
    std::filesystem::create_directories(resources_root());
    backends_.shell->manage(std::make_shared<ResourceDirectory>(ResourceDirectory{resources_root()}));
    start_loop();
  }

  ~ControllerFixture() override { stop_loop(); }

  platform::Platform app() const { return backends_.platform(); }
  std::filesystem::path settings_path() const { return home_.path() / "settings.json"; }
  std::filesystem::path log_path() const { return home_.path() / "orvix.log"; }
  std::filesystem::path resources_root() const { return home_.path() / "Resources"; }

  void set_identifier(const std::string& identifier) {
    backends_.shell->manage(context_with_identifier(identifier));
  }

  // Builds the controller from the settings file (written first when given).
  // Without timings of its own the build takes the fixture's (short_timings unless a test set them).
  CoreController build(std::optional<std::string> settings_text = std::nullopt,
                       std::optional<ControllerTimings> timings = std::nullopt) {
    if (settings_text) orvix::testing::write_text(settings_path(), *settings_text);
    ControllerOptions options;
    options.timings = timings ? *timings : timings_;
    auto sink = std::make_shared<analytics::RecordingAnalyticsSink>();
    sinks_.push_back(sink);
    options.analytics_sink_factory = [sink](const std::string&) { return sink; };
    diagnostics::DiagnosticsLogger logger{log_path(), false};
    return CoreController::create(app(), settings::SettingsStore::load_from(settings_path()), EventEmitterHandle(app()),
                                  logger, std::make_shared<EngineEventChannel>(), std::move(options));
  }

  // Builds the controller, shares it and registers it with the shell, as the core state does.
  SharedController build_shared(std::optional<std::string> settings_text = std::nullopt,
                                std::optional<ControllerTimings> timings = std::nullopt) {
    auto shared =
        std::make_shared<base::Guarded<CoreController>>(std::in_place, build(std::move(settings_text), timings));
    // The shell keeps the first value of a type; a test that builds again points it at the new one.
    if (!backends_.shell->manage(std::make_shared<ManagedController>(ManagedController{shared}))) {
      backends_.shell->state<ManagedController>()->controller = shared;
    }
    return shared;
  }

  std::shared_ptr<analytics::RecordingAnalyticsSink> sink(size_t index = 0) const { return sinks_.at(index); }

  // The properties of every tracked event of that name, in order.
  std::vector<analytics::PropertyMap> tracked(const std::string& name, size_t sink_index = 0) const {
    std::vector<analytics::PropertyMap> out;
    for (const auto& call : sink(sink_index)->calls())
      if (call.operation == "track" && call.texts.size() == 2 && call.texts[1] == name)
        out.push_back(call.properties.value_or(analytics::PropertyMap{}));
    return out;
  }

  // The loop runs for the whole test, so that nothing the controller posts stays queued.
  void start_loop() {
    if (loop_.joinable()) return;
    loop_ = std::thread([shell = backends_.shell] { shell->run(); });
    EXPECT_TRUE(backends_.shell->wait_until_running(5s));
  }
  void stop_loop() {
    if (!loop_.joinable()) return;
    backends_.shell->exit(0);
    loop_.join();
  }

  // Every "orvix-core-event" payload the main window received, in order.
  std::vector<base::Json> events() const {
    std::vector<base::Json> out;
    auto main = backends_.windows->headless_window("main");
    for (const auto& event : main->headless_web_view().emitted()) {
      if (event.event == kCoreEventName) out.push_back(event.payload);
    }
    return out;
  }
  std::vector<base::Json> events_of(const std::string& type) const {
    std::vector<base::Json> out;
    for (auto& event : events())
      if (event.value("type", "") == type) out.push_back(event);
    return out;
  }

  // From now on every "orvix-core-event" payload the main window's web view sends is also kept
  // here, through the web view's sink, whatever the web view's own record keeps.
  void capture_events() {
    auto captured = captured_;
    backends_.windows->headless_window("main")->headless_web_view().set_sink(platform::WebViewSink{
        nullptr, [captured](const std::string& event, const base::Json& payload) {
          if (event != kCoreEventName) return;
          std::lock_guard hold(captured->mutex);
          captured->events.push_back(payload);
        }});
  }
  std::vector<base::Json> captured_events_of(const std::string& type) const {
    std::lock_guard hold(captured_->mutex);
    std::vector<base::Json> out;
    for (const auto& event : captured_->events)
      if (event.value("type", "") == type) out.push_back(event);
    return out;
  }

  std::shared_ptr<platform::HeadlessWindow> hud() const { return backends_.windows->headless_window("hud"); }
  size_t hud_calls(const std::string& name) const {
    auto window = hud();
    if (!window) return 0;
    size_t count = 0;
    for (const auto& call : window->calls())
      if (call == name) ++count;
    return count;
  }

  std::string log_text() const {
    return std::filesystem::exists(log_path()) ? orvix::testing::read_text(log_path()) : std::string();
  }

  TempDir home_;
  ScopedEnv home_env_;
  // What build() gives the controller; a test may change it first.
  ControllerTimings timings_ = short_timings();
  ScopedEnv hud_env_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  platform::HeadlessBackends backends_;
  std::vector<std::shared_ptr<analytics::RecordingAnalyticsSink>> sinks_;
  struct CapturedEvents {
    std::mutex mutex;
    std::vector<base::Json> events;
  };
  std::shared_ptr<CapturedEvents> captured_ = std::make_shared<CapturedEvents>();
  std::thread loop_;
};

}  // namespace orvix::core::controller::testing
