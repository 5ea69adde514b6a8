// Stopping a dictation: the speech-activity decision as a table, and through the controller the
// skip of a silent recording (no recogniser runs) and the transcription of real speech by the real
// whisper-cli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dictation_fixture.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;
using speech::activity_gate::DictationActivity;
using speech::activity_gate::DictationGateConfig;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

DictationActivity activity(float peak, uint32_t longest_run = 0, uint32_t active_frames = 0) {
  DictationActivity a;
  a.frames = 10;
  a.session_peak = peak;
  a.longest_run = longest_run;
  a.active_frames = active_frames;
  return a;
}

TEST(SpeechActivityDecisionTest, StrictBelowSkipsAndAtLeastTranscribes) {
  const DictationGateConfig gate = speech::activity_gate::default_profile();
  ASSERT_EQ(gate.silence_peak_max, 0.003f);
  ASSERT_EQ(gate.min_consec_frames, 2u);
  ASSERT_EQ(gate.min_total_frames, 4u);
  ASSERT_EQ(gate.low_peak_max_for_empty, 0.06f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    DictationActivity activity;
    StopDecision decision;
  };
  const std::vector<Case> cases = {
      {"silent", activity(0.0f), StopDecision::Skip},
      {"just below the silence peak, whatever the runs", activity(0.0029f, 50, 50), StopDecision::Skip},
      {"at the silence peak with a run at the minimum", activity(0.003f, 2, 0), StopDecision::Transcribe},
      {"at the silence peak without activity", activity(0.003f, 0, 0), StopDecision::Skip},
      {"quiet, run at the minimum", activity(0.01f, 2, 2), StopDecision::Transcribe},
      {"quiet, run one short, frames one short", activity(0.01f, 1, 3), StopDecision::Skip},
      {"quiet, frames at the minimum", activity(0.01f, 1, 4), StopDecision::Transcribe},
      {"at the empty-result peak without activity", activity(0.06f, 0, 0), StopDecision::Transcribe},
      {"just below the empty-result peak", activity(0.0599f, 0, 0), StopDecision::Skip},
      {"loud but never active", activity(0.5f, 0, 0), StopDecision::Transcribe},
      {"a peak that is not a number counts as 0", activity(nan, 50, 50), StopDecision::Skip},
      {"an infinite peak counts as 0", activity(inf, 50, 50), StopDecision::Skip},
  };
  for (const Case& c : cases) EXPECT_EQ(speech_activity_decision(c.activity, gate), c.decision) << c.name;

  // The loud-peak override matters where it lies below the empty-result peak.
  DictationGateConfig custom = gate;
  custom.low_peak_max_for_empty = 0.2f;
  custom.override_loud_peak = 0.1f;
  EXPECT_EQ(speech_activity_decision(activity(0.1f), custom), StopDecision::Transcribe);
  EXPECT_EQ(speech_activity_decision(activity(0.0999f), custom), StopDecision::Skip);
}

TEST(SpeechActivityDecisionTest, LabelsOfTheLogLine) {
  EXPECT_EQ(as_str(StopDecision::Skip), "skip");
  EXPECT_EQ(as_str(StopDecision::Transcribe), "transcribe");
  EXPECT_EQ(engine_log_label(settings::SttProvider::Whisper), "whisperLocal");
  EXPECT_EQ(engine_log_label(settings::SttProvider::Parakeet), "parakeetLocal");
  EXPECT_EQ(engine_log_label(settings::SttProvider::Qwen), "qwenLocal");
}

class DictationStopTest : public DictationFixture {};

TEST_F(DictationStopTest, ASilentRecordingIsDroppedWithoutRunningTheRecogniser) {
  const auto ran = work_ / "recogniser-ran";
  ScopedEnv probe("WHISPER_STANDIN_PROBE", ran.string());
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "should never appear");
  CoreController c = build(standin_settings());
  start_listening(c);
  ASSERT_EQ(c.current_state(), AppState::Listening);
  speak(0.0f, 10);
  ASSERT_TRUE(eventually([&] { return c.activity->snapshot().frames >= 3; }));
  ASSERT_THAT(temp_entries("orvix-whisper-"), Not(IsEmpty()));

  stop_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_TRUE(c.low_audio_skipped->load());
  EXPECT_EQ(events_of("partial"), (std::vector<Json>{{{"text", ""}, {"type", "partial"}}}));
  const auto stopped = tracked("Dictation Stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].at("decision"), "skip");
  EXPECT_EQ(stopped[0].at("active_frames_total"), 0);
  EXPECT_EQ(stopped[0].at("peak_max"), 0.0);
  const auto last = **c.last_activity->lock();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(stopped[0].at("total_frames"), last->frames);
  EXPECT_THAT(log_text(),
              ContainsRegex("dictation stop: engine=whisperLocal frames=[0-9]+ active_total=0 max_consec=0 cur_consec=0 "
                            "peak_max=0\\.0000 last_level=0\\.0000 last_peak=0\\.0000 decision=skip "
                            "gate\\(active_min=0\\.020 silence_peak=0\\.0030 low_peak_empty=0\\.060\\)"));

  // The recording is gone and nothing will come of it.
  EXPECT_EQ(c.whisper.meter_snapshot(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return temp_entries("orvix-whisper-").empty(); }));
  EXPECT_EQ(next_engine_event(c, std::chrono::milliseconds(500)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(DictationStopTest, TheLogLineAndAnalyticsCarryTheCountsOfThisDictation) {
  timings_.meter_period = std::chrono::hours(1);  // one reading at the start, then none
  CoreController c = build(standin_settings());
  start_listening(c);
  ASSERT_TRUE(eventually([&] { return !events_of("mic_level").empty(); }));  // the one reading is done
  c.activity->reset();
  for (int i = 0; i < 3; ++i) c.activity->record_frame(0.05f, 0.0712f, 0.02f);
  c.activity->record_frame(0.01f, 0.02f, 0.02f);

  stop_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Processing);
  EXPECT_FALSE(c.low_audio_skipped->load());
  EXPECT_TRUE(log_has("dictation stop: engine=whisperLocal frames=4 active_total=3 max_consec=3 cur_consec=0 "
                      "peak_max=0.0712 last_level=0.0100 last_peak=0.0200 decision=transcribe "
                      "gate(active_min=0.020 silence_peak=0.0030 low_peak_empty=0.060)"));
  const auto stopped = tracked("Dictation Stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (analytics::PropertyMap{{"decision", "transcribe"},
                                                {"total_frames", 4},
                                                {"active_frames_total", 3},
                                                {"peak_max", static_cast<double>(0.0712f)}}));
  EXPECT_EQ(**c.last_activity->lock(), c.activity->snapshot());
  // The engine applies its own silence rule to what it recorded (nothing): an empty final.
  EXPECT_EQ(next_engine_event(c, std::chrono::seconds(20)), TranscriptionEvent::final_text(""));
}

TEST_F(DictationStopTest, SpeechIsRecordedAndTranscribedByTheRealProgram) {
  REQUIRE_REAL_WHISPER_CLI();
  const auto model = work_ / "scripted.bin";
  const auto speech = work_ / "speech.wav";
  orvix::testing::make_scripted_model(model, "please book a table for two at seven", "1.0");
  orvix::testing::make_speech_wav(speech, "Please book a table for two at seven.");
  ASSERT_TRUE(backends_.audio_input->play_wav(platform::WavPlayback{speech, 1.0, 320, true}).has_value());
  CoreController c = build(whisper_settings(orvix::testing::real_whisper_cli(), model));

  start_listening(c);
  ASSERT_EQ(c.current_state(), AppState::Listening);
  ASSERT_TRUE(backends_.audio_input->wait_for_completed_playbacks(1, std::chrono::seconds(60)));
  const DictationActivity heard = c.activity->snapshot();
  EXPECT_GT(heard.session_peak, 0.05f);
  EXPECT_GE(heard.longest_run, 2u);

  stop_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Processing);
  const auto states = events_of("state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["state"], "processing");
  EXPECT_EQ(tracked("Dictation Stopped").at(0).at("decision"), "transcribe");
  EXPECT_EQ(next_engine_event(c, std::chrono::seconds(120)),
            TranscriptionEvent::final_text("please book a table for two at seven"));
  EXPECT_TRUE(eventually([&] { return temp_entries("orvix-whisper-").empty(); }));
}

TEST_F(DictationStopTest, AStopOutsideListeningChangesNothing) {
  CoreController c = build(standin_settings());
  for (AppState busy : {AppState::Processing, AppState::Correcting}) {
    c.set_state(busy);
    const size_t events = this->events().size();
    stop_listening(c);
    toggle_listening(c);
    EXPECT_EQ(c.current_state(), busy);
    EXPECT_EQ(this->events().size(), events);
  }
  c.set_state(AppState::Idle);
  stop_listening(c);  // idle without a queued start
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_THAT(log_text(), Not(HasSubstr("dictation stop:")));
  EXPECT_TRUE(tracked("Dictation Stopped").empty());
}

TEST_F(DictationStopTest, ToggleStartsAManualDictationAndThenStopsIt) {
  CoreController c = build(standin_settings());
  toggle_listening(c);
  ASSERT_EQ(c.current_state(), AppState::Listening);
  EXPECT_EQ(**c.session_source->lock(), DictationSessionSource::Manual);
  toggle_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Idle);  // nothing was said
  EXPECT_EQ(tracked("Dictation Stopped").at(0).at("decision"), "skip");
}

}  // namespace
}  // namespace orvix::core::controller::testing
