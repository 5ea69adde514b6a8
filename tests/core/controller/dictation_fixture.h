// The controller fixture with a microphone: the headless audio input as the process-wide input (a
// WAV file or pushed samples stand in for the voice), a temp folder of the test's own (TMPDIR) so
// that every file a dictation leaves behind is visible, and Whisper settings over the real
// whisper-cli or the stand-in program.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "core/audio_capture.h"
#include "core/controller/dictation.h"
#include "core/speech/speech_fixtures.h"

namespace orvix::core::controller::testing {

// A voice that goes on across captures, as a real microphone does: the samples are delivered in
// 20 ms blocks at their real pace to whatever captures run at that moment, then silence until the
// object goes. (A WAV playback of the headless input starts over for every new capture.)
class Voice {
 public:
  Voice(std::shared_ptr<platform::HeadlessAudioInput> input, std::vector<float> samples)
      : thread_([this, input = std::move(input), samples = std::move(samples)] {
          constexpr size_t kBlock = 320;
          const std::vector<float> quiet(kBlock, 0.0f);
          auto next = std::chrono::steady_clock::now();
          for (size_t at = 0; !stop_.load(); at += kBlock) {
            if (at < samples.size()) {
              input->push_samples(std::span<const float>(samples.data() + at, std::min(kBlock, samples.size() - at)));
            } else {
              done_.store(true);
              input->push_samples(quiet);
            }
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Voice() {
    stop_.store(true);
    thread_.join();
  }
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  bool wait_until_said(std::chrono::milliseconds limit) {
    return eventually([&] { return done_.load(); }, limit);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class DictationFixture : public ControllerFixture {
 protected:
  DictationFixture() {
    backends_.audio_input->set_devices({platform::RawInputDevice{7, "Desk Mic", 1}});
    backends_.audio_input->set_default_input_device(7);
    audio_capture::set_audio_input(backends_.audio_input);
  }
  ~DictationFixture() override { audio_capture::set_audio_input(nullptr); }

  // Whisper as the active engine, over this program and model, plus the extra settings given.
  static std::string whisper_settings(const std::filesystem::path& binary, const std::filesystem::path& model,
                                      base::Json extra = base::Json::object()) {
    base::Json settings{{"stt_provider", "whisper"},
                        {"active_stt_model_id", "tiny"},
                        {"whisper_model_id", "tiny"},
                        {"whisper_binary_path", binary.string()},
                        {"whisper_model_path", model.string()},
                        {"whisper_language_code", "en"},
                        {"onboarding_completed", true}};
    for (auto& [key, value] : extra.items()) settings[key] = value;
    return settings.dump();
  }

  // The stand-in program with a model file it never reads.
  std::string standin_settings(base::Json extra = base::Json::object()) {
    orvix::testing::write_text(work_ / "model.bin", "model bytes");
    return whisper_settings(orvix::testing::whisper_standin(), work_ / "model.bin", std::move(extra));
  }

  // Blocks of 20 ms whose peak is `amplitude`, to every running capture.
  void speak(float amplitude, int blocks = 1) {
    std::vector<float> block(320, 0.0f);
    block[160] = amplitude;
    for (int i = 0; i < blocks; ++i) backends_.audio_input->push_samples(block);
  }

  // Entries of the test's temp folder whose names begin with the prefix, and of the recordings'
  // private folder inside it.
  std::vector<std::string> temp_entries(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& dir : {tmp_.path(), tmp_.path() / ("orvix-audio-" + std::to_string(::geteuid()))}) {
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
      }
    }
    return names;
  }

  std::optional<TranscriptionEvent> next_engine_event(CoreController& c, std::chrono::milliseconds limit) {
    auto event = c.engine_events->recv_timeout(limit);
    if (!event) return std::nullopt;
    return *event;
  }

  bool log_has(const std::string& line) const { return log_text().find(line) != std::string::npos; }

  TempDir tmp_;
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path().string()};
  TempDir work_;
};

}  // namespace orvix::core::controller::testing
