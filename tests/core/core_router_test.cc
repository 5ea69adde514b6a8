// The request command and the router over a real controller on the headless platform: the
// request log lines under a test clock, routing to the dispatcher, the install job protocol with
// its status table, the agent routes, opening the log outside the controller mutex, and poisoned
// locks.
#include "core/core_router.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/log_text.h"
#include "core/analytics.h"
#include "core/controller/controller_fixture.h"
#include "core/controller/models.h"
#include "core/core_state.h"
#include "core/core_state_fixture.h"
#include "core/history.h"
#include "core/install_jobs.h"
#include "core/install_status.h"
#include "core/speech/parakeet_installer.h"
#include "platform/workspace.h"

namespace orvix::core {
namespace {

using namespace std::chrono_literals;
using base::Json;
using controller::testing::eventually;
using testing::poison;
using Reply = std::expected<Json, std::string>;

// A clock that stands still at its start and jumps by `step` on every later reading.
MonotonicClock stepping_clock(std::chrono::nanoseconds step) {
  auto readings = std::make_shared<int>(0);
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  return [readings, start, step] { return start + step * (*readings)++; };
}

class RouterTest : public testing::CoreStateFixture {
 protected:
  // The log's request lines without their time stamps.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(log_text());
    for (std::string line; std::getline(text, line);) {
      const auto end = line.find("] ");
      if (line.empty() || line.front() != '[' || end == std::string::npos) continue;
      std::string message = line.substr(end + 2);
      if (message.starts_with("core_request")) lines.push_back(std::move(message));
    }
    return lines;
  }

  Reply command(std::string_view method, const Json& params, std::chrono::milliseconds took) {
    return core_request_command(state_, RequestCaller::MainWindowUi, method, params, stepping_clock(took));
  }

  // The install-status payload's jobs by model id.
  std::map<std::string, Json> jobs(const SharedInstallStatus& table) {
    std::map<std::string, Json> out;
    auto payload = install_status_payload(*table);
    if (!payload) return out;
    for (const auto& job : (*payload)["jobs"]) out[job["modelId"].get<std::string>()] = job;
    return out;
  }
};

struct LogCase {
  const char* name;
  const char* method;
  std::chrono::milliseconds took;
  std::vector<std::string> lines;
};

class RequestLogLines : public RouterTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(RequestLogLines, WritesTheseLinesAndNoOthers) {
  const LogCase& c = GetParam();
  (void)command(c.method, Json::object(), c.took);
  EXPECT_EQ(request_lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Router, RequestLogLines,
    ::testing::Values(
        LogCase{"QuietQuick", "get_config", 12ms, {}},
        LogCase{"QuietSlow", "get_config", 1500ms, {"core_request slow: get_config took 1500ms"}},
        LogCase{"QuietOnboardingQuick", "get_onboarding_status", 3ms, {}},
        LogCase{"Quick", "ping", 7ms, {"core_request start: ping", "core_request end: ping ok after 7ms"}},
        LogCase{"JustUnderSlow", "ping", 1499ms,
                {"core_request start: ping", "core_request end: ping ok after 1499ms"}},
        LogCase{"Slow", "ping", 1500ms,
                {"core_request start: ping", "core_request end: ping ok after 1500ms",
                 "core_request slow: ping took 1500ms"}},
        LogCase{"UnknownMethod", "foo", 4ms,
                {"core_request start: foo", "core_request end: foo error after 4ms (Unknown method: foo)"}},
        LogCase{"UnknownMethodSlow", "foo", 2001ms,
                {"core_request start: foo", "core_request end: foo error after 2001ms (Unknown method: foo)",
                 "core_request slow: foo took 2001ms"}}),
    [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

TEST_F(RouterTest, UnknownMethodIsRejectedWithTheParserText) {
  auto reply = command("foo", Json::object(), 1ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Unknown method: foo");
}

TEST_F(RouterTest, FailingQuietMethodWritesOnlyItsErrorEndLine) {
  auto guard = state_.controller->lock();
  ASSERT_TRUE(guard);
  log_core_request_start(**guard, "get_onboarding_status");
  log_core_request_end(**guard, "get_onboarding_status", 1600ms + 999999ns, "Lock poisoned");
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "core_request end: get_onboarding_status error after 1600ms (Lock poisoned)",
                                 "core_request slow: get_onboarding_status took 1600ms"}));
}

TEST(ElapsedMillis, WholeSecondsAndTruncatedNanoseconds) {
  EXPECT_EQ(elapsed_millis(0ns), 0);
  EXPECT_EQ(elapsed_millis(999999ns), 0);
  EXPECT_EQ(elapsed_millis(1ms), 1);
  EXPECT_EQ(elapsed_millis(1s + 499ms + 999999ns), 1499);
  EXPECT_EQ(elapsed_millis(90s + 5ms), 90005);
  EXPECT_EQ(elapsed_millis(-5ms), 0);
}

// A page cannot end a log line early or fake one: control characters arrive escaped, while the
// reply keeps the text as sent.
TEST_F(RouterTest, PageTextIsEscapedInTheLogButNotInTheReply) {
  const std::string forged = "foo\n[2026-01-01T00:00:00.000Z] core_request end: ping ok after 1ms\r";
  auto reply = command(forged, Json::object(), 2ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Unknown method: " + forged);

  const std::string escaped = "foo\\n[2026-01-01T00:00:00.000Z] core_request end: ping ok after 1ms\\r";
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "core_request start: " + escaped,
                                 "core_request end: " + escaped + " error after 2ms (Unknown method: " + escaped + ")"}));
}

// A page that sends a huge method name cannot grow the log by as much.
TEST_F(RouterTest, LongMethodNamesAreCutInTheLogButNotInTheReply) {
  const std::string huge(1'000'000, 'm');
  auto reply = command(huge, Json::object(), 2ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Unknown method: " + huge);

  const std::string name = std::string(base::kLogFieldMaxBytes - 18, 'm') + "…(1000000 bytes)";
  const std::string error = "Unknown method: " + std::string(kLoggedErrorMaxBytes - 34, 'm') + "…(1000016 bytes)";
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"core_request start: " + name,
                                                       "core_request end: " + name + " error after 2ms (" + error + ")"}));
  EXPECT_LT(log_text().size(), size_t{10'000});
}

// An analytics sink that fails inside the controller mutex.
class FailingSink final : public analytics::AnalyticsSink {
 public:
  void set_device_id(std::string) override {}
  void set_user_id(std::optional<std::string>) override {}
  void set_os(std::string) override {}
  void set_runtime_channel(std::string) override {}
  void track(std::string, std::string event_name, std::optional<analytics::PropertyMap>) override {
    throw std::runtime_error("analytics backend failed on " + event_name);
  }
  void alias(std::string, std::string) override {}
  void identify_user_profile(std::string, analytics::PropertyMap) override {}
};

TEST_F(RouterTest, TheFirstFailureThatPoisonsTheControllerIsLoggedWithItsCause) {
  state_.controller->lock().value()->analytics = std::make_shared<FailingSink>();
  const Json params{{"eventName", "First\nEvent"}};
  EXPECT_THROW((void)command("track_event", params, 1ms), std::runtime_error);
  EXPECT_TRUE(state_.controller->is_poisoned());
  // Later requests learn only that the lock is poisoned, and log nothing more about it.
  EXPECT_EQ(command("track_event", params, 1ms), std::unexpected(std::string("Lock poisoned")));
  EXPECT_EQ(request("ping", Json::object()), std::unexpected(std::string("Lock poisoned")));

  std::vector<std::string> poisonings;
  std::istringstream text(log_text());
  for (std::string line; std::getline(text, line);) {
    if (line.find("controller lock poisoned") != std::string::npos) poisonings.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(poisonings, (std::vector<std::string>{
                            "controller lock poisoned in track_event: analytics backend failed on First\\nEvent"}));
}

TEST_F(RouterTest, DispatchedMethodsGetTheHandlersReply) {
  EXPECT_EQ(request("ping", nullptr), Json(true));
  auto config = request("get_config", Json::object());
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->is_object());
  auto invalid = request("set_hud_size", Json{{"size", "huge"}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid hud size");
}

// The whole path of a settings change: the command's body, the router, the dispatcher and the
// settings file in the private home folder, with the replies and the event the page sees.
TEST_F(RouterTest, SettingsChangesFromThePageReachTheSettingsFile) {
  auto stored = [&] {
    auto parsed = base::parse_json_strict(orvix::testing::read_text(settings_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json();
  };
  auto hud = command("set_hud_size", Json{{"size", "large"}}, 2ms);
  ASSERT_TRUE(hud) << hud.error();
  EXPECT_EQ((*hud)["hudSize"], "large");
  EXPECT_EQ(stored()["hud_size"], "large");
  ASSERT_TRUE(eventually([&] { return !events_of("hud_size_changed").empty(); }));
  EXPECT_EQ(events_of("hud_size_changed"), (std::vector<Json>{{{"size", "large"}, {"type", "hud_size_changed"}}}));

  auto entries = command("set_dictionary_user_entries",
                         Json{{"entries", Json::array({{{"from", " orvix "}, {"to", "Orvix"}}})}}, 2ms);
  ASSERT_TRUE(entries) << entries.error();
  const Json expected = Json::array({{{"from", "orvix"}, {"to", "Orvix"}}});
  EXPECT_EQ((*entries)["dictionaryUserEntries"], expected);
  EXPECT_EQ(stored()["dictionary_user_entries"], expected);

  // A refused value leaves the file as it was.
  const std::string before = orvix::testing::read_text(settings_path());
  EXPECT_EQ(command("set_hud_size", Json{{"size", "huge"}}, 2ms).error(), "Invalid hud size");
  EXPECT_EQ(orvix::testing::read_text(settings_path()), before);
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 "core_request start: set_hud_size", "core_request end: set_hud_size ok after 2ms",
                                 "core_request start: set_dictionary_user_entries",
                                 "core_request end: set_dictionary_user_entries ok after 2ms",
                                 "core_request start: set_hud_size",
                                 "core_request end: set_hud_size error after 2ms (Invalid hud size)"}));
}

TEST_F(RouterTest, PoisonedControllerRejectsDispatchedMethodsAndSkipsTheLogLines) {
  poison(*state_.controller);
  auto reply = command("ping", Json::object(), 1600ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Lock poisoned");
  // Served without the controller: still answered.
  EXPECT_TRUE(command("get_whisper_install_status", Json::object(), 1ms));
  EXPECT_TRUE(request_lines().empty());
}

TEST_F(RouterTest, DirectCallersWriteNoRequestLines) {
  for (auto caller : {RequestCaller::Tray, RequestCaller::Diagnostics}) {
    EXPECT_TRUE(state_.request(caller, "ping", Json::object()));
    EXPECT_FALSE(state_.request(caller, "foo", Json::object()));
  }
  EXPECT_TRUE(state_.request(RequestCaller::HudBridge, "get_config", Json::object()));
  EXPECT_TRUE(request_lines().empty());
}

TEST_F(RouterTest, TheHudBridgeReachesOnlyTheHudsMethods) {
  for (const char* method : {"get_diagnostics_snapshot", "get_config"}) {
    auto reply = state_.request(RequestCaller::HudBridge, method, Json::object());
    EXPECT_TRUE(reply) << method << ": " << reply.error();
  }
  for (const char* method : {"ping", "set_hud_size", "delete_whisper_model", "restart_app", "foo"}) {
    auto reply = state_.request(RequestCaller::HudBridge, method, Json{{"size", "small"}});
    ASSERT_FALSE(reply) << method;
    EXPECT_EQ(reply.error(), std::string("The HUD may not call ") + method + ".");
  }
  // The same methods from the main window's UI still answer.
  EXPECT_TRUE(state_.request(RequestCaller::MainWindowUi, "ping", Json::object()));
  const auto lines = request_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "core_request refused: ping from hud_bridge");
  EXPECT_EQ(lines.back(), "core_request refused: foo from hud_bridge");
}

// Install-status and agent status methods never wait for the controller mutex.
TEST_F(RouterTest, StatusMethodsAnswerWhileTheControllerIsHeld) {
  auto guard = state_.controller->lock();
  ASSERT_TRUE(guard);
  for (const char* method : {"get_whisper_install_status", "get_parakeet_install_status", "get_qwen_install_status",
                             "get_agent_status"}) {
    auto reply = std::async(std::launch::async, [&] { return request(method, Json::object()); });
    ASSERT_EQ(reply.wait_for(5s), std::future_status::ready) << method;
    auto value = reply.get();
    ASSERT_TRUE(value) << method << ": " << value.error();
  }
  auto status = request("get_parakeet_install_status", Json::object());
  EXPECT_EQ((*status)["busy"], false);
  EXPECT_EQ((*status)["jobs"], Json::array());
  auto agent = request("get_agent_status", Json::object());
  EXPECT_EQ((*agent)["cliAvailable"], false);
}

// A desktop whose opener answers only when the test lets it: xdg-open may take seconds.
class HeldOpener final : public platform::Workspace {
 public:
  explicit HeldOpener(std::shared_ptr<platform::Workspace> inner) : inner_(std::move(inner)) {}
  std::optional<platform::RunningApp> frontmost_app() override { return inner_->frontmost_app(); }
  std::optional<platform::RunningApp> running_app(int32_t pid) override { return inner_->running_app(pid); }
  std::vector<platform::RunningApp> running_apps() override { return inner_->running_apps(); }
  bool activate(int32_t pid) override { return inner_->activate(pid); }
  std::expected<void, std::string> open_url(const std::string& url) override {
    asked_.set_value();
    answer_.wait();
    return inner_->open_url(url);
  }
  std::expected<void, std::string> reveal(const std::string& path) override { return inner_->reveal(path); }
  std::expected<void, platform::TrashFailure> move_to_trash(const std::string& path) override {
    return inner_->move_to_trash(path);
  }

  bool asked_within(std::chrono::seconds limit) { return asked_.get_future().wait_for(limit) == std::future_status::ready; }
  void answer() { answer_promise_.set_value(); }

 private:
  std::shared_ptr<platform::Workspace> inner_;
  std::promise<void> asked_;
  std::promise<void> answer_promise_;
  std::shared_future<void> answer_ = answer_promise_.get_future().share();
};

// The log file itself is opened, and while the desktop's opener has not answered every other
// request is served; a desktop that cannot open it is the answer, in its words.
TEST_F(RouterTest, OpeningTheLogLeavesTheControllerFreeWhileTheDesktopAnswers) {
  set_identifier("com.orvix.app.dev");
  auto held = std::make_shared<HeldOpener>(backends_.workspace);
  workspace_ = held;
  state_.controller = build_shared();
  auto opened = std::async(std::launch::async, [&] { return request("open_logs", Json::object()); });
  ASSERT_TRUE(held->asked_within(30s));
  auto other = std::async(std::launch::async, [&] { return request("get_config", Json::object()); });
  const bool answered = other.wait_for(30s) == std::future_status::ready;
  held->answer();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(opened.get(), Json(true));
  EXPECT_EQ(backends_.workspace->opened_urls(), std::vector<std::string>{base::file_uri(log_path().string())});
  EXPECT_TRUE(backends_.workspace->revealed_paths().empty());

  workspace_.reset();
  state_.controller = build_shared();
  backends_.workspace->set_failure("Could not open \"orvix.log\": no app is set up to open it.");
  const Reply failed = request("open_logs", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not open \"orvix.log\": no app is set up to open it.");
}

// Outside dev and preview builds the request is refused before anything opens.
TEST_F(RouterTest, OpeningTheLogIsADeveloperTool) {
  set_identifier("com.orvix.app");
  state_.controller = build_shared();
  const Reply refused = request("open_logs", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This action is available in dev/preview builds only.");
  EXPECT_TRUE(backends_.workspace->opened_urls().empty());
}

// The history's own store, reached the way the router reaches it.
history::SharedHistoryStore history_of(CoreState& state) { return (*state.controller->lock())->history; }

TEST_F(RouterTest, AHistoryChangeWhoseWriteFailsIsAnsweredAsAFailureAndUndone) {
  auto history = history_of(state_);
  const std::filesystem::path path = (*history->lock())->path();
  const auto logger = (*state_.controller->lock())->logger;
  auto item = history::TranscriptionHistoryItem::create("whisperLocal", "keep me", std::nullopt, true, std::nullopt);
  ASSERT_TRUE((*history->lock())->append(item, std::nullopt, logger));
  // Where the temporary file goes stands a folder: no write of the history can succeed.
  std::filesystem::create_directories(std::filesystem::path(path).replace_extension("json.tmp"));

  for (const auto& [method, params] : std::vector<std::pair<std::string, Json>>{
           {"delete_transcription_history_item", Json{{"id", item.id}}}, {"clear_transcription_history", Json::object()}}) {
    SCOPED_TRACE(method);
    auto reply = command(method, params, 1ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "Is a directory");
    auto sent = command("get_transcription_history", Json::object(), 1ms);
    ASSERT_TRUE(sent) << sent.error();
    auto listed = orvix::base::expand_prepared_json(*sent);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ((*listed)["items"].size(), 1u);
    EXPECT_EQ((*listed)["items"][0]["id"], item.id);
    // What a restart would read.
    EXPECT_EQ(history::HistoryStore::load(path, logger).items(), std::vector{item});
  }
}

// A history request takes the controller only to find the store: while the store is busy (as
// it is while it writes its file) the controller is free for every other request.
TEST_F(RouterTest, AHistoryRequestWaitingForTheStoreLeavesTheControllerFree) {
  auto history = history_of(state_);
  auto store = history->lock();
  ASSERT_TRUE(store);
  auto deleted = std::async(std::launch::async, [&] {
    return command("delete_transcription_history_item", Json{{"id", "none"}}, 1ms);
  });
  // Its start line is written just before it is routed.
  ASSERT_TRUE(eventually([&] { return !request_lines().empty(); }));
  std::this_thread::sleep_for(50ms);
  auto other = std::async(std::launch::async, [&] { return request("ping", Json::object()); });
  const bool answered = other.wait_for(10s) == std::future_status::ready;
  EXPECT_EQ(deleted.wait_for(0s), std::future_status::timeout);
  store->unlock();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(deleted.get(), Json(false));
}

// A Parakeet job waits for its provider's install lock: meanwhile its entry shows the preparing
// message, a second install of the id is refused, and after the job the id is gone. (The runtime
// is in place and the id is no catalogue model, so the job asks no server.)
TEST_F(RouterTest, ParakeetInstallIsRefusedForTheSameIdWhileTheFirstRuns) {
  orvix::testing::write_text(diagnostics::support_dir() / "Parakeet" / "sherpa-onnx-offline", "#!/bin/sh\n");
  std::optional<InstallLock::Guard> held(state_.parakeet_install_lock->lock_ignoring_poison());
  auto first = std::async(std::launch::async, [&] { return request("install_parakeet", Json{{"modelId", "m1"}}); });
  ASSERT_TRUE(eventually([&] { return jobs(state_.parakeet_install_status).contains("m1"); }));

  auto job = jobs(state_.parakeet_install_status).at("m1");
  EXPECT_EQ(job["message"], "Preparing download\xE2\x80\xA6");
  EXPECT_EQ(job["progress"], 0.0);
  EXPECT_TRUE(job["stage"].is_null());

  auto second = request("install_parakeet", Json{{"modelId", "m1"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Install already in progress for this model");
  EXPECT_EQ(jobs(state_.parakeet_install_status).at("m1"), job);
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);

  held.reset();
  auto outcome = first.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), speech::parakeet_installer::kUnknownModelId);
  EXPECT_TRUE(jobs(state_.parakeet_install_status).empty());
  auto payload = request("get_parakeet_install_status", Json::object());
  EXPECT_EQ((*payload)["busy"], false);
}

// Two installs of one id that arrive together: one is accepted, the other refused at once.
TEST_F(RouterTest, SimultaneousInstallsOfOneIdAcceptOnlyOne) {
  for (int round = 0; round < 20; ++round) {
    std::optional<InstallLock::Guard> held(state_.qwen_install_lock->lock_ignoring_poison());
    std::barrier start(2);
    auto call = [&] {
      start.arrive_and_wait();
      return request("install_qwen", Json{{"modelId", "qwen3-asr-0.6b"}});
    };
    auto a = std::async(std::launch::async, call);
    auto b = std::async(std::launch::async, call);
    // The refused one answers while the accepted one still waits for the install lock.
    std::optional<Reply> refused;
    ASSERT_TRUE(eventually([&] {
      for (auto* f : {&a, &b}) {
        if (f->valid() && f->wait_for(0ms) == std::future_status::ready) {
          refused = f->get();
          return true;
        }
      }
      return false;
    }));
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error(), "Install already in progress for this model");
    EXPECT_EQ(jobs(state_.qwen_install_status).size(), 1u);

    held.reset();
    auto& accepted = a.valid() ? a : b;
    EXPECT_EQ(accepted.get().error(), kQwenSetupAppleSiliconOnly);
    EXPECT_TRUE(jobs(state_.qwen_install_status).empty()) << "round " << round;
  }
}

// Whisper jobs of different ids run side by side; the model id is a key exactly as sent. Holding
// the controller keeps the jobs at their start, where they copy what the installer needs.
TEST_F(RouterTest, WhisperInstallsOfOtherIdsRunAlongside) {
  std::vector<std::future<Reply>> calls;
  {
    auto guard = state_.controller->lock();
    ASSERT_TRUE(guard);
    for (const char* id : {"base", " base", ""}) {
      calls.push_back(std::async(std::launch::async, [&, id] { return request("install_whisper", Json{{"modelId", id}}); }));
    }
    ASSERT_TRUE(eventually([&] { return jobs(state_.whisper_install_status).size() == 3; }));
    EXPECT_EQ(request("install_whisper", Json{{"modelId", " base"}}).error(), kInstallAlreadyInProgress);

    auto payload = request("get_whisper_install_status", Json::object());
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["busy"], true);
    EXPECT_EQ((*payload)["message"], kPreparingDownload);
  }
  // None of these ids is in the catalog, so no job gets as far as a download.
  EXPECT_EQ(calls[0].get().error(), "Unknown Whisper model: base");
  EXPECT_EQ(calls[1].get().error(), "Unknown Whisper model:  base");
  EXPECT_EQ(calls[2].get().error(), "Unknown Whisper model: ");
  EXPECT_TRUE(jobs(state_.whisper_install_status).empty());
}

TEST_F(RouterTest, InstallOnAPoisonedStatusTableStartsNoJob) {
  poison(*state_.whisper_install_status);
  auto reply = command("install_whisper", Json{{"modelId", "base"}}, 3ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Lock poisoned");
  auto status = request("get_whisper_install_status", Json::object());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Lock poisoned");
  EXPECT_EQ(request_lines(), (std::vector<std::string>{"core_request start: install_whisper",
                                                       "core_request end: install_whisper error after 3ms (Lock poisoned)"}));
  // The other providers' tables are their own.
  EXPECT_TRUE(request("get_qwen_install_status", Json::object()));
}

TEST_F(RouterTest, InstallJobOnAPoisonedInstallLockFailsAndLeavesNoEntry) {
  poison(*state_.parakeet_install_lock);
  auto reply = request("install_parakeet", Json{{"modelId", "m1"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Lock poisoned");
  EXPECT_TRUE(jobs(state_.parakeet_install_status).empty());
}

TEST_F(RouterTest, InstallParamsAreCheckedBeforeAnyJob) {
  auto reply = request("install_whisper", Json{{"modelId", 5}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Missing modelId");
  EXPECT_TRUE(jobs(state_.whisper_install_status).empty());
}

TEST_F(RouterTest, AgentMethodsGoToTheAgentHandler) {
  auto status = request("get_agent_status", Json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["connected"], false);
  EXPECT_EQ(request("start_agent_login", Json::object()).error(),
            "Codex App Server failed to start: No such file or directory (os error 2)");
  EXPECT_EQ(request("run_agent_intent", Json{{"transcript", "open notes"}}).error(), kCodexCliNotAvailable);
  EXPECT_EQ(request("cancel_agent_run", Json{{"runId", " "}}).error(), "Missing runId");
  EXPECT_EQ(handle_agent_request(state_, RequestCaller::MainWindowUi, CoreRequest{CoreRequest::Ping{}}).error(), kNotAnAgentRequest);
}

}  // namespace
}  // namespace orvix::core
