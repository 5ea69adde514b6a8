// The recording behaviour the Whisper and Parakeet engines share (their recording slot,
// generation, saved copies and configuration), run against both with their stand-in recognisers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/speech/engine_fixture.h"
#include "core/speech/parakeet_engine.h"
#include "core/speech/parakeet_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "core/speech/whisper_engine.h"
#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::write_text;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A row of the status table: what model_name and language_label give for a configuration.
struct NameCase {
  std::string model_id;
  std::optional<std::string> model_path;
  std::string language_code;
  std::string name;
  std::string label;
};

struct WhisperSide {
  using Engine = WhisperEngine;
  using Config = WhisperConfig;
  static constexpr const char* kName = "whisper";
  static constexpr const char* kNoBinary = "Whisper binary not found.";
  static constexpr const char* kTranscriptVariable = "WHISPER_STANDIN_TRANSCRIPT";
  // The generation rises once the capture runs, so a failed capture does not count.
  static constexpr uint64_t kRisesOfAFailedCapture = 0;
  static fs::path copies_dir() { return diagnostics::support_dir() / "Diagnostics" / "Recordings"; }
  static std::vector<NameCase> name_cases() {
    return {
        {"base.en", std::nullopt, "de", "Base (English)", "en (model)"},
        {"base.en", "", " AUTO ", "Base (English)", "en (model)"},
        {"tiny", " ", " AUTO ", "Custom Model", "auto"},
        {"tiny", std::nullopt, " De ", "Tiny", "De"},
        {"tiny", std::nullopt, "", "Tiny", "auto"},
        {"no-such-model", std::nullopt, "fr", "no-such-model", "fr"},
    };
  }

  explicit WhisperSide(const fs::path& work) : model(work / "model.bin") { write_text(model, "model bytes"); }
  Config config() const {
    Config config;
    config.model_id = "tiny";
    config.model_path = model.string();
    config.binary_path = ::orvix::testing::whisper_standin().string();
    return config;
  }
  fs::path model;
};

struct ParakeetSide {
  using Engine = ParakeetEngine;
  using Config = ParakeetConfig;
  static constexpr const char* kName = "parakeet";
  static constexpr const char* kNoBinary = "Parakeet binary not found.";
  static constexpr const char* kTranscriptVariable = "SHERPA_STANDIN_TEXT";
  // The generation rises before the capture is tried, so a failed capture counts.
  static constexpr uint64_t kRisesOfAFailedCapture = 1;
  static fs::path copies_dir() { return diagnostics::support_dir() / "Recordings"; }
  static std::vector<NameCase> name_cases() {
    using ::orvix::testing::kParakeetV3;
    using ::orvix::testing::kSenseVoice;
    return {
        {kParakeetV3, std::nullopt, " AUTO ", "Parakeet TDT 0.6B V3 (Multilingual)", "auto"},
        {kParakeetV3, "", " En ", "Parakeet TDT 0.6B V3 (Multilingual)", "En"},
        {kSenseVoice, " ", "", "Custom Model", "auto"},
        {kSenseVoice, std::nullopt, "zh", "SenseVoice Small (ZH/EN/JA/KO/YUE)", "zh"},
        {"no-such-model", std::nullopt, "fr", "no-such-model", "fr"},
    };
  }

  explicit ParakeetSide(const fs::path& work) : stand_in(work) {}
  Config config() const { return stand_in.config(); }
  ::orvix::testing::ParakeetStandIn stand_in;
};

template <typename Side>
class EngineRecordingTest : public ::orvix::testing::EngineTest {
 protected:
  using Engine = typename Side::Engine;
  EngineRecordingTest() : EngineTest(Side::kName) {}

  typename Side::Config config() const { return side_.config(); }
  ScopedEnv transcript(const std::string& text) const { return ScopedEnv(Side::kTranscriptVariable, text); }

  Side side_{work_.path()};
};

using Sides = ::testing::Types<WhisperSide, ParakeetSide>;
class SideNames {
 public:
  template <typename Side>
  static std::string GetName(int) {
    return Side::kName;
  }
};
TYPED_TEST_SUITE(EngineRecordingTest, Sides, SideNames);

TYPED_TEST(EngineRecordingTest, CancelDiscardsTheRecordingInProgress) {
  typename TestFixture::Engine engine(this->events_, this->config());
  this->record(engine, 0.5f);
  ASSERT_THAT(this->recordings_left(), SizeIs(1));
  const uint64_t generation = engine.generation();

  engine.cancel(this->app_);
  EXPECT_EQ(engine.generation(), generation + 1);
  EXPECT_THAT(this->recordings_left(), IsEmpty());
  EXPECT_FALSE(engine.meter_snapshot().has_value());
  EXPECT_EQ(this->input_->running_streams(), 0u);
  engine.stop_recording(this->app_);  // nothing left to stop
  EXPECT_FALSE(this->events_->try_recv().has_value());
}

TYPED_TEST(EngineRecordingTest, StartWithoutABinaryCancelsTheRecordingInProgress) {
  typename TestFixture::Engine engine(this->events_, this->config());
  this->record(engine, 0.5f);
  const uint64_t generation = engine.generation();
  auto broken = this->config();
  broken.binary_path = (this->work_ / "absent").string();
  engine.update_config(broken);

  const auto started = engine.start(this->app_, false, std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), TypeParam::kNoBinary);
  EXPECT_EQ(engine.generation(), generation + 1);
  EXPECT_THAT(this->recordings_left(), IsEmpty());
  EXPECT_FALSE(engine.meter_snapshot().has_value());
  EXPECT_FALSE(this->events_->try_recv().has_value());
}

TYPED_TEST(EngineRecordingTest, ACaptureThatCannotStartLeavesNothingBehind) {
  this->input_->set_open_failure("Input device is busy");
  typename TestFixture::Engine engine(this->events_, this->config());

  const auto started = engine.start(this->app_, false, std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Input device is busy");
  EXPECT_EQ(engine.generation(), 1u + TypeParam::kRisesOfAFailedCapture);
  EXPECT_FALSE(engine.meter_snapshot().has_value());
  EXPECT_THAT(this->recordings_left(), IsEmpty());

  this->input_->set_open_failure(std::nullopt);
  this->record(engine, 0.5f);
  EXPECT_EQ(engine.generation(), 3u + TypeParam::kRisesOfAFailedCapture);
  // The engine asks for the voice-processing input.
  ASSERT_FALSE(this->input_->open_requests().empty());
  EXPECT_TRUE(this->input_->open_requests().back().voice_processing);
  engine.cancel(this->app_);
}

TYPED_TEST(EngineRecordingTest, MeterReadsTheCaptureWhileRecording) {
  typename TestFixture::Engine engine(this->events_, this->config());
  EXPECT_FALSE(engine.meter_snapshot().has_value());
  this->record(engine, 0.5f);
  std::vector<float> quiet(320, 0.0f);
  quiet[7] = 0.1f;
  this->input_->push_samples(quiet);

  const auto meter = engine.meter_snapshot();
  ASSERT_TRUE(meter.has_value());
  EXPECT_FLOAT_EQ(meter->first, 0.1f);   // the last block's peak
  EXPECT_FLOAT_EQ(meter->second, 0.5f);  // the session's peak
  engine.cancel(this->app_);
  EXPECT_FALSE(engine.meter_snapshot().has_value());
}

TYPED_TEST(EngineRecordingTest, StopWithoutARecordingSendsNothing) {
  typename TestFixture::Engine engine(this->events_, this->config());
  engine.stop_recording(this->app_);
  EXPECT_FALSE(this->events_->try_recv().has_value());
  EXPECT_EQ(engine.generation(), 0u);
}

TYPED_TEST(EngineRecordingTest, CopiesShareTheEngineState) {
  typename TestFixture::Engine engine(this->events_, this->config());
  typename TestFixture::Engine copy = engine;
  this->record(engine, 0.5f);
  EXPECT_TRUE(copy.meter_snapshot().has_value());
  copy.cancel(this->app_);
  EXPECT_FALSE(engine.meter_snapshot().has_value());
  EXPECT_EQ(engine.generation(), 3u);  // start's cancel, the start, the copy's cancel
  auto changed = this->config();
  changed.language_code = "de";
  copy.update_config(changed);
  EXPECT_EQ(engine.config_snapshot().language_code, "de");
}

TYPED_TEST(EngineRecordingTest, AFolderThatCannotBeMadeDoesNotStopTheDictation) {
  const ScopedEnv transcript = this->transcript("still here");
  write_text(TypeParam::copies_dir(), "a file where the folder would go");
  auto config = this->config();
  config.save_recordings = true;
  typename TestFixture::Engine engine(this->events_, config);

  this->record(engine, 0.5f);
  engine.stop_recording(this->app_);
  EXPECT_EQ(this->next_event(), TranscriptionEvent::final_text("still here"));
  this->wait_until_threads_done();
}

TYPED_TEST(EngineRecordingTest, NoCopyWithoutTheSwitchOrForASilentRecording) {
  const ScopedEnv transcript = this->transcript("words");
  auto config = this->config();
  typename TestFixture::Engine engine(this->events_, config);
  this->record(engine, 0.5f);
  engine.stop_recording(this->app_);
  EXPECT_EQ(this->next_event(), TranscriptionEvent::final_text("words"));
  this->wait_until_threads_done();

  config.save_recordings = true;
  engine.update_config(config);
  this->record(engine, 0.001f);
  engine.stop_recording(this->app_);
  EXPECT_EQ(this->events_->try_recv(), TranscriptionEvent::final_text(""));
  EXPECT_FALSE(fs::exists(TypeParam::copies_dir()));
}

TYPED_TEST(EngineRecordingTest, ModelNameAndLanguageLabel) {
  for (const NameCase& c : TypeParam::name_cases()) {
    typename TypeParam::Config config;
    config.model_id = c.model_id;
    config.model_path = c.model_path;
    config.language_code = c.language_code;
    typename TestFixture::Engine engine(std::make_shared<EngineEventChannel>(), config);
    EXPECT_EQ(engine.model_name(), c.name) << c.model_id;
    EXPECT_EQ(language_label(config), c.label) << c.model_id << " " << c.language_code;
    EXPECT_THAT(engine.diagnostics_summary(), ::testing::HasSubstr("| Lang: " + c.label + " |"));
  }
}

}  // namespace
}  // namespace orvix::core::speech
