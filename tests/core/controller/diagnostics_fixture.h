// A core state for the diagnostics tests: a headless microphone with one device, a private
// temporary folder, the long speech-to-text cases off, and helpers that put the Whisper engine on
// a given program and model and the app's spoken recordings under the resource directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/audio_capture.h"
#include "core/core_state_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "core/speech/speech_paths.h"
#include "platform/headless/headless_audio_input.h"

namespace orvix::core::controller::testing {

class DiagnosticsFixture : public orvix::core::testing::CoreStateFixture {
 protected:
  DiagnosticsFixture() {
    input_->set_devices({platform::RawInputDevice{7, "USB Mic", 1}});
    input_->set_default_input_device(7);
    audio_capture::set_audio_input(input_);
  }
  ~DiagnosticsFixture() override { audio_capture::set_audio_input(nullptr); }

  // Rebuilds the controller with the Whisper engine active on this program and model.
  SharedController build_with_whisper(const std::filesystem::path& program, const std::filesystem::path& model) {
    provider_ = std::make_unique<ScopedEnv>("ORVIX_STT_PROVIDER", "whisper");
    whisper_bin_ = std::make_unique<ScopedEnv>("ORVIX_WHISPER_BIN", program.string());
    whisper_model_ = std::make_unique<ScopedEnv>("ORVIX_WHISPER_MODEL_PATH", model.string());
    state_.controller = build_shared();
    return state_.controller;
  }

  // The whisper-cli stand-in of tests/fixtures/bin and a model file for it.
  SharedController build_with_stand_in() {
    orvix::testing::write_text(stand_in_model(), "model bytes");
    return build_with_whisper(orvix::testing::whisper_standin(), stand_in_model());
  }
  std::filesystem::path stand_in_model() const { return home_.path() / "model.bin"; }

  // The bundle's manifest and spoken recordings, as the app ships them.
  void install_bundle_diagnostics() {
    const auto bundle = speech::speech_paths::app_resources_in(std::filesystem::path(ORVIX_BINARY_DIR) / "Orvix.app" /
                                                               "Contents" / "Resources") /
                        "Diagnostics";
    ASSERT_TRUE(std::filesystem::is_regular_file(bundle / "Audio" / "en_hello.wav")) << "build the app's resources first";
    std::filesystem::copy(bundle, resources_root() / "Diagnostics", std::filesystem::copy_options::recursive);
  }

  std::shared_ptr<platform::HeadlessAudioInput> input_ = std::make_shared<platform::HeadlessAudioInput>();
  orvix::testing::TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  ScopedEnv long_cases_{"ORVIX_STT_INCLUDE_LONG", std::nullopt};
  std::unique_ptr<ScopedEnv> provider_;
  std::unique_ptr<ScopedEnv> whisper_bin_;
  std::unique_ptr<ScopedEnv> whisper_model_;
};

}  // namespace orvix::core::controller::testing
