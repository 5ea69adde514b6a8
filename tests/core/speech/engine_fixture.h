// What the engine tests share: a private temp folder (TMPDIR) and home for each test, so leftover
// recordings are visible and the user's real data directory is never touched; a headless
// microphone; the engine-event channel; and waits for the engines' threads and children.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_capture.h"
#include "core/transcription_event.h"
#include "platform/headless/headless_audio_input.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace orvix::core {
// Readable failures for compared events.
inline void PrintTo(const TranscriptionEvent& event, std::ostream* out) {
  *out << kind_name(event.kind) << "(\"" << event.text << "\")";
}
}  // namespace orvix::core

namespace orvix::testing {

// The process has ended and been reaped.
inline bool process_gone(const std::string& pid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return eventually([&] { return !std::filesystem::exists("/proc/" + pid); }, limit);
}

class EngineTest : public ::testing::Test {
 protected:
  // `engine` names the engine's temporary recordings ("orvix-{engine}-…").
  explicit EngineTest(std::string engine) : recording_prefix_("orvix-" + std::move(engine) + "-") {}

  void SetUp() override {
    input_->set_devices({platform::RawInputDevice{41, "USB Mic", 1}});
    input_->set_default_input_device(41);
    core::audio_capture::set_audio_input(input_);
  }
  void TearDown() override { core::audio_capture::set_audio_input(nullptr); }

  // Starts a dictation and speaks one 20 ms block whose peak is `amplitude`.
  template <typename Engine>
  void record(Engine& engine, float amplitude) {
    ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
    std::vector<float> block(320, 0.0f);
    block[100] = amplitude;
    block[200] = -amplitude / 2;
    ASSERT_EQ(input_->push_samples(block), 1u);
  }

  std::optional<core::TranscriptionEvent> next_event(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto event = events_->recv_timeout(limit);
    if (!event) return std::nullopt;
    return *event;
  }

  // The engine's temporary recordings still on disk.
  std::vector<std::string> recordings_left() const {
    std::vector<std::string> names;
    auto dir = core::audio_capture::private_audio_dir();
    if (!dir) return names;
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(recording_prefix_)) names.push_back(name);
    }
    return names;
  }

  // The transcription thread deletes its recording last: once none is left, every event it was
  // going to send is already on the channel.
  void wait_until_threads_done() {
    ASSERT_TRUE(eventually([&] { return recordings_left().empty(); })) << recordings_left().front();
  }

  TempDir work_;
  TempDir tmp_;
  TempDir home_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().string()};
  ScopedEnv home_env_{"HOME", home_.path().string()};
  std::shared_ptr<platform::HeadlessAudioInput> input_ = std::make_shared<platform::HeadlessAudioInput>();
  core::EngineEventSender events_ = std::make_shared<core::EngineEventChannel>();
  platform::Platform app_;

 private:
  std::string recording_prefix_;
};

}  // namespace orvix::testing
