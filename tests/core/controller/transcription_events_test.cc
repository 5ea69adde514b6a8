#include "core/controller/transcription_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/controller/insertion_fixture.h"
#include "core/diagnostics_recorder.h"

namespace orvix::core::controller {
namespace {

using speech::activity_gate::DictationActivity;
using speech::activity_gate::DictationGateConfig;
using testing::InsertionFixture;
using testing::eventually;
using testing::kBrowser;
using testing::kEditor;
using Lines = std::vector<std::string>;

TEST(TextForLiveAppendAfter, OneSpaceBetweenChunksExceptAfterOpenersAndBeforeClosers) {
  struct Case {
    std::string typed;
    std::string chunk;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Hello", "world", " world"},
      {"Hello", ", and", ", and"},
      {"(", "note", "note"},
      {"", "  first words ", "first words"},
      {" \t", "first", "first"},
      {"Hello", "  \n", ""},
      {"", "", ""},
      {"Hello  \n", "world", " world"},  // white space after the typed text does not count
      {"path/", "to", "to"},
      {"list[", "0", "0"},
      {"map{", "key", "key"},
      {"done", "!", "!"},
      {"call(x", ")", ")"},
      {"end", ".", "."},
      {"label", ": value", ": value"},
      {"a", "; b", "; b"},
      {"really", "?", "?"},
      {"[a", "]", "]"},
      {"{a", "}", "}"},
      {"Hello", "\"quoted\"", " \"quoted\""},
      {"café", "olé", " olé"},
      {"(", " ) ", ")"},
      {"a)", "b", " b"},  // a closer is no opener
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_for_live_append_after(c.typed, c.chunk), c.expected) << "'" << c.typed << "' + '" << c.chunk << "'";
  }
}

TEST(LowAudioDiscard, OnlyFillerFinalsOfDictationsThatNeverHeardSpeech) {
  const DictationGateConfig gate = speech::activity_gate::default_profile();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A quiet dictation: peak 0.02 (at most 0.03), one active frame, a run of one.
  const DictationActivity quiet{20, 1, 1, 0, 0.02f, 0.0f, 0.0f};
  const auto with = [&](auto change) {
    DictationActivity activity = quiet;
    change(activity);
    return activity;
  };
  struct Case {
    const char* name;
    AppState state;
    std::optional<DictationActivity> activity;
    DictationGateConfig gate;
    std::string text;
    bool discard;
  };
  const std::vector<Case> cases = {
      {"thank you after a quiet take", AppState::Processing, quiet, gate, "Thank you.", true},
      {"thanks with marks and quotes", AppState::Processing, quiet, gate, "  'Thanks!!'  ", true},
      {"upper case, inner blanks", AppState::Idle, quiet, gate, "THANK   YOU", true},
      {"another phrase", AppState::Processing, quiet, gate, "Thanks, everyone", false},
      {"real words", AppState::Processing, quiet, gate, "hello", false},
      {"while listening", AppState::Listening, quiet, gate, "Thank you.", false},
      {"no counts of the dictation", AppState::Processing, std::nullopt, gate, "Thank you.", false},
      {"peak just above the quiet limit", AppState::Processing, with([](auto& a) { a.session_peak = 0.031f; }), gate,
       "Thank you.", false},
      {"peak at the quiet limit", AppState::Processing, with([&](auto& a) { a.session_peak = gate.low_activity_peak_max; }),
       gate, "Thank you.", true},
      {"a run long enough", AppState::Processing, with([](auto& a) { a.longest_run = 2; }), gate, "Thanks", false},
      {"enough active frames", AppState::Processing, with([](auto& a) { a.active_frames = 4; }), gate, "Thanks", false},
      {"a peak that is not a number counts as 0", AppState::Processing, with([&](auto& a) { a.session_peak = nan; }),
       gate, "Thanks", true},
      {"an infinite peak counts as 0 and not loud", AppState::Processing, with([&](auto& a) { a.session_peak = inf; }),
       gate, "Thanks", true},
      {"loud by a lower loud limit", AppState::Processing, quiet,
       [&] {
         DictationGateConfig low = gate;
         low.override_loud_peak = 0.01f;
         return low;
       }(),
       "Thanks", false},
      {"empty text", AppState::Processing, quiet, gate, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_discard_low_audio_final(c.state, c.activity, c.gate, c.text), c.discard) << c.name;
  }
}

class TranscriptionEventsTest : public InsertionFixture {
 protected:
  TranscriptionEventsTest() {
    make_controller();
    with_controller([](CoreController& c) { c.timings.processing_watchdog = std::chrono::milliseconds(60000); });
    capture_events();
  }

  void set_last_activity(const DictationActivity& activity) {
    with_controller([&](CoreController& c) { **c.last_activity->lock() = activity; });
  }
  void enter(AppState next) {
    with_controller([&](CoreController& c) { c.set_state(next); });
  }
  // A live dictation into the editor, listening.
  void start_live() {
    with_controller([&](CoreController& c) {
      c.captured_target = kEditor;
      c.live_insertion_active = true;
      c.live_inserted_text.clear();
      c.set_state(AppState::Listening);
    });
  }
  bool live_insertion_active() {
    bool active = false;
    with_controller([&](CoreController& c) { active = c.live_insertion_active; });
    return active;
  }
  std::string live_inserted_text() {
    std::string text;
    with_controller([&](CoreController& c) { text = c.live_inserted_text; });
    return text;
  }
  size_t partials() const { return captured_events_of("partial").size(); }
  size_t count_logged(const std::string& line) const {
    const std::string text = log_text();
    size_t count = 0;
    for (size_t at = text.find("] " + line + "\n"); at != std::string::npos; at = text.find("] " + line + "\n", at + 1))
      ++count;
    return count;
  }
};

TEST_F(TranscriptionEventsTest, AQuietThankYouIsDroppedAndTheSameAfterLoudSpeechIsInserted) {
  set_last_activity(DictationActivity{20, 1, 1, 0, 0.02f, 0.0f, 0.0f});
  enter(AppState::Processing);
  send(TranscriptionEvent::final_text("Thank you."));
  EXPECT_EQ(state(), AppState::Idle);
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle", "partial "}));
  EXPECT_TRUE(typed().empty());
  EXPECT_TRUE(history_items().empty());

  set_last_activity(DictationActivity{20, 12, 9, 0, 0.5f, 0.1f, 0.2f});
  enter(AppState::Processing);
  send(TranscriptionEvent::final_text("Thank you."));
  ASSERT_TRUE(eventually([&] { return partials() == 2; }));
  EXPECT_EQ(typed(), (Lines{R"(type "Thank you." to 101)"}));
  EXPECT_EQ(diagnostics::copy_recorder(*shared_->lock().value()->recorder).last_final, "Thank you.");
}

TEST_F(TranscriptionEventsTest, AWhiteSpaceFinalEndsTheDictationWithoutFinalOrPartial) {
  enter(AppState::Processing);
  send(TranscriptionEvent::final_text("  \n\t "));
  EXPECT_EQ(state(), AppState::Idle);
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle"}));
  EXPECT_TRUE(history_items().empty());
}

TEST_F(TranscriptionEventsTest, AWhiteSpaceLiveFinalEndsTheDictationAndClearsThePartial) {
  enter(AppState::Processing);
  send(TranscriptionEvent::live_final("   "));
  EXPECT_EQ(state(), AppState::Idle);
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle", "partial "}));
}

TEST_F(TranscriptionEventsTest, AFinalSetsProcessingReportsTheRawTextAndHandsItToTheWorker) {
  enter(AppState::Listening);
  send(TranscriptionEvent::final_text(" push it to git hub "));
  ASSERT_TRUE(eventually([&] { return partials() == 1; }));
  EXPECT_EQ(dictation_events(), (Lines{"state listening", "state processing", "final  push it to git hub ",
                                       "state idle", "partial "}));
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_TRUE(logged("final transcript:  push it to git hub "));
}

TEST_F(TranscriptionEventsTest, AfterASkipEveryLateEventIsDroppedErrorsIncluded) {
  with_controller([](CoreController& c) { c.low_audio_skipped->store(true); });
  send(TranscriptionEvent::error("Whisper model not found (expected ggml-tiny.bin)."));
  send(TranscriptionEvent::final_text("late words"));
  send(TranscriptionEvent::live_final("late words"));
  EXPECT_TRUE(dictation_events().empty());
  EXPECT_TRUE(tracked("Dictation Error").empty());
  // The same error while a dictation is processing is reported.
  enter(AppState::Processing);
  send(TranscriptionEvent::error("Whisper model not found (expected ggml-tiny.bin)."));
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle",
                                       "error Whisper model not found (expected ggml-tiny.bin)."}));
}

TEST_F(TranscriptionEventsTest, AnErrorEndsTheDictationWithItsCodeAndCategory) {
  enter(AppState::Processing);
  send(TranscriptionEvent::error("Whisper binary not found"));
  EXPECT_EQ(state(), AppState::Idle);
  const auto errors = captured_events_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "whisper_missing_binary");
  const auto props = tracked("Dictation Error");
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].at("error_category"), "model");
  // Recorded twice: without a code by the routing, then with it by the error path.
  EXPECT_EQ(count_logged("error: Whisper binary not found"), 2u);
}

TEST_F(TranscriptionEventsTest, LiveChunksAreTypedToTheCapturedApplicationWithTheSeparatorRule) {
  start_live();
  for (const char* chunk : {"Hello", " world ", ", and", "(", "note", "git hub", "   "}) {
    send(TranscriptionEvent::live_chunk(chunk));
  }
  EXPECT_EQ(typed(), (Lines{R"(type "Hello" to 101)", R"(type " world" to 101)", R"(type ", and" to 101)",
                            R"(type " (" to 101)", R"(type "note" to 101)", R"(type " GitHub" to 101)"}));
  EXPECT_EQ(live_inserted_text(), "Hello world, and (note GitHub");
  EXPECT_TRUE(live_insertion_active());
  EXPECT_EQ(diagnostics::copy_recorder(*shared_->lock().value()->recorder).last_insert, " GitHub");
  EXPECT_EQ(state(), AppState::Listening);
  // Chunks are not finals.
  EXPECT_TRUE(captured_events_of("final").empty());
}

TEST_F(TranscriptionEventsTest, LiveChunksOutsideAListeningLiveDictationAreIgnored) {
  with_controller([](CoreController& c) {
    c.captured_target = kEditor;
    c.set_state(AppState::Listening);
  });
  send(TranscriptionEvent::live_chunk("not live"));
  start_live();
  enter(AppState::Processing);
  send(TranscriptionEvent::live_chunk("too late"));
  EXPECT_TRUE(typed().empty());
  EXPECT_FALSE(logged("live dictation: insertion disabled reason=focus_changed"));
}

TEST_F(TranscriptionEventsTest, AFocusThatLeftTheCapturedFieldEndsLiveTyping) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"another application", [this] { focus(kBrowser.pid, "AXTextField"); }},
      {"a button of the same application", [this] { focus(kEditor.pid, "AXButton"); }},
      {"no focused application", [this] { focus(std::nullopt, std::nullopt); }},
      {"no captured application",
       [this] { with_controller([](CoreController& c) { c.captured_target.reset(); }); }},
  };
  for (const Case& c : cases) {
    focus(kEditor.pid, "AXTextField");
    start_live();
    backends_.key_tap->clear_record();
    const size_t disabled = count_logged("live dictation: insertion disabled reason=focus_changed");
    c.change();
    send(TranscriptionEvent::live_chunk("secret words"));
    EXPECT_TRUE(typed().empty()) << c.name;
    EXPECT_FALSE(live_insertion_active()) << c.name;
    EXPECT_EQ(count_logged("live dictation: insertion disabled reason=focus_changed"), disabled + 1) << c.name;
    // It stays off for the rest of the dictation, even with the focus back.
    focus(kEditor.pid, "AXTextField");
    send(TranscriptionEvent::live_chunk("more words"));
    EXPECT_TRUE(typed().empty()) << c.name;
  }
}

TEST_F(TranscriptionEventsTest, AChunkThatCannotBeTypedEndsLiveTypingWithItsError) {
  start_live();
  backends_.key_tap->fail_next_posts(1, "tap refused");
  send(TranscriptionEvent::live_chunk("Hello"));
  EXPECT_FALSE(live_insertion_active());
  EXPECT_TRUE(logged("live dictation: insertion disabled reason=injection_failed"));
  EXPECT_TRUE(logged("live dictation: chunk insertion failed target_pid=Some(101) error=tap refused"));
  EXPECT_EQ(live_inserted_text(), "");
}

TEST_F(TranscriptionEventsTest, ALiveFinalIsTypedOnlyWhenNothingWasTypedLive) {
  // Nothing typed: the worker types the final into the focused field.
  start_live();
  focus(kBrowser.pid, "AXTextField");
  send(TranscriptionEvent::live_chunk("hello"));
  enter(AppState::Processing);
  send(TranscriptionEvent::live_final("hello there"));
  ASSERT_TRUE(eventually([&] { return partials() == 1; }));
  EXPECT_EQ(typed(), (Lines{R"(type "Hello there." to 202)"}));

  // Typed live: the final is not typed again, yet kept in history and on the clipboard.
  focus(kEditor.pid, "AXTextField");
  start_live();
  send(TranscriptionEvent::live_chunk("hello"));
  enter(AppState::Processing);
  backends_.key_tap->clear_record();
  send(TranscriptionEvent::live_final("hello there"));
  ASSERT_TRUE(eventually([&] { return partials() == 2; }));
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(live_inserted_text(), "");
  EXPECT_EQ(state(), AppState::Idle);
  const auto items = history_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].inserted_text, "Hello there.");
  EXPECT_TRUE(items[1].insert_ok);
  EXPECT_EQ(backends_.pasteboard->text(), "Hello there.");
  const auto inserted = tracked("Dictation Final Inserted");
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(inserted[1].at("injection_mode"), "pid");
}

}  // namespace
}  // namespace orvix::core::controller
