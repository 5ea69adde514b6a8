// Start-up over the headless platform: a private home folder, the application context of a chosen
// identifier (with or without the updater) held by the shell as start-up holds it, and core-state
// options with short timings, a recording analytics sink and a recording update check. The shell
// loop is stepped by hand on the test thread, which is the shell's main thread.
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
#include "app/run.h"
#include "core/analytics.h"
#include "core/core_state.h"
#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

namespace orvix::app::testing {

using namespace std::chrono_literals;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

inline BuildSettings build_settings(const std::string& identifier, bool with_updater) {
  BuildSettings settings = compiled_build_settings();
  settings.identifier = identifier;
  if (!with_updater) {
    settings.updater_endpoint.clear();
    settings.updater_pubkey.clear();
  } else if (settings.updater_endpoint.empty()) {
    settings.updater_endpoint = "https://updates.orvix.app/releases/macos/latest.json";
    settings.updater_pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDYxMjQwRDZFMTA0MzkxNjYKUldSbWtVTVFiZzBrWWFTUUVnQnVJQUplUU81QVNTUDZTQ1RUTFRIUFhkZHM2SmZyTFpUajlWTHQK";
  }
  return settings;
}

class StartupFixture : public ::testing::Test {
 protected:
  StartupFixture() : home_env_("HOME", home_.path().string()), backends_(platform::make_headless_backends()) {
    for (const char* name : {"ORVIX_STT_PROVIDER", "ORVIX_WHISPER_MODEL_PATH", "ORVIX_WHISPER_BIN",
                             "ORVIX_PARAKEET_MODEL_PATH", "ORVIX_PARAKEET_BIN", "ORVIX_HUD_PREVIEW_MODE",
                             "ORVIX_SHOW_WINDOW", "ORVIX_NATIVE_HUD_PANEL", "ORVIX_AUTO_UPDATE_INTERVAL_SECS",
                             "ORVIX_LIVE_DICTATION_EXPERIMENT", "ORVIX_DIAGNOSTICS_REDACT"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }

  ~StartupFixture() override {
    // Background threads may still post; end the loop so that their posts are refused.
    backends_.shell->exit(0);
    backends_.shell->run_pending();
  }

  platform::Platform services() const { return backends_.platform(); }
  std::filesystem::path support_dir() const { return home_.path() / "Library" / "Application Support" / "Orvix"; }
  std::filesystem::path settings_path() const { return support_dir() / "settings.json"; }
  std::filesystem::path log_path() const { return home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log"; }
  std::string log_text() const {
    return std::filesystem::exists(log_path()) ? orvix::testing::read_text(log_path()) : std::string();
  }
  void write_settings(const std::string& json) {
    std::filesystem::create_directories(support_dir());
    orvix::testing::write_text(settings_path(), json);
  }
  void complete_setup() { write_settings(R"({"onboarding_completed": true})"); }

  // The context start-up would build for the identifier, handed to the shell.
  std::shared_ptr<ApplicationContext> use_context(const std::string& identifier = "com.orvix.app",
                                                  bool with_updater = false) {
    context_ = std::make_shared<ApplicationContext>(build_application_context(build_settings(identifier, with_updater)));
    backends_.shell->manage(std::shared_ptr<ApplicationContext>(context_));
    return context_;
  }

  core::CoreStateOptions core_options() {
    core::CoreStateOptions options;
    options.controller.timings.hud_hide_after_idle = 40ms;
    options.controller.timings.hud_hide_short = 20ms;
    options.controller.timings.hud_error_display = 400ms;
    options.controller.timings.meter_period = 10ms;
    options.controller.timings.processing_watchdog = 150ms;
    auto sink = std::make_shared<core::analytics::RecordingAnalyticsSink>();
    options.controller.analytics_sink_factory = [sink](const std::string&) { return sink; };
    options.update_check = [checks = checks_](const platform::Platform&, const core::controller::SharedController&,
                                              std::string_view reason) {
      std::lock_guard hold(checks->mutex);
      checks->reasons.emplace_back(reason);
    };
    return options;
  }

  // Builds the application as start-up does (plugins, hooks, windows, the setup hook).
  std::expected<platform::Platform, std::string> build_app(core::CoreStateOptions options) {
    if (!context_) use_context();
    platform::ShellBuilder builder = run::make_shell_builder(services(), context_, guard_, std::move(options));
    registrations_ = builder.registrations();
    return builder.build(run::window_definitions(*context_));
  }
  platform::Platform build_app_or_fail() {
    auto app = build_app(core_options());
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error());
    backends_.shell->run_pending();
    return app ? *app : services();
  }

  std::vector<std::string> update_check_reasons() const {
    std::lock_guard hold(checks_->mutex);
    return checks_->reasons;
  }

  std::shared_ptr<platform::HeadlessWindow> window(const std::string& label) const {
    return backends_.windows->headless_window(label);
  }
  bool visible(const std::string& label) const {
    auto found = window(label);
    return found && found->visible();
  }
  std::vector<std::string> evaluated(const std::string& label) const {
    auto found = window(label);
    return found ? found->headless_web_view().evaluated_scripts() : std::vector<std::string>{};
  }

  struct Checks {
    mutable std::mutex mutex;
    std::vector<std::string> reasons;
  };

  TempDir home_;
  ScopedEnv home_env_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  platform::HeadlessBackends backends_;
  std::shared_ptr<ApplicationContext> context_;
  run::HudResizeGuard guard_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Checks> checks_ = std::make_shared<Checks>();
  std::vector<std::string> registrations_;
};

}  // namespace orvix::app::testing
