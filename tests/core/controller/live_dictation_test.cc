// Live dictation: the chunk cut rules on played speech and tones, the worker's queue limit, the
// final pass, the private files that never outlive a session, and the controller's live start,
// its fallback to a normal recording and both stops. Chunks are transcribed by the whisper-cli
// stand-in (a real child process per chunk), which answers WHISPER_STANDIN_TRANSCRIPT.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include "core/controller/live_dictation.h"
#include "dictation_fixture.h"

namespace orvix::core::controller::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr size_t kRate = 16000;

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f); }

std::vector<float> tone(double seconds, float amplitude = 0.3f) {
  std::vector<float> out(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / kRate));
  return out;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class LiveDictationTest : public DictationFixture {
 protected:
  LiveDictationTest() { orvix::testing::write_text(work_ / "model.bin", "model bytes"); }

  LiveDictationProvider standin_provider() {
    speech::WhisperConfig config;
    config.model_id = "tiny";
    config.model_path = (work_ / "model.bin").string();
    config.binary_path = orvix::testing::whisper_standin().string();
    return LiveDictationProvider::whisper(speech::WhisperEngine(events_, config), "en");
  }

  std::shared_ptr<LiveDictationSession> start_session(LiveDictationLimits limits = {}) {
    auto started = LiveDictationSession::start(standin_provider(), {}, events_, logger_, limits);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? *started : nullptr;
  }

  // The user starts speaking now.
  void play(std::vector<float> samples) { voice_ = std::make_unique<Voice>(backends_.audio_input, std::move(samples)); }
  bool wait_until_said() { return voice_ && voice_->wait_until_said(std::chrono::seconds(30)); }

  // Speech by espeak-ng, as 16 kHz samples.
  std::vector<float> spoken(const std::string& text) {
    const fs::path wav = work_ / ("spoken-" + std::to_string(played_++) + ".wav");
    orvix::testing::make_speech_wav(wav, text);
    auto decoded = platform::decode_wav_file(wav);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? decoded->samples : std::vector<float>{};
  }

  // Every event sent so far, and then those that arrive within `quiet` of each other.
  std::vector<TranscriptionEvent> drain(std::chrono::milliseconds quiet) {
    std::vector<TranscriptionEvent> out;
    while (auto event = events_->recv_timeout(quiet)) out.push_back(*event);
    return out;
  }

  std::optional<TranscriptionEvent> next_of(TranscriptionEvent::Kind kind, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events_->recv_timeout(std::chrono::milliseconds(50));
      if (event && event->kind == kind) return *event;
      if (event) seen_.push_back(*event);
    }
    return std::nullopt;
  }

  size_t count_of(const std::vector<TranscriptionEvent>& events, TranscriptionEvent::Kind kind) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.kind == kind; }));
  }

  bool no_session_files() const { return temp_entries("orvix-live-dictation-").empty(); }

  EngineEventSender events_ = std::make_shared<EngineEventChannel>();
  diagnostics::DiagnosticsLogger logger_{log_path(), false};
  std::vector<TranscriptionEvent> seen_;
  int played_ = 0;
  std::unique_ptr<Voice> voice_;
};

TEST_F(LiveDictationTest, ChunksEndAtPausesAreTypedAndNoFileOutlivesTheSession) {
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "chunk words");
  std::vector<float> samples = spoken("Hello there.");
  const std::vector<float> second = spoken("See you soon.");
  const std::vector<float> pause = silence(1.2);
  samples.insert(samples.end(), pause.begin(), pause.end());
  samples.insert(samples.end(), second.begin(), second.end());
  samples.insert(samples.end(), pause.begin(), pause.end());

  auto session = start_session();
  ASSERT_TRUE(session);
  play(samples);
  const fs::path dir = session->chunk_dir();
  EXPECT_EQ(dir.parent_path(), tmp_.path());
  EXPECT_THAT(dir.filename().string(), ::testing::StartsWith("orvix-live-dictation-"));
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_TRUE(wait_until_said());

  // One chunk per phrase, each cut at the pause after it; the silence after the second phrase is
  // still being recorded.
  ASSERT_TRUE(eventually([&] { return session->chunks().size() == 2; }, std::chrono::seconds(5)));
  EXPECT_THAT(session->chunks(), ElementsAre(dir / "chunk_0000.wav", dir / "chunk_0001.wav"));
  for (const auto& chunk : session->chunks()) EXPECT_EQ(mode_of(chunk), 0600u) << chunk;
  ASSERT_TRUE(eventually([&] { return session->pending_jobs() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(drain(std::chrono::milliseconds(200)), (std::vector<TranscriptionEvent>{
                                                       TranscriptionEvent::live_chunk("chunk words"),
                                                       TranscriptionEvent::live_chunk("chunk words")}));
  const float peak = session->meter_snapshot().second;
  EXPECT_GT(peak, 0.05f);

  // The stop: the silent chunk is dropped, the two phrases are joined and transcribed again.
  stop_live_dictation_session(session, standin_provider(), events_, logger_);
  EXPECT_EQ(events_->recv_timeout(std::chrono::seconds(20)).value_or(TranscriptionEvent::error("none")),
            TranscriptionEvent::live_final("chunk words"));
  EXPECT_TRUE(eventually([&] { return no_session_files(); }, std::chrono::seconds(20)));
  EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("live dictation:")));
}

TEST_F(LiveDictationTest, SpeechWithoutAPauseIsCutAtTheLongestChunk) {
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "words");
  play(tone(20.0));
  LiveDictationLimits limits;
  limits.longest_whole_seconds = std::chrono::seconds(0);  // cut at the first poll after one second
  auto session = start_session(limits);
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->chunks().size() == 3; }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(session->chunks().size(), 3u);  // a tone never pauses: only the length cut them

  // The chunk recorded when the stop comes is kept for the final file only.
  stop_live_dictation_session(session, standin_provider(), events_, logger_);
  ASSERT_TRUE(next_of(TranscriptionEvent::Kind::LiveFinal, std::chrono::seconds(20)).has_value());
  const std::vector<fs::path> kept = session->chunks();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.back(), session->chunk_dir() / "chunk_0003.wav");
  EXPECT_LE(count_of(seen_, TranscriptionEvent::Kind::LiveChunk), 3u);
  EXPECT_TRUE(eventually([&] { return no_session_files(); }, std::chrono::seconds(20)));
}

TEST_F(LiveDictationTest, AFourthChunkWaitingEndsLiveTypingButNotTheFinalPass) {
  auto slow = std::make_unique<ScopedEnv>("WHISPER_STANDIN_SLEEP", "5");
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "all of it");
  play(tone(20.0));
  LiveDictationLimits limits;
  limits.longest_whole_seconds = std::chrono::seconds(0);
  auto session = start_session(limits);
  ASSERT_TRUE(session);
  // The first chunk keeps the worker busy; the second and third wait; the fourth would be one too many.
  ASSERT_TRUE(eventually([&] { return !session->chunk_streaming(); }, std::chrono::seconds(10)));
  EXPECT_EQ(session->pending_jobs(), 3u);
  EXPECT_GE(session->chunks().size(), 4u);

  slow.reset();
  stop_live_dictation_session(session, standin_provider(), events_, logger_);
  EXPECT_EQ(next_of(TranscriptionEvent::Kind::LiveFinal, std::chrono::seconds(20)),
            TranscriptionEvent::live_final("all of it"));
  EXPECT_TRUE(eventually([&] { return no_session_files(); }, std::chrono::seconds(20)));
  // The first chunk's text came after live typing had been given up.
  for (auto& event : drain(std::chrono::milliseconds(100))) seen_.push_back(event);
  EXPECT_EQ(count_of(seen_, TranscriptionEvent::Kind::LiveChunk), 0u);
}

TEST_F(LiveDictationTest, SilenceOnlyKeepsNoChunkAndEndsWithAnEmptyFinal) {
  play(silence(3.0));
  auto session = start_session();
  ASSERT_TRUE(session);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop_live_dictation_session(session, standin_provider(), events_, logger_);
  EXPECT_THAT(session->chunks(), IsEmpty());
  EXPECT_EQ(events_->try_recv(), TranscriptionEvent::live_final(""));
  EXPECT_TRUE(eventually([&] { return no_session_files(); }));
}

TEST_F(LiveDictationTest, AChunkAtTheEmptyResultPeakIsDroppedAtOnce) {
  const float empty_peak = speech::activity_gate::gate_config().low_peak_max_for_empty;
  for (const float amplitude : {empty_peak, std::nextafter(empty_peak, 1.0f)}) {
    SCOPED_TRACE(amplitude);
    auto session = start_session();
    ASSERT_TRUE(session);
    for (int i = 0; i < 20; ++i) {
      speak(amplitude);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 45; ++i) {
      speak(0.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const fs::path first = session->chunk_dir() / "chunk_0000.wav";
    ASSERT_TRUE(eventually([&] { return fs::exists(session->chunk_dir() / "chunk_0001.wav"); }));
    if (amplitude == empty_peak) {
      EXPECT_THAT(session->chunks(), IsEmpty());
      EXPECT_FALSE(fs::exists(first));
    } else {
      EXPECT_THAT(session->chunks(), ElementsAre(first));
      EXPECT_TRUE(fs::exists(first));
    }
    session->stop_capture();
    session->cleanup_without_final();
    EXPECT_TRUE(eventually([&] { return no_session_files(); }));
  }
}

// The app quits while a live dictation records: its chunks go with the quit's clean-up.
TEST_F(LiveDictationTest, AQuitDuringALiveDictationLeavesNoChunkBehind) {
  auto session = start_session();
  ASSERT_TRUE(session);
  play(tone(0.6));
  ASSERT_TRUE(eventually([&] { return fs::exists(session->chunk_dir() / "chunk_0000.wav"); }));
  end_dictations_for_exit(nullptr);
  EXPECT_TRUE(no_session_files());
  session->stop_capture();
  session->cleanup_without_final();
}

TEST_F(LiveDictationTest, ACaptureThatCannotStartFailsTheStartAndLeavesNothing) {
  // A capture tries the voice-processing input on the device, then on the default, then the plain one.
  backends_.audio_input->fail_next_opens(3, "Input device went away");
  audio_capture::AudioCaptureOptions options;
  options.voice_processing = true;
  auto started = LiveDictationSession::start(standin_provider(), options, events_, logger_);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Input device went away");
  EXPECT_TRUE(log_has("live dictation: capture start failed: Input device went away"));
  EXPECT_TRUE(no_session_files());
  EXPECT_EQ(events_->try_recv(), std::nullopt);
}

TEST(LiveChunkNameTest, FourDigitsFromZero) {
  EXPECT_EQ(live_chunk_file_name(0), "chunk_0000.wav");
  EXPECT_EQ(live_chunk_file_name(42), "chunk_0042.wav");
  EXPECT_EQ(live_chunk_file_name(12345), "chunk_12345.wav");
}

// --- Through the controller ---

class ControllerLiveDictationTest : public LiveDictationTest {
 protected:
  void focus_text_field(const std::string& bundle = "com.example.editor", const std::string& name = "Editor") {
    backends_.workspace->set_frontmost_app(platform::RunningApp{42, bundle, name});
    backends_.accessibility->set_focused_app_pid(42);
    backends_.accessibility->set_focused_element(platform::FocusedElement{42, "AXTextField", std::nullopt, std::nullopt});
  }
  std::shared_ptr<LiveDictationSession> live_session(CoreController& c) { return **c.live_session->lock(); }

  // A controller that will dictate live into the focused text field.
  CoreController build_live() {
    focus_text_field();
    return build(standin_settings({{"live_transcription_enabled", true}}));
  }

  ScopedEnv experiment_{"ORVIX_LIVE_DICTATION_EXPERIMENT", "1"};
};

TEST_F(ControllerLiveDictationTest, LiveDictationStartsOnlyWhenEveryConditionHolds) {
  struct Case {
    std::string name;
    bool setting = true;
    bool experiment = true;
    bool focused = true;
    std::string bundle = "com.example.editor";
    bool remote_compat = true;
    std::optional<std::string> role = "AXTextField";
    bool live = false;
  };
  const std::vector<Case> cases = {
      {.name = "all hold", .live = true},
      {.name = "setting off", .setting = false},
      {.name = "experiment off", .experiment = false},
      {.name = "no target", .focused = false},
      {.name = "remote desktop", .bundle = "com.microsoft.rdc.macos"},
      {.name = "remote desktop without compatibility", .bundle = "com.microsoft.rdc.macos", .remote_compat = false,
       .live = true},
      {.name = "not editable", .role = "AXButton"},
      {.name = "unresolved", .role = std::nullopt},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::optional<ScopedEnv> experiment_off;
    if (!test_case.experiment) experiment_off.emplace("ORVIX_LIVE_DICTATION_EXPERIMENT", std::nullopt);
    backends_.workspace->set_running_apps({});
    backends_.workspace->set_frontmost_app(std::nullopt);
    backends_.accessibility->set_focused_app_pid(std::nullopt);
    if (test_case.focused) focus_text_field(test_case.bundle, "App");
    backends_.accessibility->set_focused_element(
        platform::FocusedElement{42, test_case.role, std::nullopt, std::nullopt});
    CoreController c = build(standin_settings(
        {{"live_transcription_enabled", test_case.setting}, {"remote_desktop_compat_enabled", test_case.remote_compat}}));
    start_listening(c);
    ASSERT_EQ(c.current_state(), AppState::Listening);
    EXPECT_EQ(live_session(c) != nullptr, test_case.live);
    EXPECT_EQ(c.live_insertion_active, test_case.live);
    EXPECT_EQ(c.whisper.meter_snapshot().has_value(), !test_case.live);
    stop_listening(c);  // nothing was said: dropped
    EXPECT_EQ(c.current_state(), AppState::Idle);
    EXPECT_EQ(live_session(c), nullptr);
    EXPECT_TRUE(eventually([&] { return no_session_files(); }));
  }
}

TEST_F(ControllerLiveDictationTest, LiveFallsBackToANormalRecordingWhenItsStartFails) {
  CoreController c = build_live();
  // The live capture's three attempts fail; the engine's own capture then works.
  backends_.audio_input->fail_next_opens(3, "Input device busy");
  start_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Listening);
  EXPECT_TRUE(log_has("live dictation: capture start failed: Input device busy"));
  EXPECT_TRUE(log_has("live dictation: start failed; falling back to batch: Input device busy"));
  EXPECT_EQ(live_session(c), nullptr);
  EXPECT_FALSE(c.live_insertion_active);
  EXPECT_TRUE(c.whisper.meter_snapshot().has_value());
  EXPECT_TRUE(events_of("error").empty());
  EXPECT_EQ(tracked("Dictation Started").size(), 1u);
  EXPECT_TRUE(no_session_files());
  c.cancel_active_engine(c.app);
}

TEST_F(ControllerLiveDictationTest, AStoppedLiveDictationIsTranscribedOnceMoreAsAWhole) {
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "the whole text");
  std::vector<float> samples = spoken("Hello there.");
  const std::vector<float> pause = silence(1.0);
  samples.insert(samples.end(), pause.begin(), pause.end());
  CoreController c = build_live();
  start_listening(c);
  ASSERT_NE(live_session(c), nullptr);
  play(samples);
  ASSERT_TRUE(wait_until_said());

  stop_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Processing);
  EXPECT_EQ(live_session(c), nullptr);
  EXPECT_FALSE(c.live_insertion_active);
  EXPECT_EQ(tracked("Dictation Stopped").at(0).at("decision"), "transcribe");
  std::optional<TranscriptionEvent> final_event;
  while (auto event = next_engine_event(c, std::chrono::seconds(20))) {
    if (event->kind != TranscriptionEvent::Kind::LiveChunk) {
      final_event = event;
      break;
    }
  }
  EXPECT_EQ(final_event, TranscriptionEvent::live_final("the whole text"));
  EXPECT_TRUE(eventually([&] { return no_session_files(); }, std::chrono::seconds(20)));
}

TEST_F(ControllerLiveDictationTest, ASilentLiveDictationIsDroppedWithItsFiles) {
  CoreController c = build_live();
  start_listening(c);
  auto session = live_session(c);
  ASSERT_NE(session, nullptr);
  c.live_inserted_text = "typed so far";
  stop_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_EQ(live_session(c), nullptr);
  EXPECT_FALSE(c.live_insertion_active);
  EXPECT_EQ(c.live_inserted_text, "");
  EXPECT_FALSE(session->chunk_streaming());
  EXPECT_EQ(events_of("partial").size(), 1u);
  EXPECT_TRUE(eventually([&] { return no_session_files(); }));
  EXPECT_EQ(next_engine_event(c, std::chrono::milliseconds(300)), std::nullopt);
}

TEST_F(ControllerLiveDictationTest, OnceLiveTypingEndsNoChunkGoesToTheRecogniser) {
  // The stand-in counts its runs: each one is a chunk (or the final file) given to the recogniser.
  const fs::path calls = work_ / "calls.txt";
  ScopedEnv counting("WHISPER_STANDIN_CALLS", calls.string());
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "the whole text");
  const auto runs = [&] {
    std::vector<std::string> lines;
    if (!fs::exists(calls)) return lines;
    std::istringstream in(orvix::testing::read_text(calls));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  CoreController c = build_live();
  start_listening(c);
  auto session = live_session(c);
  ASSERT_NE(session, nullptr);

  // The user moves to another application: the next chunk text finds it and ends live typing.
  backends_.workspace->set_frontmost_app(platform::RunningApp{43, "com.example.other", "Other"});
  backends_.accessibility->set_focused_app_pid(43);
  backends_.accessibility->set_focused_element(platform::FocusedElement{43, "AXTextField", std::nullopt, std::nullopt});
  c.handle_transcription_event(TranscriptionEvent::live_chunk("hello"));
  EXPECT_FALSE(c.live_insertion_active);
  EXPECT_TRUE(log_has("live dictation: insertion disabled reason=focus_changed"));
  EXPECT_FALSE(session->chunk_streaming());

  // Two phrases, each cut at its pause: both are kept for the final pass, neither is queued.
  std::vector<float> samples = spoken("Hello there.");
  const std::vector<float> second = spoken("See you soon.");
  const std::vector<float> pause = silence(1.2);
  samples.insert(samples.end(), pause.begin(), pause.end());
  samples.insert(samples.end(), second.begin(), second.end());
  samples.insert(samples.end(), pause.begin(), pause.end());
  play(samples);
  ASSERT_TRUE(wait_until_said());
  ASSERT_TRUE(eventually([&] { return session->chunks().size() >= 2; }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(session->pending_jobs(), 0u);
  EXPECT_THAT(runs(), IsEmpty());

  // The stop transcribes the joined file, once.
  stop_listening(c);
  std::optional<TranscriptionEvent> final_event;
  while (auto event = next_engine_event(c, std::chrono::seconds(20))) {
    if (event->kind == TranscriptionEvent::Kind::LiveFinal) {
      final_event = event;
      break;
    }
  }
  EXPECT_EQ(final_event, TranscriptionEvent::live_final("the whole text"));
  const std::vector<std::string> ran = runs();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_THAT(ran[0], HasSubstr("final-"));
  EXPECT_TRUE(eventually([&] { return no_session_files(); }, std::chrono::seconds(20)));
}

TEST_F(ControllerLiveDictationTest, ALiveSessionLeftBehindIsStoppedByTheNextStart) {
  CoreController c = build_live();
  start_listening(c);
  auto stale = live_session(c);
  ASSERT_NE(stale, nullptr);
  // A HUD preview's stop returns to idle without a dictation stop.
  stop_hud_preview(c);
  ASSERT_EQ(c.current_state(), AppState::Idle);
  backends_.accessibility->set_focused_element(platform::FocusedElement{42, "AXButton", std::nullopt, std::nullopt});
  start_listening(c);
  EXPECT_EQ(live_session(c), nullptr);
  EXPECT_TRUE(c.whisper.meter_snapshot().has_value());
  EXPECT_FALSE(stale->chunk_streaming());
  EXPECT_TRUE(eventually([&] { return no_session_files(); }));
  c.cancel_active_engine(c.app);
}

}  // namespace
}  // namespace orvix::core::controller::testing
