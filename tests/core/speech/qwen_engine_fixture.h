// What the Qwen engine tests share: a private temp folder and home, a ready Qwen runtime made of
// Debian's python3 with the stand-in packages (tests/fixtures/qwen_python), a headless shell whose
// event loop runs on a thread of its own (the main thread the recorders need), a headless
// microphone, a clock the test moves by hand, and a scripted recorder for the cases a real
// microphone cannot give on demand (slow or failing calls).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_capture.h"
#include "core/diagnostics.h"
#include "core/speech/engine_fixture.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_fixtures.h"
#include "platform/audio_recorder.h"
#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

namespace orvix::testing {

// Monotonic time that moves only when told.
class ManualClock {
 public:
  core::speech::qwen::Clock clock() const {
    return [now = now_] { return core::speech::qwen::TimePoint(std::chrono::milliseconds(now->load())); };
  }
  void advance(int64_t ms) const { now_->fetch_add(ms); }
  core::speech::qwen::TimePoint now() const { return clock()(); }

 private:
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
};

// What the scripted recorders do and what was done to them. Every call is counted; a call off the
// main thread is counted separately.
struct RecorderScript {
  std::shared_ptr<platform::Shell> shell;
  std::optional<ManualClock> clock;
  std::atomic<int64_t> record_advances_clock_ms{0};
  std::atomic<int> record_blocks_ms{0};
  std::atomic<bool> fail_create{false};
  std::atomic<bool> fail_record{false};
  std::atomic<float> peak_db{-10.0f};
  // What prepare writes into the file: the stand-in worker reads it as the spoken text.
  std::string spoken = "scripted speech";

  std::atomic<int> created{0};
  std::atomic<int> recording{0};  // recording now
  std::atomic<int> records{0};
  std::atomic<int> stops{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> off_main_calls{0};

  void note_call() {
    if (shell && !shell->is_main_thread()) off_main_calls.fetch_add(1);
  }
};

class ScriptedRecorder final : public platform::AudioRecorder {
 public:
  ScriptedRecorder(std::shared_ptr<RecorderScript> script, std::filesystem::path path)
      : script_(std::move(script)), path_(std::move(path)) {}
  ~ScriptedRecorder() override {
    if (recording_) script_->recording.fetch_sub(1);
    script_->destroyed.fetch_add(1);
  }
  void set_metering_enabled(bool) override { script_->note_call(); }
  bool prepare_to_record() override {
    script_->note_call();
    write_text(path_, script_->spoken);
    return true;
  }
  bool record() override {
    script_->note_call();
    if (const int ms = script_->record_blocks_ms.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (script_->clock) script_->clock->advance(script_->record_advances_clock_ms.load());
    if (script_->fail_record.load()) return false;
    if (!std::filesystem::exists(path_)) write_text(path_, script_->spoken);
    if (!recording_) script_->recording.fetch_add(1);
    recording_ = true;
    script_->records.fetch_add(1);
    return true;
  }
  void stop() override {
    script_->note_call();
    if (recording_) script_->recording.fetch_sub(1);
    recording_ = false;
    script_->stops.fetch_add(1);
  }
  bool delete_recording() override {
    script_->note_call();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    return true;
  }
  void update_meters() override { script_->note_call(); }
  float peak_power(uint32_t) override {
    script_->note_call();
    return script_->peak_db.load();
  }

 private:
  std::shared_ptr<RecorderScript> script_;
  std::filesystem::path path_;
  bool recording_ = false;
};

inline platform::AudioRecorderFactory scripted_recorders(const std::shared_ptr<RecorderScript>& script) {
  return [script](const std::filesystem::path& path, const platform::RecorderSettings&)
             -> std::expected<std::unique_ptr<platform::AudioRecorder>, std::string> {
    script->note_call();
    if (script->fail_create.load()) return std::unexpected(std::string("The input is busy."));
    script->created.fetch_add(1);
    return std::make_unique<ScriptedRecorder>(script, path);
  };
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size()) ++n;
  return n;
}

class QwenEngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kModelId = "mlx-community/Qwen3-ASR-1.7B-8bit";

  QwenEngineTest() {
    write_good_interpreter(box_ / "venv/bin/python");
    std::filesystem::create_directories(box_ / "hf/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit");
    write_text(box_.support() / "Qwen/.runtime-ready", "");
    backends_.audio_input->set_devices({platform::RawInputDevice{41, "USB Mic", 1}});
    backends_.audio_input->set_default_input_device(41);
    core::audio_capture::set_audio_input(backends_.audio_input);
    script_->shell = backends_.shell;
    script_->clock = clock_;
    main_loop_ = std::thread([shell = backends_.shell] { shell->run(); });
    EXPECT_TRUE(backends_.shell->wait_until_running(std::chrono::seconds(10)));
  }

  ~QwenEngineTest() override {
    stop_main_loop();
    core::audio_capture::set_audio_input(nullptr);
  }

  void stop_main_loop() {
    if (!main_loop_.joinable()) return;
    backends_.shell->exit(0);
    main_loop_.join();
  }

  core::speech::QwenConfig config(std::string language = "auto") const {
    return core::speech::QwenConfig{kModelId, std::move(language), false};
  }

  // The real recorder over the headless microphone unless a factory is given.
  core::speech::QwenEngine make_engine(core::speech::QwenEngineOptions options = {}) {
    if (!options.keepwarm_resource_roots) options.keepwarm_resource_roots = std::vector{box_ / "resources"};
    return core::speech::QwenEngine(events_, config(), log_, std::move(options));
  }
  core::speech::QwenEngineOptions scripted_options() const {
    core::speech::QwenEngineOptions options;
    options.clock = clock_.clock();
    options.recorders = scripted_recorders(script_);
    return options;
  }

  std::optional<core::TranscriptionEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto event = events_->recv_timeout(limit);
    if (!event) return std::nullopt;
    return *event;
  }

  std::string log_text() const {
    return std::filesystem::exists(box_ / "orvix.log") ? read_text(box_ / "orvix.log") : std::string();
  }
  size_t log_count(const std::string& needle) const { return count_of(log_text(), needle); }
  bool log_eventually_has(const std::string& needle, size_t times = 1) const {
    return eventually([&] { return log_count(needle) >= times; });
  }
  // The log's messages that begin with the prefix, in order, without their time stamps.
  std::vector<std::string> log_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    const std::string text = log_text();
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      const size_t message = line.find("] ");
      if (message == std::string::npos) continue;
      std::string body = line.substr(message + 2);
      if (body.starts_with(prefix)) out.push_back(std::move(body));
    }
    return out;
  }
  // Each line's text up to the first number field.
  static std::vector<std::string> without_numbers(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.substr(0, line.find(" elapsed_ms=")));
    return out;
  }

  // The Qwen files left in the private recordings folder (the prepared file included).
  std::vector<std::string> qwen_files() const {
    std::vector<std::string> names;
    auto dir = core::audio_capture::private_audio_dir();
    if (!dir) return names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("orvix-qwen-") && !name.starts_with("orvix-qwen-prepared-")) names.push_back(name);
    }
    return names;
  }

  // Waits until no engine thread is left running, so none outlives the test's files and variables.
  void settle(core::speech::QwenEngine& engine) {
    engine.disable_always_armed("test_end");
    engine.join_transcription_task();
    EXPECT_TRUE(eventually([&] {
      return engine.pending_prewarms() == 0 && !engine.keepwarm_running() && !engine.recorder_prewarm_in_flight();
    }));
  }

  // The stand-in worker's records of one kind ("load" or "generate").
  std::vector<base::Json> standin_records(const std::string& event) const {
    std::vector<base::Json> out;
    if (!std::filesystem::exists(box_ / "standin.log")) return out;
    const std::string text = read_text(box_ / "standin.log");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      auto record = base::Json::parse(text.substr(start, end - start), nullptr, false);
      if (!record.is_discarded() && record["event"] == event) out.push_back(std::move(record));
    }
    return out;
  }

  // While the hold file exists the stand-in worker neither loads nor answers.
  void hold_worker() { write_text(box_ / "hold", ""); }
  void release_worker() { std::filesystem::remove(box_ / "hold"); }

  TempDir tmp_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().string()};
  QwenSandbox box_;
  ScopedEnv venv_{"ORVIX_QWEN3_VENV", (box_ / "venv").string()};
  ScopedEnv hf_{"ORVIX_QWEN3_HF_HOME", (box_ / "hf").string()};
  ScopedEnv standin_log_{"ORVIX_TEST_QWEN_LOG", (box_ / "standin.log").string()};
  ScopedEnv hold_{"ORVIX_TEST_QWEN_HOLD", (box_ / "hold").string()};
  ScopedEnv battery_{"ORVIX_QWEN_KEEPWARM_ON_BATTERY", std::nullopt};
  platform::HeadlessBackends backends_ = platform::make_headless_backends();
  platform::Platform app_ = backends_.platform();
  std::thread main_loop_;
  ManualClock clock_;
  std::shared_ptr<RecorderScript> script_ = std::make_shared<RecorderScript>();
  core::EngineEventSender events_ = std::make_shared<core::EngineEventChannel>();
  core::diagnostics::DiagnosticsLogger log_{box_ / "orvix.log", false};
};

}  // namespace orvix::testing
