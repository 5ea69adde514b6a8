// The core state: spawn over the headless shell, its lock helpers and poisoned-lock fallbacks, the
// update interval, the engine-event pump.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/audio_capture.h"
#include "core/core_state.h"
#include "startup_fixture.h"

namespace orvix::app::testing {
namespace {

using base::Json;
using core::CoreState;
using core::controller::SharedController;

class CoreStateTest : public StartupFixture {
 protected:
  CoreState spawn(core::CoreStateOptions options) {
    auto state = CoreState::spawn(services(), std::move(options));
    EXPECT_TRUE(state.has_value());
    return std::move(*state);
  }
  CoreState spawn() { return spawn(core_options()); }

  void create_main_window() {
    (void)backends_.windows->create_window(run::window_definitions(*context_).front());
  }

  std::vector<Json> core_events() const {
    std::vector<Json> out;
    for (const auto& event : window("main")->headless_web_view().emitted()) {
      if (event.event == core::kCoreEventName) out.push_back(event.payload);
    }
    return out;
  }
};

void poison(const SharedController& controller) {
  try {
    auto guard = controller->lock();
    throw std::runtime_error("fails while holding the controller");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(controller->is_poisoned());
}

TEST(AutoUpdateIntervalTest, ParsesTrimmedDecimalsWithAFloorOf900AndFallsBackTo21600) {
  struct Case {
    const char* raw;
    uint64_t secs;
  };
  for (const Case& c : {Case{nullptr, 21600}, Case{"60", 900}, Case{" +1200 ", 1200}, Case{"10m", 21600},
                        Case{"3600", 3600}, Case{" 3600 ", 3600}, Case{"+1000", 1000},
                        Case{"0", 900}, Case{"899", 900}, Case{"900", 900}, Case{"-5", 21600}, Case{"1h", 21600},
                        Case{"", 21600}, Case{"   ", 21600}, Case{"+", 21600}, Case{"-", 21600}, Case{"++5", 21600},
                        Case{"3 600", 21600}, Case{"18446744073709551615", 18446744073709551615ULL},
                        Case{"18446744073709551616", 21600}, Case{"99999999999999999999999", 21600},
                        Case{"\t\n7200\u00a0", 7200}}) {
    EXPECT_EQ(core::auto_update_interval_secs(c.raw), c.secs) << (c.raw ? c.raw : "(unset)");
  }
}

TEST_F(CoreStateTest, SpawnBuildsEveryMemberAndRegistersTheControllerWithTheShell) {
  use_context();
  create_main_window();
  CoreState state = spawn();
  EXPECT_NE(state.controller, nullptr);
  EXPECT_NE(state.app_server, nullptr);
  for (const auto& table : {state.whisper_install_status, state.parakeet_install_status, state.qwen_install_status}) {
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->lock().value()->jobs.empty());
  }
  EXPECT_NE(state.whisper_install_status, state.parakeet_install_status);
  EXPECT_NE(state.parakeet_install_lock, nullptr);
  EXPECT_NE(state.qwen_install_lock, state.parakeet_install_lock);
  EXPECT_TRUE(state.agent_pending_runs->lock().value()->empty());
  EXPECT_EQ(state.shell, backends_.shell);

  auto managed = backends_.shell->state<core::controller::ManagedController>();
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed->controller.lock(), state.controller);

  // The controller started: its first log lines.
  const std::string log = log_text();
  EXPECT_NE(log.find("] core start\n"), std::string::npos);
  EXPECT_NE(log.find("] audio inputs: none detected\n"), std::string::npos);
  EXPECT_NE(log.find("] audio default input: unknown\n"), std::string::npos);
  EXPECT_NE(log.find("] audio selected input: preferred=None active=None fallback=false backend=inactive "
                     "voice_processing_active=false\n"),
            std::string::npos);
}

// An install killed with the process left its work in the data directory; the next start removes
// it before any install can run, and nothing that was installed.
TEST_F(CoreStateTest, SpawnRemovesWhatAKilledInstallLeftBehind) {
  use_context();
  create_main_window();
  const auto work = support_dir() / ".install-work" / "orvix-parakeet-Ab12Cd";
  orvix::testing::write_text(work / "archive", "half an archive");
  orvix::testing::write_text(support_dir() / "lib" / "libonnxruntime.so", "a library");
  spawn();
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_TRUE(std::filesystem::is_directory(support_dir() / ".install-work"));
  EXPECT_TRUE(std::filesystem::exists(support_dir() / "lib" / "libonnxruntime.so"));
  EXPECT_NE(log_text().find("] parakeet install: removed 1 leftover of interrupted installs\n"), std::string::npos);
}

// A start over what a run killed with a recording noted left in the private folder, and a
// download cut short.
class CoreStateLeftoversTest : public CoreStateTest {
 protected:
  // The log of the start once it holds `awaited` (the sweep runs beside the start); the private
  // folder has the mode given.
  std::string spawn_over_leftovers(std::filesystem::perms folder_mode, const std::string& awaited) {
    namespace fs = std::filesystem;
    orvix::testing::write_text(partial_, "half a model");
    orvix::testing::write_text(recording_, "voice");
    orvix::testing::write_text(notes_, recording_.string() + "\n");
    fs::permissions(notes_, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(recordings_, folder_mode);
    use_context();
    create_main_window();
    spawn();
    EXPECT_TRUE(eventually([&] { return log_text().find(awaited) != std::string::npos; }, 60s)) << log_text();
    return log_text();
  }

  TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  const std::filesystem::path partial_ = support_dir() / "WhisperModels" / "ggml-base.bin.partial";
  const std::filesystem::path recordings_ = temp_.path() / core::audio_capture::private_audio_dir_name();
  const std::filesystem::path recording_ = recordings_ / ("orvix-whisper-" + base::uuid_v4() + ".wav");
  const std::filesystem::path notes_ = recordings_ / ("orvix-run-" + base::uuid_v4());
};

// One of each: the log counts them in words that fit the count.
TEST_F(CoreStateLeftoversTest, SpawnRemovesWhatAKilledRunLeftAndSaysHowMuch) {
  const std::string log =
      spawn_over_leftovers(std::filesystem::perms::owner_all, "] removed the temporary files of 1 run");
  EXPECT_FALSE(std::filesystem::exists(partial_));
  EXPECT_FALSE(std::filesystem::exists(recording_));
  EXPECT_FALSE(std::filesystem::exists(notes_));
  EXPECT_NE(log.find("] whisper install: removed 1 partial download of interrupted installs\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("] removed the temporary files of 1 run that ended without its clean-up\n"), std::string::npos)
      << log;
}

// A private folder that was open to other users is made private; what it holds stays, and the
// log says so.
TEST_F(CoreStateLeftoversTest, SpawnLeavesWhatAFolderOpenToOthersHeldAndSaysSo) {
  const std::string log = spawn_over_leftovers(std::filesystem::perms::all, "] left what ended runs kept in");
  EXPECT_EQ(std::filesystem::status(recordings_).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(recording_));
  EXPECT_TRUE(std::filesystem::exists(notes_));
  EXPECT_NE(log.find("] left what ended runs kept in " + recordings_.string() +
                     " alone: the folder was open to other users until now\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("the temporary files of"), std::string::npos) << log;
}

TEST_F(CoreStateTest, OnboardingIncompleteOpensTheMainWindowAtSettings) {
  use_context();
  create_main_window();
  spawn();
  backends_.shell->run_pending();
  EXPECT_TRUE(visible("main"));
  const auto scripts = evaluated("main");
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "window.location.hash = \"#/settings\";"), 1);
}

TEST_F(CoreStateTest, OnboardingCompleteLeavesTheMainWindowAlone) {
  complete_setup();
  use_context();
  create_main_window();
  spawn();
  backends_.shell->run_pending();
  EXPECT_FALSE(visible("main"));
}

TEST_F(CoreStateTest, LaunchAtLoginFollowsTheLoginItemAtSpawn) {
  use_context();
  create_main_window();
  backends_.login_items->set_state(true);
  CoreState state = spawn();
  EXPECT_TRUE(state.controller->lock().value()->settings.snapshot().launch_at_login);
  EXPECT_NE(log_text().find("launch_at_login synced to OS login-item state: true"), std::string::npos);
}

TEST_F(CoreStateTest, AtSpawnTheHotkeyListenerRunsOnlyWhenTheSyncAllowsIt) {
  struct Case {
    const char* settings;
    bool listening;
  };
  const Case cases[] = {
      {R"({"onboarding_completed": true, "hotkeys": {"hold_enabled": false, "toggle_enabled": false}})", false},
      {R"({"onboarding_completed": true, "hotkeys": {"hold_enabled": true, "toggle_enabled": false}})", true},
      {R"({"onboarding_completed": true, "hotkeys": {"hold_enabled": false, "toggle_enabled": true}})", true},
  };
  use_context();
  create_main_window();
  for (const Case& c : cases) {
    write_settings(c.settings);
    CoreState state = spawn();
    auto controller = state.controller->lock();
    ASSERT_TRUE(controller.has_value());
    const auto status = (*controller)->hotkeys.status_snapshot();
    EXPECT_EQ(status.enabled, c.listening) << c.settings;
  }
}

TEST_F(CoreStateTest, WithoutAnUpdaterEntryNoUpdateThreadRuns) {
  use_context("com.orvix.app", false);
  create_main_window();
  ScopedEnv interval("ORVIX_AUTO_UPDATE_INTERVAL_SECS", "0");
  auto options = core_options();
  options.update_interval = 1ms;
  spawn(std::move(options));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(update_check_reasons().empty());
}

TEST_F(CoreStateTest, TheUpdateThreadChecksAtStartUpThenEveryInterval) {
  use_context("com.orvix.app", true);
  create_main_window();
  auto options = core_options();
  options.update_interval = 5ms;
  spawn(std::move(options));
  ASSERT_TRUE(eventually([&] { return update_check_reasons().size() >= 3; }));
  const auto reasons = update_check_reasons();
  EXPECT_EQ(reasons[0], "startup");
  EXPECT_EQ(reasons[1], "periodic");
  EXPECT_EQ(reasons[2], "periodic");
}

TEST_F(CoreStateTest, ConfigPayloadAndTraySnapshotUnderAPoisonedController) {
  use_context();
  create_main_window();
  CoreState state = spawn();
  auto config = state.config_payload();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_TRUE(config->contains("sttProvider"));
  EXPECT_EQ(state.tray_state_snapshot(), (core::controller::TrayStateSnapshot{std::nullopt, false, false}));

  complete_setup();  // not read again; the snapshot comes from the running controller
  poison(state.controller);
  auto poisoned = state.config_payload();
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error(), "Lock poisoned");
  EXPECT_EQ(state.tray_state_snapshot(), core::controller::TrayStateSnapshot{});
  auto locked = core::lock_arc(state.controller);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "Lock poisoned");
}

TEST_F(CoreStateTest, ThePumpHandsMessagesToTheControllerInOrder) {
  use_context();
  create_main_window();
  CoreState state = spawn();
  core::EngineEventChannel channel;
  channel.send(core::TranscriptionEvent::error("first failure"));
  channel.send(core::TranscriptionEvent::error("second failure"));
  channel.close();
  core::run_engine_event_pump(channel, state.controller);  // returns once drained
  std::vector<std::string> messages;
  for (const auto& event : core_events()) {
    if (event.value("type", "") == "error") messages.push_back(event.value("message", ""));
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first failure", "second failure"}));
}

TEST_F(CoreStateTest, ThePumpDropsMessagesWhileTheControllerIsPoisoned) {
  use_context();
  create_main_window();
  CoreState state = spawn();
  poison(state.controller);
  core::EngineEventChannel channel;
  channel.send(core::TranscriptionEvent::error("dropped"));
  channel.send(core::TranscriptionEvent::final_text("dropped too"));
  channel.close();
  core::run_engine_event_pump(channel, state.controller);
  EXPECT_EQ(channel.size(), 0u);
  for (const auto& event : core_events()) EXPECT_NE(event.value("type", ""), "error");
}

TEST_F(CoreStateTest, TheSpawnedPumpDeliversEngineMessages) {
  use_context();
  create_main_window();
  CoreState state = spawn();
  core::EngineEventSender sender = state.controller->lock().value()->engine_events;
  sender->send(core::TranscriptionEvent::error("from an engine"));
  EXPECT_TRUE(eventually([&] {
    for (const auto& event : core_events()) {
      if (event.value("type", "") == "error" && event.value("message", "") == "from an engine") return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace orvix::app::testing
