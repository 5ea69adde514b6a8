// Requests parsed as the router parses them and carried out by CoreController::dispatch, against
// the headless platform and a private home folder; the settings file is read back after each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "app/tray.h"
#include "base/json_text.h"
#include "base/time.h"
#include "controller_fixture.h"
#include "core/controller/dispatch.h"
#include "core/controller/models.h"
#include "core/controller/services.h"
#include "core/history.h"
#include "core/requests.h"
#include "platform/xdg/xdg_login_items.h"

namespace orvix::core::controller::testing {
namespace {

using analytics::RecordingAnalyticsSink;
using base::Json;
using Reply = std::expected<Json, std::string>;

// A login item the operating system keeps in one state whatever it is asked.
class StubbornLoginItems final : public platform::LoginItems {
 public:
  explicit StubbornLoginItems(bool state) : state_(state) {}
  std::expected<bool, std::string> is_enabled() override { return state_; }
  std::expected<void, std::string> set_enabled(bool enabled) override {
    std::lock_guard<std::mutex> hold(mutex_);
    asked_.push_back(enabled);
    return {};
  }
  std::vector<bool> asked() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return asked_;
  }

 private:
  const bool state_;
  mutable std::mutex mutex_;
  std::vector<bool> asked_;
};

// The headless permissions, with a step run once at the next question asked of them: the
// moment a sync of the onboarding latch reads the facts, after the request's own change.
class PermissionsWithAStep final : public platform::Permissions {
 public:
  explicit PermissionsWithAStep(std::shared_ptr<platform::Permissions> inner) : inner_(std::move(inner)) {}
  void at_next_question(std::function<void()> step) {
    std::lock_guard<std::mutex> hold(mutex_);
    step_ = std::move(step);
  }
  platform::PermissionStatus status(platform::Permission permission) override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      step = std::exchange(step_, nullptr);
    }
    if (step) step();
    return inner_->status(permission);
  }
  void request(platform::Permission permission, std::function<void(bool)> done) override {
    inner_->request(permission, std::move(done));
  }
  void open_settings(platform::Permission permission) override { inner_->open_settings(permission); }

 private:
  std::shared_ptr<platform::Permissions> inner_;
  std::mutex mutex_;
  std::function<void()> step_;
};

class DispatchTest : public ControllerFixture {
 protected:
  // Parses the request as the router does, then dispatches it.
  static Reply send(CoreController& c, std::string_view method, const Json& params = Json::object()) {
    auto request = CoreRequest::parse(method, params);
    if (!request) {
      ADD_FAILURE() << method << " did not parse: " << request.error();
      return std::unexpected(request.error());
    }
    return c.dispatch(*request);
  }

  Json stored() const {
    auto parsed = base::parse_json_strict(orvix::testing::read_text(settings_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json();
  }
  std::string stored_text() const {
    return std::filesystem::exists(settings_path()) ? orvix::testing::read_text(settings_path()) : std::string();
  }

  std::filesystem::path history_path() const {
    return home_.path() / "Library" / "Application Support" / "Orvix" / history::kHistoryFileName;
  }
  // Writes the history file with one item per (id, age in hours), in the given order.
  void write_history(const std::vector<std::pair<std::string, int>>& items) {
    std::vector<history::TranscriptionHistoryItem> records;
    for (const auto& [id, hours] : items) {
      auto item = history::TranscriptionHistoryItem::create("whisperLocal", "text of " + id, std::nullopt, true,
                                                            std::nullopt);
      item.id = id;
      item.created_at = base::format_rfc3339_millis(std::chrono::system_clock::now() - std::chrono::hours(hours));
      records.push_back(std::move(item));
    }
    std::filesystem::create_directories(history_path().parent_path());
    orvix::testing::write_text(history_path(), history::format_history_file(records));
  }
  std::vector<std::string> history_file_ids() const {
    auto parsed = history::parse_history_file(orvix::testing::read_text(history_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    std::vector<std::string> ids;
    if (parsed)
      for (const auto& item : parsed->items) ids.push_back(item.id);
    return ids;
  }

  // Builds the controller as the fixture does, over the given platform handle.
  CoreController build_over(platform::Platform platform) {
    ControllerOptions options;
    options.timings = short_timings();
    auto recording = std::make_shared<RecordingAnalyticsSink>();
    sinks_.push_back(recording);
    options.analytics_sink_factory = [recording](const std::string&) { return recording; };
    return CoreController::create(platform, settings::SettingsStore::load_from(settings_path()), EventEmitterHandle(platform),
                                  diagnostics::DiagnosticsLogger{log_path(), false},
                                  std::make_shared<EngineEventChannel>(), std::move(options));
  }
};

TEST_F(DispatchTest, SetHudSizeStoresTheSizeEmitsTheEventAndRepliesTheConfiguration) {
  CoreController c = build();
  const Reply reply = send(c, "set_hud_size", {{"size", "large"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["hudSize"], "large");
  EXPECT_EQ(*reply, c.config_payload());
  EXPECT_EQ(stored()["hud_size"], "large");
  ASSERT_TRUE(eventually([&] { return !events_of("hud_size_changed").empty(); }));
  EXPECT_EQ(events_of("hud_size_changed"), (std::vector<Json>{{{"size", "large"}, {"type", "hud_size_changed"}}}));

  // A size the parser let through but that names no size changes nothing.
  const std::string before = stored_text();
  EXPECT_EQ(c.dispatch(CoreRequest{CoreRequest::SetHudSize{"huge"}}), std::unexpected(std::string("Invalid hud size")));
  EXPECT_EQ(stored_text(), before);
  EXPECT_EQ(events_of("hud_size_changed").size(), 1u);
}

// A request whose settings change the file does not take.
struct UnsavedCase {
  const char* method;
  Json params;
  // Run before the file is blocked, for a request that needs something in place first.
  std::function<void(CoreController&)> prepare = nullptr;
};

TEST_F(DispatchTest, ASettingsChangeTheFileDoesNotTakeFailsTheRequestWithNoneOfItsEffects) {
  set_identifier("com.orvix.app.dev");  // for the one developer request among them
  const std::string settings = R"({"onboarding_completed": true, "hud_size": "small", "cleanup_enabled": true,
    "launch_at_login": false, "active_stt_model_id": "tiny", "whisper_model_id": "tiny",
    "parakeet_model_id": "parakeet-tdt-0.6b-v2-int8", "history_retention_days": 30,
    "hotkeys": {"hold_enabled": true, "hold_binding": {"key": "KeyD", "modifiers": {"ctrl": true, "alt": true}},
                "toggle_enabled": true, "toggle_binding": {"key": "Space", "modifiers": {"fn_key": true}}}})";
  const auto capture_shift_k = [this](CoreController& c) {
    // A listener of an earlier row's controller may still hold the key tap: it lets go first.
    (void)backends_.key_tap->end_grab();
    ASSERT_TRUE(eventually([&] { return !backends_.key_tap->is_grabbing(); }));
    c.hotkeys.start();
    ASSERT_TRUE(eventually([&] { return backends_.key_tap->is_grabbing(); }));
    ASSERT_EQ(send(c, "start_hotkey_capture", {{"action", "toggle"}}), Json(true));
    for (const auto& [kind, key] : std::vector<std::pair<platform::KeyEvent::Kind, const char*>>{
             {platform::KeyEvent::Kind::key_press, "ShiftLeft"}, {platform::KeyEvent::Kind::key_press, "KeyK"},
             {platform::KeyEvent::Kind::key_release, "KeyK"}, {platform::KeyEvent::Kind::key_release, "ShiftLeft"}}) {
      platform::KeyEvent event;
      event.kind = kind;
      event.key_name = key;
      ASSERT_TRUE(backends_.key_tap->inject(event).has_value()) << key;
    }
    ASSERT_EQ(c.hotkeys.capture_slot(), std::nullopt) << "Shift+K was captured";
  };
  const UnsavedCase cases[] = {
      {"set_hud_size", {{"size", "large"}}},
      {"set_cleanup_enabled", {{"enabled", false}}},
      {"set_hotkey_mode", {{"mode", "toggle"}}},
      {"set_hold_to_talk", {{"enabled", false}}},
      {"set_fn_space_toggle", {{"enabled", false}}},
      {"set_hotkey_enabled", {{"action", "hold"}, {"enabled", false}}},
      {"clear_hotkey_binding", {{"action", "toggle"}}},
      {"set_default_hotkey_binding", {{"action", "hold"}}},
      {"commit_hotkey_capture", {{"action", "toggle"}}, capture_shift_k},
      {"set_launch_at_login", {{"enabled", true}}},
      {"set_live_transcription_enabled", {{"enabled", true}}},
      {"set_whisper_model", {{"modelId", "base.en"}}},
      {"set_active_stt_model", {{"modelId", "base.en"}}},
      {"set_parakeet_model", {{"modelId", "parakeet-tdt-0.6b-v3-int8"}}},
      {"set_stt_provider", {{"provider", "parakeet"}}},
      {"set_whisper_model_path", {{"path", "/new/ggml.bin"}}},
      {"set_whisper_language", {{"languageCode", "de"}}},
      {"set_preferred_audio_input", {{"deviceId", nullptr}}},
      {"set_history_retention_days", {{"days", 1}}},
      {"delete_whisper_model", {{"modelId", "tiny"}}},
      {"clear_whisper_downloads", Json::object()},
      {"clear_parakeet_downloads", Json::object()},
      {"set_save_recordings", {{"enabled", true}}},
  };
  ASSERT_TRUE(backends_.tray->create(platform::TrayIconOptions{.id = app::tray::kTrayIconId}));
  ASSERT_TRUE(backends_.windows->create_window(
      app::to_window_definition(*app::find_window_config(app::window_configs(), "hud"))));
  // Whatever the main thread was asked to do before this call has been done when it returns.
  const auto main_thread_done = [this] {
    ASSERT_TRUE(platform::run_on_main_thread_with_timeout(*backends_.shell, 5s, [] { return true; }));
  };
  const auto hud_resizes = [this] {
    auto window = hud();
    if (!window) return size_t{0};
    const auto calls = window->calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("set_size"); }));
  };

  for (const UnsavedCase& row : cases) {
    SCOPED_TRACE(row.method);
    std::filesystem::remove_all(settings_path());
    CoreController c = build(settings);
    // The engine as the start gives it, markers that only an engine reload replaces, and a stopped
    // listener that only a hotkey or onboarding sync starts again.
    const settings::HotkeySettings stored_hotkeys = c.settings.snapshot().hotkeys;
    c.hotkeys.set_hold_enabled(stored_hotkeys.hold_enabled);
    c.hotkeys.set_toggle_enabled(stored_hotkeys.toggle_enabled);
    c.hotkeys.set_hold_binding(stored_hotkeys.hold_binding);
    c.hotkeys.set_toggle_binding(stored_hotkeys.toggle_binding);
    c.whisper.update_config(speech::WhisperConfig{.model_id = "marker"});
    c.parakeet.update_config(speech::ParakeetConfig{.model_id = "marker"});
    c.qwen.update_config(speech::QwenConfig{.qwen_model_id = "marker"});
    c.hotkeys.stop();
    if (row.prepare) row.prepare(c);
    if (HasFatalFailure()) return;

    const settings::AppSettings on_disk = settings::SettingsStore::load_from(settings_path()).snapshot();
    // A folder where the file is: the new file cannot take its place (this holds for root too).
    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path() / "inner");
    const auto engine = [&c] {
      return std::tuple(c.hotkeys.hold_binding(), c.hotkeys.toggle_binding(), c.hotkeys.hold_enabled(),
                        c.hotkeys.toggle_enabled());
    };
    const auto engine_before = engine();
    const bool listening_before = c.hotkeys.status_snapshot().enabled;
    const bool login_item_before = backends_.login_items->enabled();
    const int menus_before = backends_.tray->menu_updates(app::tray::kTrayIconId);
    const size_t analytics_before = sink(sinks_.size() - 1)->calls().size();
    main_thread_done();
    const size_t resizes_before = hud_resizes();
    const size_t size_events_before = events_of("hud_size_changed").size();

    const Reply reply = send(c, row.method, row.params);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with("Failed to save settings: ")) << reply.error();

    // The app is as the file says: what the next start would find.
    EXPECT_EQ(c.settings.snapshot(), on_disk);
    EXPECT_TRUE(engine() == engine_before) << "hotkey engine";
    EXPECT_EQ(c.hotkeys.status_snapshot().enabled, listening_before) << "hotkey listener";
    EXPECT_EQ(c.whisper.config_snapshot().model_id, "marker") << "whisper reload";
    EXPECT_EQ(c.parakeet.config_snapshot().model_id, "marker") << "parakeet reload";
    EXPECT_EQ(c.qwen.config_snapshot().qwen_model_id, "marker") << "qwen reload";
    EXPECT_EQ(backends_.login_items->enabled(), login_item_before) << "login item";
    EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId), menus_before) << "tray";
    EXPECT_EQ(sink(sinks_.size() - 1)->calls().size(), analytics_before) << "analytics";
    main_thread_done();
    EXPECT_EQ(hud_resizes(), resizes_before) << "HUD size";
    EXPECT_EQ(events_of("hud_size_changed").size(), size_events_before);
  }
  EXPECT_NE(orvix::testing::read_text(log_path()).find("settings: save failed: "), std::string::npos);

  // Once the file can be written again, a change saves and has its effects.
  CoreController c = build();
  const size_t size_events_before = events_of("hud_size_changed").size();
  ASSERT_FALSE(send(c, "set_hud_size", {{"size", "large"}}).has_value());
  std::filesystem::remove_all(settings_path());
  const Reply saved = send(c, "set_hud_size", {{"size", "large"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(stored()["hud_size"], "large");
  EXPECT_TRUE(eventually([&] { return events_of("hud_size_changed").size() == size_events_before + 1; }));
}

// The latch is written after the request's own change: a file that takes the change and then
// refuses the latch leaves the request answered with its change, and the wizard with its status.
TEST_F(DispatchTest, ALatchTheFileDoesNotTakeFailsNeitherTheSavedChangeNorTheStatus) {
  const std::filesystem::path model = home_.path() / "model.bin";
  orvix::testing::write_text(model, "model");
  orvix::testing::write_text(settings_path(), R"({"onboarding_completed": false, "stt_provider": "whisper",
    "active_stt_model_id": "tiny", "whisper_model_id": "tiny", "whisper_binary_path": "/bin/true"})");
  auto permissions = std::make_shared<PermissionsWithAStep>(backends_.permissions);
  platform::Platform platform = app();
  platform.permissions = permissions;
  CoreController c = build_over(platform);
  ASSERT_FALSE(c.settings.snapshot().onboarding_completed);

  std::string saved_by_the_request;
  const auto block_the_file = [&] {
    saved_by_the_request = stored_text();
    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path() / "inner");
  };
  permissions->at_next_question(block_the_file);
  const Reply reply = send(c, "set_whisper_model_path", {{"path", model.string()}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["whisperModelPath"], model.string());
  ASSERT_FALSE(saved_by_the_request.empty()) << "the latch was never asked about";
  EXPECT_NE(saved_by_the_request.find(model.string()), std::string::npos) << saved_by_the_request;
  EXPECT_EQ(c.settings.snapshot().whisper_model_path, model.string());
  // The latch holds as the file does: not yet closed.
  EXPECT_FALSE(c.settings.snapshot().onboarding_completed);
  EXPECT_NE(log_text().find("onboarding: the completed setup was not saved: Failed to save settings: "),
            std::string::npos)
      << log_text();

  // The status is answered while the file still cannot be written, and says what the facts say.
  const Reply status = send(c, "get_onboarding_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["completed"], true);
  EXPECT_EQ((*status)["whisperReady"], true);
  EXPECT_FALSE(c.settings.snapshot().onboarding_completed);

  // Once the file can be written again, the next status closes the latch for good.
  std::filesystem::remove_all(settings_path());
  ASSERT_TRUE(send(c, "get_onboarding_status"));
  EXPECT_EQ(stored()["onboarding_completed"], true);
}

TEST_F(DispatchTest, SetDictionaryUserEntriesReplacesTheListInOrder) {
  CoreController c = build(R"({"dictionary_user_entries": [{"from": "old", "to": "Old"}]})");
  const Reply reply = send(c, "set_dictionary_user_entries",
                           {{"entries", Json::array({{{"from", "  orvix "}, {"to", "Orvix"}},
                                                     {{"from", "git hub"}, {"to", "GitHub"}}})}});
  ASSERT_TRUE(reply) << reply.error();
  const Json expected = Json::array({{{"from", "orvix"}, {"to", "Orvix"}}, {{"from", "git hub"}, {"to", "GitHub"}}});
  EXPECT_EQ((*reply)["dictionaryUserEntries"], expected);
  EXPECT_EQ(stored()["dictionary_user_entries"], expected);

  ASSERT_TRUE(send(c, "set_dictionary_user_entries", {{"entries", Json::array()}}));
  EXPECT_EQ(stored()["dictionary_user_entries"], Json::array());
}

TEST_F(DispatchTest, HistoryIsListedOldestFirstAndDeletedById) {
  write_history({{"b-new", 1}, {"a-old", 50}, {"c-mid", 30}});
  CoreController c = build();

  const Reply sent = send(c, "get_transcription_history");
  ASSERT_TRUE(sent) << sent.error();
  // The list comes as prepared JSON text: read it as the page does.
  const auto listed = orvix::base::expand_prepared_json(*sent);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 3u);
  EXPECT_EQ((*listed)["items"][0]["id"], "a-old");
  EXPECT_EQ((*listed)["items"][2]["id"], "b-new");
  EXPECT_EQ((*listed)["items"][0]["insertedText"], "text of a-old");

  EXPECT_EQ(send(c, "delete_transcription_history_item", {{"id", "c-mid"}}), Json(true));
  EXPECT_EQ(history_file_ids(), (std::vector<std::string>{"a-old", "b-new"}));

  // No match: false, and the file is not rewritten.
  const auto written = std::filesystem::last_write_time(history_path());
  const std::string text = orvix::testing::read_text(history_path());
  EXPECT_EQ(send(c, "delete_transcription_history_item", {{"id", "nope"}}), Json(false));
  EXPECT_EQ(orvix::testing::read_text(history_path()), text);
  EXPECT_EQ(std::filesystem::last_write_time(history_path()), written);

  EXPECT_EQ(send(c, "clear_transcription_history"), Json(true));
  EXPECT_TRUE(history_file_ids().empty());
  EXPECT_EQ(orvix::base::to_compact_json(*send(c, "get_transcription_history")), R"({"items":[]})");
}

TEST_F(DispatchTest, ARetentionOfOneDayPrunesTheFileAtOnceAndNoDaysOnlyClearsTheSetting) {
  write_history({{"old", 30}, {"new", 1}});
  CoreController c = build();
  const Reply reply = send(c, "set_history_retention_days", {{"days", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["historyRetentionDays"], 1);
  EXPECT_EQ(stored()["history_retention_days"], 1);
  EXPECT_EQ(history_file_ids(), (std::vector<std::string>{"new"}));

  ASSERT_TRUE(send(c, "set_history_retention_days"));
  EXPECT_TRUE(stored()["history_retention_days"].is_null());
  EXPECT_EQ(history_file_ids(), (std::vector<std::string>{"new"}));
}

TEST_F(DispatchTest, APoisonedHistoryFailsTheHistoryRequestsButNotTheRetentionChange) {
  write_history({{"one", 1}});
  CoreController c = build();
  try {
    auto guard = c.history->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* method : {"get_transcription_history", "clear_transcription_history"}) {
    EXPECT_EQ(send(c, method), std::unexpected(std::string("Lock poisoned"))) << method;
  }
  EXPECT_EQ(send(c, "delete_transcription_history_item", {{"id", "one"}}),
            std::unexpected(std::string("Lock poisoned")));
  EXPECT_TRUE(send(c, "set_history_retention_days", {{"days", 1}}));
  EXPECT_EQ(stored()["history_retention_days"], 1);
  EXPECT_EQ(history_file_ids(), (std::vector<std::string>{"one"}));
}

TEST_F(DispatchTest, LaunchAtLoginStoresTheStateReadBackFromTheLoginItem) {
  CoreController c = build();
  const Reply on = send(c, "set_launch_at_login", {{"enabled", true}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["launchAtLogin"], true);
  EXPECT_TRUE(backends_.login_items->enabled());
  EXPECT_EQ(stored()["launch_at_login"], true);

  const Reply off = send(c, "set_launch_at_login", {{"enabled", false}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["launchAtLogin"], false);
  EXPECT_EQ(stored()["launch_at_login"], false);
}

TEST_F(DispatchTest, LaunchAtLoginThatTheSystemKeepsOffIsStoredAsOff) {
  auto stubborn = std::make_shared<StubbornLoginItems>(false);
  platform::Platform platform = app();
  platform.login_items = stubborn;
  CoreController c = build_over(platform);
  const Reply reply = send(c, "set_launch_at_login", {{"enabled", true}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["launchAtLogin"], false);
  EXPECT_EQ(stubborn->asked(), std::vector<bool>{true});
  EXPECT_EQ(stored()["launch_at_login"], false);
}

TEST_F(DispatchTest, LaunchAtLoginFailuresLeaveTheSettingAsItWas) {
  CoreController c = build(R"({"launch_at_login": false})");
  const std::string before = stored_text();

  backends_.login_items->set_write_failure("denied by policy");
  EXPECT_EQ(send(c, "set_launch_at_login", {{"enabled", true}}),
            std::unexpected(std::string("Failed to enable Launch at login: denied by policy")));
  EXPECT_EQ(send(c, "set_launch_at_login", {{"enabled", false}}),
            std::unexpected(std::string("Failed to disable Launch at login: denied by policy")));
  EXPECT_EQ(stored_text(), before);

  // Enabled, but its state cannot be read back: the item stays on, the setting unchanged.
  backends_.login_items->set_write_failure(std::nullopt);
  backends_.login_items->set_read_failure("no answer");
  EXPECT_EQ(send(c, "set_launch_at_login", {{"enabled", true}}),
            std::unexpected(std::string("Failed to verify Launch at login state: no answer")));
  EXPECT_TRUE(backends_.login_items->enabled());
  EXPECT_EQ(stored_text(), before);
}

// An autostart entry the user edited by hand is theirs: a change that the settings file does not
// take puts back exactly what was there, or nothing where nothing was.
TEST_F(DispatchTest, LaunchAtLoginThatTheFileDoesNotTakePutsTheEntryBackAsItWas) {
  ScopedEnv config_home("XDG_CONFIG_HOME", (home_.path() / "config").string());
  const platform::XdgAutostartEntry ours{"com.orvix.app", "Orvix", "/opt/orvix/orvix", {}};
  auto items = std::make_shared<platform::XdgLoginItems>(ours);
  platform::Platform platform = app();
  platform.login_items = items;
  const std::filesystem::path entry = items->entry_path();
  const std::string edited = *platform::xdg_autostart_entry_text(ours) + "X-Orvix-Note=started minimised\n";
  struct Case {
    const char* name;
    std::optional<std::string> entry;  // none: no entry at all
    bool stored;
    bool asked;
  };
  const Case cases[] = {
      {"an edited entry switched off", edited, true, false},
      {"an edited entry the desktop hides, switched on", edited + "Hidden=true\n", false, true},
      {"no entry, switched on", std::nullopt, false, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(settings_path());
    std::filesystem::remove_all(entry.parent_path());
    orvix::testing::write_text(settings_path(), fmt::format(R"({{"launch_at_login": {}}})", row.stored));
    if (row.entry) {
      std::filesystem::create_directories(entry.parent_path());
      orvix::testing::write_text(entry, *row.entry);
      std::filesystem::permissions(entry, std::filesystem::perms(0644));
    }
    CoreController c = build_over(platform);
    std::filesystem::remove(settings_path());
    std::filesystem::create_directories(settings_path() / "inner");

    const Reply reply = send(c, "set_launch_at_login", {{"enabled", row.asked}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with("Failed to save settings: ")) << reply.error();
    EXPECT_EQ(c.settings.snapshot().launch_at_login, row.stored);
    if (row.entry) {
      ASSERT_TRUE(std::filesystem::exists(entry));
      EXPECT_EQ(orvix::testing::read_text(entry), *row.entry);
      EXPECT_EQ(std::filesystem::status(entry).permissions(), std::filesystem::perms(0644));
    } else {
      EXPECT_FALSE(std::filesystem::exists(entry));
    }
  }
}

TEST_F(DispatchTest, DeveloperOnlyRequestsAreRefusedInTheProductionBuild) {
  set_identifier("com.orvix.app");
  CoreController c = build(R"({"save_whisper_recordings": false})");
  const std::string before = stored_text();
  const auto refused = std::unexpected(std::string(kDevToolsOnly));

  EXPECT_EQ(send(c, "set_save_recordings", {{"enabled", true}}), refused);
  EXPECT_EQ(send(c, "run_core_check"), refused);
  EXPECT_EQ(send(c, "test_injection"), refused);
  EXPECT_EQ(send(c, "set_capture_to_diagnostics", {{"enabled", true}}), refused);
  EXPECT_EQ(send(c, "start_hud_preview", {{"mode", "demo"}}), refused);
  EXPECT_EQ(stored_text(), before);
  EXPECT_FALSE(c.capture_to_diagnostics);
  EXPECT_FALSE(c.mic_monitor_running);
  EXPECT_FALSE(c.hud_preview_active->load());
  EXPECT_EQ(backends_.key_tap->typed_text(), "");

  // Not gated.
  EXPECT_EQ(send(c, "get_diagnostics_config"),
            Json({{"captureToDiagnostics", false}, {"saveWhisperRecordings", false}}));
  const Reply snapshot = send(c, "get_diagnostics_snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["state"], "idle");
}

TEST_F(DispatchTest, AnIdentifierDifferingOnlyInCaseIsNotTheDevBuild) {
  set_identifier("com.orvix.app.Dev");
  CoreController c = build();
  EXPECT_EQ(send(c, "reset_diagnostics"), std::unexpected(std::string(kDevToolsOnly)));
}

TEST_F(DispatchTest, DeveloperOnlyRequestsAreServedInTheDevBuild) {
  set_identifier("com.orvix.app.dev");
  CoreController c = build(R"({"save_whisper_recordings": false})");

  EXPECT_EQ(send(c, "set_save_recordings", {{"enabled", true}}),
            Json({{"captureToDiagnostics", false}, {"saveWhisperRecordings", true}}));
  EXPECT_EQ(stored()["save_whisper_recordings"], true);

  // In memory only: the file does not change.
  const std::string before = stored_text();
  EXPECT_EQ(send(c, "set_capture_to_diagnostics", {{"enabled", true}}),
            Json({{"captureToDiagnostics", true}, {"saveWhisperRecordings", true}}));
  EXPECT_EQ(stored_text(), before);

  EXPECT_EQ(send(c, "test_injection"), Json(true));
  EXPECT_EQ(backends_.key_tap->typed_text(), "Orvix test: The quick brown fox 123.");

  c.capture_to_diagnostics = false;
  EXPECT_EQ(send(c, "run_core_check"), Json(true));
  EXPECT_TRUE(c.capture_to_diagnostics);
  EXPECT_NE(log_text().find("diagnostics reset"), std::string::npos);

  // The reply is the state read after the action.
  const Reply previewing = send(c, "start_hud_preview", {{"mode", "listening"}});
  EXPECT_EQ(previewing, Json(std::string(as_str(c.current_state()))));
  EXPECT_TRUE(c.hud_preview_active->load());
  EXPECT_EQ(c.dispatch(CoreRequest{CoreRequest::StartHudPreview{"nope"}}),
            std::unexpected(std::string("Invalid hud preview mode")));
  const Reply stopped = send(c, "stop_hud_preview");
  EXPECT_EQ(stopped, Json(std::string(as_str(c.current_state()))));
  EXPECT_FALSE(c.hud_preview_active->load());
}

TEST_F(DispatchTest, CleanupSwitchesReplyTrueNotTheConfiguration) {
  CoreController c = build();
  EXPECT_EQ(send(c, "set_cleanup_fix_grammar", {{"enabled", false}}), Json(true));
  EXPECT_EQ(stored()["cleanup_fix_grammar"], false);
  EXPECT_EQ(send(c, "set_cleanup_professional_tone", {{"enabled", true}}), Json(true));
  EXPECT_EQ(stored()["cleanup_professional_tone"], true);
}

TEST_F(DispatchTest, HotkeyModeSwitchesOnlyTheHoldHotkey) {
  CoreController c = build();
  c.hotkeys.set_toggle_enabled(true);
  ASSERT_TRUE(send(c, "set_hotkey_mode", {{"mode", "toggle"}}));
  EXPECT_FALSE(c.hotkeys.hold_enabled());
  EXPECT_TRUE(c.hotkeys.toggle_enabled());
  Json file = stored();
  EXPECT_EQ(file["hotkey_mode"], "toggle");
  EXPECT_EQ(file["hotkeys"]["hold_enabled"], false);
  EXPECT_EQ(file["fn_hold_to_talk_enabled"], false);
  EXPECT_EQ(file["hotkeys"]["toggle_enabled"], true);

  ASSERT_TRUE(send(c, "set_hotkey_mode", {{"mode", "hold"}}));
  EXPECT_TRUE(c.hotkeys.hold_enabled());
  EXPECT_EQ(stored()["hotkeys"]["hold_enabled"], true);
}

TEST_F(DispatchTest, TheTwoToggleSwitchRequestsLeaveIdenticalSettings) {
  CoreController c = build();
  ASSERT_TRUE(send(c, "set_alt_double_tap", {{"enabled", false}}));
  const std::string after_alt = stored_text();
  ASSERT_TRUE(send(c, "set_fn_space_toggle", {{"enabled", true}}));
  ASSERT_TRUE(send(c, "set_fn_space_toggle", {{"enabled", false}}));
  EXPECT_EQ(stored_text(), after_alt);
  EXPECT_EQ(stored()["fn_space_toggle_enabled"], false);
  EXPECT_FALSE(c.hotkeys.toggle_enabled());
}

TEST_F(DispatchTest, HotkeyBindingChangesStoreTheBindingAndSendTheirEvent) {
  CoreController c = build();
  const std::string before = stored_text();
  EXPECT_EQ(send(c, "commit_hotkey_capture", {{"action", "toggle"}}),
            std::unexpected(std::string("No captured hotkey to keep.")));
  EXPECT_EQ(stored_text(), before);
  EXPECT_TRUE(tracked("Hotkey Changed").empty());

  ASSERT_TRUE(send(c, "clear_hotkey_binding", {{"action", "hold"}}));
  EXPECT_TRUE(stored()["hotkeys"]["hold_binding"].is_null());
  EXPECT_EQ(c.hotkeys.hold_binding(), std::nullopt);

  ASSERT_TRUE(send(c, "set_default_hotkey_binding", {{"action", "toggle"}}));
  EXPECT_EQ(stored()["hotkeys"]["toggle_binding"]["key"], "Space");
  EXPECT_EQ(c.hotkeys.toggle_binding(), settings::HotkeySettings{}.toggle_binding);

  ASSERT_TRUE(send(c, "set_hotkey_enabled", {{"action", "toggle"}, {"enabled", false}}));
  EXPECT_EQ(stored()["hotkeys"]["toggle_enabled"], false);
  EXPECT_FALSE(c.hotkeys.toggle_enabled());

  const auto events = tracked("Hotkey Changed");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (analytics::PropertyMap{{"action", "hold"}, {"change_type", "binding_cleared"}}));
  EXPECT_EQ(events[1], (analytics::PropertyMap{{"action", "toggle"},
                                               {"change_type", "binding_defaulted"},
                                               {"key", "Space"},
                                               {"ctrl", false},
                                               {"shift", false},
                                               {"alt", false},
                                               {"meta", false},
                                               {"fn_key", true}}));
  EXPECT_EQ(events[2],
            (analytics::PropertyMap{{"action", "toggle"}, {"change_type", "enabled"}, {"enabled", false}}));
}

TEST_F(DispatchTest, SttProviderSelectsTheStoredModelOfThatProvider) {
  CoreController c = build(R"({"active_stt_model_id": "tiny", "stt_provider": "whisper"})");
  const Reply reply = send(c, "set_stt_provider", {{"provider", "qwen"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["sttProvider"], "qwen");
  EXPECT_EQ(stored()["active_stt_model_id"], std::string(settings::kDefaultQwenModelId));

  CoreController unknown = build(R"({"active_stt_model_id": "tiny", "qwen_model_id": "not-a-model"})");
  const std::string before = stored_text();
  EXPECT_EQ(send(unknown, "set_stt_provider", {{"provider", "qwen"}}),
            std::unexpected(std::string("Unknown modelId")));
  EXPECT_EQ(stored_text(), before);
}

TEST_F(DispatchTest, OnlyWhisperSelectionsSendTheWhisperModelEvent) {
  CoreController c = build();
  ASSERT_TRUE(send(c, "set_active_stt_model", {{"modelId", std::string(settings::kDefaultParakeetModelId)}}));
  EXPECT_EQ(stored()["active_stt_model_id"], std::string(settings::kDefaultParakeetModelId));
  EXPECT_TRUE(tracked("Whisper Model Changed").empty());

  ASSERT_TRUE(send(c, "set_active_stt_model", {{"modelId", "tiny"}}));
  ASSERT_TRUE(send(c, "set_whisper_model", {{"modelId", "my-own-model"}}));
  EXPECT_EQ(stored()["whisper_model_id"], "my-own-model");
  const auto events = tracked("Whisper Model Changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("new_model_id"), "tiny");
  EXPECT_EQ(events[1].at("previous_model_id"), "tiny");
  EXPECT_EQ(events[1].at("new_model_id"), "my-own-model");
}

TEST_F(DispatchTest, ModelIdsThatCouldLeaveTheModelsFolderAreRefused) {
  CoreController c = build(R"({"active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})");
  const std::string before = stored_text();
  for (const char* method :
       {"delete_whisper_model", "delete_parakeet_model", "delete_qwen_model", "set_whisper_model", "set_parakeet_model"}) {
    for (const char* id : {"../../.ssh", "/etc/passwd", "models\\..\\x", "a/../../b", "..", "\\share"}) {
      EXPECT_EQ(send(c, method, {{"modelId", id}}), std::unexpected(std::string(kModelIdNotAPathName)))
          << method << " " << id;
    }
  }
  EXPECT_EQ(stored_text(), before);
  EXPECT_TRUE(tracked("Whisper Model Changed").empty());
  // An ordinary id reaches the operation (which refuses the active model).
  EXPECT_EQ(send(c, "delete_qwen_model", {{"modelId", std::string(settings::kDefaultQwenModelId)}}),
            std::unexpected(std::string(kCannotDeleteActiveQwenModel)));
}

TEST_F(DispatchTest, InstallAndAgentRequestsAreLeftToTheCoreState) {
  CoreController c = build();
  const std::string before = stored_text();
  for (const auto& request :
       {CoreRequest{CoreRequest::InstallWhisper{"tiny"}}, CoreRequest{CoreRequest::InstallParakeet{"x"}},
        CoreRequest{CoreRequest::InstallQwen{"x"}}, CoreRequest{CoreRequest::GetWhisperInstallStatus{}},
        CoreRequest{CoreRequest::GetParakeetInstallStatus{}}, CoreRequest{CoreRequest::GetQwenInstallStatus{}}}) {
    EXPECT_EQ(c.dispatch(request), std::unexpected(std::string("model install requests must be handled by CoreState")))
        << request.method_name();
  }
  for (const auto& request :
       {CoreRequest{CoreRequest::GetAgentStatus{}}, CoreRequest{CoreRequest::GetAgentCapabilities{}},
        CoreRequest{CoreRequest::StartAgentLogin{}}, CoreRequest{CoreRequest::LogoutAgent{}},
        CoreRequest{CoreRequest::RunAgentIntent{"open notes", std::nullopt}},
        CoreRequest{CoreRequest::PreviewAgentPlan{}}, CoreRequest{CoreRequest::ConfirmAgentPlan{"run"}},
        CoreRequest{CoreRequest::CancelAgentRun{"run"}}}) {
    EXPECT_EQ(c.dispatch(request), std::unexpected(std::string("agent requests must be handled by CoreState")))
        << request.method_name();
  }
  EXPECT_EQ(stored_text(), before);
}

TEST_F(DispatchTest, QueriesAndSimpleActionsGiveTheirReplies) {
  CoreController c = build();
  EXPECT_EQ(send(c, "ping"), Json(true));
  EXPECT_EQ(send(c, "get_config"), c.config_payload());
  EXPECT_EQ(send(c, "get_stt_providers"),
            Json::array({{{"id", "whisper"}, {"label", "Whisper (Local)"}},
                         {{"id", "parakeet"}, {"label", "Parakeet (Local)"}},
                         {{"id", "qwen"}, {"label", "Qwen3 ASR (MLX)"}}}));
  EXPECT_EQ(send(c, "copy_text", {{"text", "hello"}}), Json(true));
  EXPECT_EQ(backends_.pasteboard->read_text().value(), std::optional<std::string>("hello"));
  EXPECT_EQ(send(c, "track_event", {{"eventName", "Screen Viewed"}, {"properties", {{"screen", "models"}}}}),
            Json(true));
  EXPECT_EQ(tracked("Screen Viewed"), (std::vector<analytics::PropertyMap>{{{"screen", "models"}}}));
  EXPECT_EQ(send(c, "toggle_dictation").value().is_string(), true);
  const Reply stopped = send(c, "stop_dictation");
  EXPECT_EQ(stopped, Json(std::string(as_str(c.current_state()))));

  const Reply onboarding = send(c, "get_onboarding_status");
  ASSERT_TRUE(onboarding) << onboarding.error();
  EXPECT_TRUE((*onboarding)["pendingUpdateVersion"].is_null());

  const Reply permission = send(c, "request_permission", {{"kind", "accessibility"}});
  ASSERT_TRUE(permission) << permission.error();
  EXPECT_EQ(*permission, Json({{"after", "authorized"}, {"before", "authorized"}, {"kind", "accessibility"},
                               {"promptAttempted", true}}));
}

TEST_F(DispatchTest, APermissionThatStaysDeniedIsStillReported) {
  backends_.permissions->set_status(platform::Permission::microphone, platform::PermissionStatus::denied);
  CoreController c = build();
  const Reply reply = send(c, "request_permission", {{"kind", "microphone"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["before"], "denied");
  EXPECT_EQ((*reply)["after"], "denied");
  EXPECT_NE(log_text().find("permission request: kind=microphone before=denied after=denied"), std::string::npos);
}

// One row per request of the path, binary, language and preference arms (and the two actions
// with effects of their own): every effect the arm must have, and by omission every one it must
// not have.
struct ArmCase {
  const char* method;
  Json params;
  Json changed;                 // the settings keys that change, with their stored values
  bool reloads = false;         // the engines take the new settings
  bool syncs_onboarding = false;
  bool refreshes_tray = false;
  const char* event = nullptr;  // the analytics event it sends
  const char* route = nullptr;  // the main window opens at this route
  enum Reply { Config, True, Other } reply = Config;
};

TEST_F(DispatchTest, EachArmHasExactlyItsEffects) {
  const std::string settings = R"({"onboarding_completed": true,
    "whisper_model_path": "/old/ggml.bin", "whisper_binary_path": "/old/whisper-cli",
    "parakeet_model_path": "/old/parakeet", "parakeet_binary_path": "/old/sherpa-onnx-offline",
    "preferred_audio_input_id": "41", "preferred_audio_input_name": "Old Mic"})";
  const ArmCase cases[] = {
      {"set_whisper_model_path", {{"path", "/new/ggml.bin"}}, {{"whisper_model_path", "/new/ggml.bin"}}, true, true,
       false, "Whisper Model Changed"},
      {"clear_whisper_model_file", Json::object(), {{"whisper_model_path", nullptr}}, true, true},
      {"set_whisper_binary_path", {{"path", "/new/whisper-cli"}}, {{"whisper_binary_path", "/new/whisper-cli"}}, true, true},
      {"clear_whisper_binary_file", Json::object(), {{"whisper_binary_path", nullptr}}, true, true},
      {"set_parakeet_model_path", {{"path", "/new/parakeet"}}, {{"parakeet_model_path", "/new/parakeet"}}, true, true},
      {"clear_parakeet_model_file", Json::object(), {{"parakeet_model_path", nullptr}}, true, true},
      {"set_parakeet_binary_path", {{"path", "/new/sherpa"}}, {{"parakeet_binary_path", "/new/sherpa"}}, true, true},
      {"clear_parakeet_binary_file", Json::object(), {{"parakeet_binary_path", nullptr}}, true, true},
      {"set_whisper_language", {{"languageCode", " DE "}}, {{"whisper_language_code", "de"}}, true},
      {"set_parakeet_language", {{"languageCode", "fr"}}, {{"parakeet_language_code", "fr"}}, true},
      {"set_qwen_language", {{"languageCode", "ja"}}, {{"qwen_language_code", "ja"}}, true},
      {"set_qwen_always_armed_capture", {{"enabled", false}}, {{"qwen_always_armed_capture", false}}, true},
      {"set_preferred_audio_input", {{"deviceId", nullptr}},
       {{"preferred_audio_input_id", nullptr}, {"preferred_audio_input_name", nullptr}}, true},
      {"set_live_transcription_enabled", {{"enabled", true}}, {{"live_transcription_enabled", true}}, false, false,
       false, "Live Dictation Toggled"},
      {"set_live_transcription_preview_model_id", {{"modelId", " base "}},
       {{"live_transcription_preview_model_id", "base"}}},
      {"set_remote_desktop_compat_enabled", {{"enabled", false}}, {{"remote_desktop_compat_enabled", false}}},
      {"set_remote_desktop_auto_paste_enabled", {{"enabled", true}}, {{"remote_desktop_auto_paste_enabled", true}}},
      {"set_remote_desktop_keep_transcript_in_clipboard", {{"enabled", false}},
       {{"keep_transcript_in_clipboard", false}}},
      {"set_keep_transcript_in_clipboard", {{"enabled", false}}, {{"keep_transcript_in_clipboard", false}}},
      {"set_clipboard_fallback_when_no_input_focused", {{"enabled", false}},
       {{"clipboard_fallback_when_no_input_focused", false}}},
      {"set_agent_enabled", {{"enabled", true}}, {{"agent_enabled", true}}},
      {"set_agent_confirm_risky", {{"enabled", false}}, {{"agent_confirm_risky", false}}},
      {"set_agent_extended_actions_enabled", {{"enabled", false}}, {{"agent_extended_actions_enabled", false}}},
      {"set_dictionary_enabled", {{"enabled", false}}, {{"dictionary_enabled", false}}},
      {"set_dictionary_preset", {{"preset", "off"}}, {{"dictionary_preset", "off"}}},
      {"set_history_enabled", {{"enabled", false}}, {{"history_enabled", false}}},
      {"set_hud_size", {{"size", "large"}}, {{"hud_size", "large"}}},
      {"request_permission", {{"kind", "microphone"}}, Json::object(), false, true, true, nullptr, nullptr,
       ArmCase::Other},
      {"open_whisper_installer", Json::object(), Json::object(), false, false, false, nullptr, "#/whisper",
       ArmCase::True},
  };
  ASSERT_TRUE(backends_.tray->create(platform::TrayIconOptions{.id = app::tray::kTrayIconId}));
  const std::string to_whisper = "window.location.hash = \"#/whisper\";";
  const auto routed = [&] {
    const auto scripts = backends_.windows->headless_window("main")->headless_web_view().evaluated_scripts();
    return static_cast<size_t>(std::count(scripts.begin(), scripts.end(), to_whisper));
  };

  for (const ArmCase& row : cases) {
    SCOPED_TRACE(row.method);
    CoreController c = build(settings);
    const Json before = stored();
    // Markers that only a reload replaces, and a stopped listener that only the onboarding sync
    // starts again (setup is complete and a hotkey enabled).
    c.whisper.update_config(speech::WhisperConfig{.model_id = "marker"});
    c.parakeet.update_config(speech::ParakeetConfig{.model_id = "marker"});
    c.qwen.update_config(speech::QwenConfig{.qwen_model_id = "marker"});
    c.hotkeys.stop();
    const int menus_before = backends_.tray->menu_updates(app::tray::kTrayIconId);
    const size_t tracks_before = sink(sinks_.size() - 1)->calls().size();
    const size_t routed_before = routed();

    const Reply reply = send(c, row.method, row.params);
    ASSERT_TRUE(reply) << reply.error();

    // Exactly the expected settings changed, to exactly these values.
    const Json after = stored();
    Json changed = Json::object();
    for (const auto& [key, value] : after.items()) {
      if (!before.contains(key) || before[key] != value) changed[key] = value;
    }
    for (const auto& [key, value] : before.items()) {
      if (!after.contains(key)) changed[key] = "(removed)";
    }
    EXPECT_EQ(changed, row.changed);

    EXPECT_EQ(c.whisper.config_snapshot().model_id != "marker", row.reloads) << "whisper reload";
    EXPECT_EQ(c.parakeet.config_snapshot().model_id != "marker", row.reloads) << "parakeet reload";
    EXPECT_EQ(c.qwen.config_snapshot().qwen_model_id != "marker", row.reloads) << "qwen reload";
    if (row.reloads) {
      const settings::AppSettings effective = settings::apply_env_overrides(c.settings.snapshot());
      EXPECT_EQ(c.whisper.config_snapshot().language_code, effective.whisper_language_code);
      EXPECT_EQ(c.parakeet.config_snapshot(), CoreController::parakeet_config_from_settings(effective));
      EXPECT_EQ(c.qwen.config_snapshot(), CoreController::qwen_config_from_settings(effective));
    }
    EXPECT_EQ(c.hotkeys.status_snapshot().enabled, row.syncs_onboarding) << "onboarding sync";
    EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId) > menus_before, row.refreshes_tray) << "tray";

    std::vector<std::string> events;
    const auto calls = sink(sinks_.size() - 1)->calls();
    for (size_t i = tracks_before; i < calls.size(); ++i) {
      if (calls[i].operation == "track") events.push_back(calls[i].texts.at(1));
    }
    EXPECT_EQ(events, row.event ? std::vector<std::string>{row.event} : std::vector<std::string>{});

    if (row.route) {
      EXPECT_TRUE(eventually([&] { return routed() == routed_before + 1; })) << "the main window at " << row.route;
      EXPECT_TRUE(eventually([&] { return backends_.windows->headless_window("main")->visible(); }));
    } else {
      EXPECT_EQ(routed(), routed_before);
    }

    switch (row.reply) {
      case ArmCase::Config: EXPECT_EQ(*reply, c.config_payload()); break;
      case ArmCase::True: EXPECT_EQ(*reply, Json(true)); break;
      case ArmCase::Other: EXPECT_TRUE(reply->is_object()); break;
    }
  }
}

template <size_t... I>
std::vector<CoreRequest> one_of_each(std::index_sequence<I...>) {
  return {CoreRequest{CoreRequest::Variant(std::in_place_index<I>)}...};
}

TEST_F(DispatchTest, EveryRequestReachesAnArmAndAnswers) {
  set_identifier("com.orvix.app.dev");
  CoreController c = build();
  const auto requests = one_of_each(std::make_index_sequence<std::variant_size_v<CoreRequest::Variant>>());
  ASSERT_EQ(requests.size(), CoreRequest::method_names().size());
  for (const auto& request : requests) {
    if (request.is<CoreRequest::RestartApp>()) continue;  // ends the shell's loop; below
    Reply reply;
    EXPECT_NO_THROW(reply = c.dispatch(request)) << request.method_name();
    if (!reply) {
      EXPECT_FALSE(reply.error().empty()) << request.method_name();
    }
  }
  EXPECT_EQ(c.dispatch(CoreRequest{CoreRequest::RestartApp{}}), Json(true));
  EXPECT_TRUE(eventually([&] { return backends_.shell->restart_requested(); }));
}

}  // namespace
}  // namespace orvix::core::controller::testing
