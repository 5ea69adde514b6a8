#include "core/controller/insertion.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/controller/dictation.h"
#include "core/controller/insertion_fixture.h"
#include "core/controller/services.h"
#include "core/diagnostics_recorder.h"

namespace orvix::core::controller {
namespace {

using platform::PasteboardError;
using testing::InsertionFixture;
using testing::eventually;
using testing::kEditor;
using Json = base::Json;
using Lines = std::vector<std::string>;

// A coding assistant stand-in: answers as scripted, or holds every call until released.
struct ScriptedCorrector {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool hold = false;
  std::expected<TranscriptCorrection, std::string> answer = TranscriptCorrection{"Corrected by the assistant.", "gpt-test"};
  std::vector<std::string> inputs;

  std::expected<TranscriptCorrection, std::string> correct(const std::string& text) {
    std::unique_lock lock(mutex);
    inputs.push_back(text);
    released_cv.wait(lock, [&] { return !hold; });
    return answer;
  }
  void set_hold(bool held) {
    {
      std::lock_guard lock(mutex);
      hold = held;
    }
    released_cv.notify_all();
  }
  void release() { set_hold(false); }
  size_t calls() {
    std::lock_guard lock(mutex);
    return inputs.size();
  }
};

class InsertionTest : public InsertionFixture {
 protected:
  ~InsertionTest() override { corrector_->release(); }

  // The watchdog stays out of the way unless a test wants it.
  void start(const std::string& extra_settings = "",
             std::chrono::milliseconds watchdog = std::chrono::milliseconds(60000)) {
    make_controller(extra_settings);
    with_controller([&](CoreController& c) { c.timings.processing_watchdog = watchdog; });
    capture_events();
  }
  void register_corrector() {
    auto corrector = corrector_;
    backends_.shell->manage(std::make_shared<ManagedTranscriptCorrector>(ManagedTranscriptCorrector{
        [corrector](const std::string& text, const text::TextCleaner&) { return corrector->correct(text); }}));
  }
  // A final handed to the worker while processing, as the event routing does; waits for the
  // worker's last event.
  void insert(const std::string& text, bool perform_injection = true) {
    const size_t before = captured_events_of("partial").size();
    with_controller([&](CoreController& c) {
      c.set_state(AppState::Processing);
      c.insert_text_impl(text, perform_injection);
    });
    ASSERT_TRUE(eventually([&] { return captured_events_of("partial").size() == before + 1; }));
  }
  void capture_editor() {
    with_controller([](CoreController& c) {
      c.captured_target = kEditor;
      c.captured_target_resolution = "ax_fallback";
    });
  }
  Json inserted_props(size_t index = 0) const {
    const auto all = tracked("Dictation Final Inserted");
    if (index >= all.size()) return Json();
    Json out = Json::object();
    for (const auto& [key, value] : all[index]) out[key] = value;
    return out;
  }

  std::shared_ptr<ScriptedCorrector> corrector_ = std::make_shared<ScriptedCorrector>();
};

TEST_F(InsertionTest, TheTextGoesThroughDictionaryAndCleanupIntoTheFocusedFieldAndHistory) {
  start();
  insert("  push it to git hub  ");
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_EQ(backends_.pasteboard->text(), "Push it to GitHub.");  // kept on the clipboard
  EXPECT_EQ(state(), AppState::Idle);
  const auto items = history_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].engine_kind, "whisperLocal");
  EXPECT_EQ(items[0].inserted_text, "Push it to GitHub.");
  EXPECT_EQ(items[0].target, (history::TranscriptionTarget{101, "com.example.editor", "Editor"}));
  EXPECT_TRUE(items[0].insert_ok);
  EXPECT_EQ(items[0].error, std::nullopt);
  EXPECT_EQ(inserted_props(), (Json{{"char_count", 18}, {"fallback_used", false}, {"injection_mode", "pid"},
                                    {"insert_ok", true}, {"target_present", true}, {"target_resolution", "current_focus"}}));
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle", "partial "}));
  // No target was captured: the remote-desktop refresh looked for one first.
  EXPECT_TRUE(logged(R"(dictation target refresh: pid=101 bundle=Some("com.example.editor") name=Some("Editor") source=ax_fallback)"));
  EXPECT_TRUE(logged(R"(focused text target: state=editable pid=Some(101) bundle=Some("com.example.editor") name=Some("Editor"))"));
  EXPECT_TRUE(logged("injection target: captured_pid=Some(101) focused_pid=Some(101) chosen_pid=Some(101) "
                     "reason=current_focus activate=false"));
  EXPECT_TRUE(logged("injection mode: pid"));
}

TEST_F(InsertionTest, AFailedInsertionIsKeptInHistoryAndReportedAfterTheStateIsIdle) {
  start();
  capture_editor();
  focus(kEditor.pid, "AXButton");
  backends_.key_tap->set_post_failure("tap refused");
  // No clipboard fallback in this run: only typing is tried.
  with_controller([](CoreController& c) {
    c.settings.update([](settings::AppSettings& s) { s.clipboard_fallback_when_no_input_focused = false; });
  });
  insert("hello there");
  const std::string error =
      R"(Injection failed (mode=pid+global_fallback pid=Some(101) bundle=Some("com.example.editor") name=Some("Editor")): )"
      "pid injection: tap refused; global fallback: tap refused";
  const auto items = history_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].insert_ok);
  EXPECT_EQ(items[0].error, error);
  EXPECT_EQ(items[0].inserted_text, "Hello there.");
  EXPECT_EQ(inserted_props()["insert_ok"], false);
  EXPECT_EQ(inserted_props()["injection_mode"], "pid+global_fallback");
  EXPECT_EQ(inserted_props()["target_resolution"], "captured_fallback");
  const auto errors = tracked("Dictation Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("error_category"), "injection");
  // Analytics first, then idle, the error, and the partial last.
  std::vector<std::string> tracks;
  for (const auto& call : sink()->calls())
    if (call.operation == "track") tracks.push_back(call.texts[1]);
  ASSERT_GE(tracks.size(), 2u);
  EXPECT_EQ(Lines(tracks.end() - 2, tracks.end()), (Lines{"Dictation Final Inserted", "Dictation Error"}));
  EXPECT_EQ(dictation_events(), (Lines{"state processing", "state idle", "error " + error, "partial "}));
  // Nothing reached the clipboard: the text was not inserted.
  EXPECT_EQ(backends_.pasteboard->text(), std::nullopt);
}

// Keys the user holds past the typing's limit end it: the text goes to the clipboard where the
// clipboard fallback may put it (or where the transport is the clipboard anyway), the history
// keeps it as not inserted, and the user is told where it is in a sentence of the app's own,
// never the typing's details. Nothing is typed, and the typing is not tried a second time.
TEST_F(InsertionTest, KeysHeldPastTheTypingsLimitPutTheTextAsideAndSaySoPlainly) {
  struct Case {
    const char* name;
    bool held_before_typing;  // else they go down while the text is typed
    const char* focused_role;
    bool clipboard_fallback;
    bool history;
    bool remote_auto_paste;
    const char* error;
  };
  const Case cases[] = {
      {"held before the typing", true, "AXTextField", true, true, false, kKeysHeldTextOnClipboard},
      {"held while typing", false, "AXTextField", true, true, false, kKeysHeldTextOnClipboard},
      {"held, no text field", true, "AXButton", true, true, false, kKeysHeldTextOnClipboard},
      {"fallback off", true, "AXTextField", false, true, false, kKeysHeldTextInHistory},
      {"fallback and history off", true, "AXTextField", false, false, false, kKeysHeldTextNotTyped},
      {"remote auto paste, fallback off", true, "AXTextField", false, true, true, kKeysHeldTextOnClipboard},
      {"remote auto paste, held while pasting", false, "AXTextField", false, true, true, kKeysHeldTextOnClipboard},
  };
  start();
  backends_.notification->set_permission_state(platform::NotificationPermission::granted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_controller([&](CoreController& controller) {
      controller.settings.update([&](settings::AppSettings& s) {
        s.clipboard_fallback_when_no_input_focused = c.clipboard_fallback;
        s.history_enabled = c.history;
        s.remote_desktop_auto_paste_enabled = c.remote_auto_paste;
      });
    });
    if (c.remote_auto_paste) {
      // No application known: the remote transport takes the text.
      focus(std::nullopt, c.focused_role);
    } else {
      focus(kEditor.pid, c.focused_role);
    }
    if (c.held_before_typing) {
      backends_.key_tap->set_keys_held_down(true);
    } else {
      backends_.key_tap->set_post_failure(platform::keys_held_down_failure(std::chrono::seconds(10)));
    }
    const size_t writes = backends_.pasteboard->writes().size();
    const size_t items = history_items().size();
    const size_t errors_before = captured_events_of("error").size();
    const size_t inserted_before = tracked("Dictation Final Inserted").size();
    insert("hello there");
    backends_.key_tap->set_keys_held_down(false);
    backends_.key_tap->set_post_failure(std::nullopt);

    const bool on_clipboard = std::string(c.error) == kKeysHeldTextOnClipboard;
    const Lines all = backends_.pasteboard->writes();
    const Lines written(all.begin() + static_cast<std::ptrdiff_t>(writes), all.end());
    // A paste writes the clipboard before its chord, so the text may go there twice.
    EXPECT_EQ(written.empty(), !on_clipboard);
    for (const std::string& text : written) EXPECT_EQ(text, "Hello there.");
    const auto now = history_items();
    ASSERT_EQ(now.size(), items + (c.history ? 1 : 0));
    if (c.history) {
      EXPECT_EQ(now.back().inserted_text, "Hello there.");
      EXPECT_FALSE(now.back().insert_ok);
      EXPECT_EQ(now.back().error, std::optional<std::string>(c.error));
    }
    // This case's own: one error, one insertion tracked.
    const auto errors = captured_events_of("error");
    ASSERT_EQ(errors.size(), errors_before + 1);
    EXPECT_EQ(errors.back().value("message", ""), c.error);
    ASSERT_EQ(tracked("Dictation Final Inserted").size(), inserted_before + 1);
    EXPECT_EQ(inserted_props(inserted_before)["insert_ok"], false);
    EXPECT_EQ(state(), AppState::Idle);
  }
  EXPECT_TRUE(backends_.key_tap->posted_text().empty());
  EXPECT_TRUE(backends_.key_tap->posted_chords().empty());
  // One try each: neither a second typing nor a slow one after a paste that could not be pressed.
  EXPECT_EQ(log_text().find("injection fallback: pid_failed"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("remote typed"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("Injection failed"), std::string::npos) << log_text();
  EXPECT_TRUE(captured_events_of("clipboard_fallback").empty());
  EXPECT_TRUE(backends_.notification->sent().empty());
}

TEST_F(InsertionTest, WithoutAnEditableFieldTheTextLandsOnTheClipboardOnce) {
  start();
  capture_editor();
  focus(kEditor.pid, "AXButton");
  insert("push it to git hub");
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(backends_.pasteboard->writes(), (Lines{"Push it to GitHub."}));
  const auto fallback = captured_events_of("clipboard_fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0], (Json{{"charCount", 18}, {"reason", "no_focused_input"}, {"type", "clipboard_fallback"}}));
  const auto items = history_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].insert_ok);
  EXPECT_EQ(inserted_props()["injection_mode"], "clipboard(noFocusedInput)");
  EXPECT_EQ(inserted_props()["fallback_used"], true);
  EXPECT_TRUE(logged("injection fallback: no editable target; copying transcript to clipboard"));
  EXPECT_EQ(diagnostics::copy_recorder(*shared_->lock().value()->recorder).last_insert, "Push it to GitHub.");
}

// The clipboard fallback tells the user once, in a sentence of its own (never the transcript),
// while notifications are allowed; a typed text and a denied permission send nothing.
TEST_F(InsertionTest, TheClipboardFallbackSendsOneNotificationWhileTheyAreAllowed) {
  struct Case {
    const char* name;
    const char* focused_role;
    platform::NotificationPermission permission;
    size_t sent;
  };
  const Case cases[] = {
      {"clipboard, allowed", "AXButton", platform::NotificationPermission::granted, 1},
      {"clipboard, denied", "AXButton", platform::NotificationPermission::denied, 0},
      {"clipboard, not asked yet", "AXButton", platform::NotificationPermission::prompt, 0},
      {"typed, allowed", "AXTextField", platform::NotificationPermission::granted, 0},
  };
  start();
  capture_editor();
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backends_.notification->set_permission_state(c.permission);
    focus(kEditor.pid, c.focused_role);
    insert("push it to git hub");
    const auto sent = backends_.notification->sent();
    ASSERT_EQ(sent.size(), before + c.sent);
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].title, "Copied to clipboard");
      EXPECT_EQ(sent[i].body, "No text field had the focus, so the dictation is on the clipboard.");
    }
    before = sent.size();
  }
  EXPECT_EQ(captured_events_of("clipboard_fallback").size(), 3u);
}

TEST_F(InsertionTest, AFailedClipboardFallbackTypesIntoTheCapturedApplication) {
  start();
  capture_editor();
  focus(kEditor.pid, "AXButton");
  backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::write, "pasteboard busy"});
  insert("hello");
  EXPECT_TRUE(logged("clipboard fallback failed: Failed to set clipboard text: pasteboard busy; continuing with regular insertion"));
  EXPECT_EQ(typed(), (Lines{"pause 60ms", R"(type "Hello." to 101)"}));
  EXPECT_EQ(inserted_props()["injection_mode"], "pid");
  EXPECT_EQ(inserted_props()["fallback_used"], false);
  EXPECT_TRUE(logged("clipboard retention failed: Failed to set clipboard text: pasteboard busy"));
  EXPECT_TRUE(captured_events_of("clipboard_fallback").empty());
}

TEST_F(InsertionTest, ATimedOutFocusQueryDoesNotCountAsNoEditableField) {
  start();
  capture_editor();
  stop_loop();  // nothing answers on the main thread now
  insert("hello");
  EXPECT_TRUE(logged("focused text target: query timed out after 250ms"));
  EXPECT_TRUE(logged("focused text target: state=unresolved pid=None bundle=None name=None"));
  EXPECT_TRUE(captured_events_of("clipboard_fallback").empty());
  EXPECT_EQ(inserted_props()["target_resolution"], "captured_fallback");
  EXPECT_EQ(typed(), (Lines{R"(type "Hello." to 101)"}));  // the activation timed out: no pause
}

TEST_F(InsertionTest, RemoteCompatibilityWithNoKnownTargetUsesTheRemoteTransport) {
  start();
  focus(std::nullopt, "AXTextField");
  backends_.accessibility->set_focused_app_pid(std::nullopt);
  insert("hello");
  EXPECT_TRUE(logged("dictation target refresh: unknown (source=unresolved)"));
  EXPECT_TRUE(logged("remote compat fallback: target unknown (resolution=current_editable_global), using configured "
                     "remote transport"));
  EXPECT_TRUE(logged("injection mode: remote(clipboardManual)"));
  EXPECT_EQ(inserted_props()["injection_mode"], "remote(clipboardManual)+unknown_target_typed_assist");
  EXPECT_EQ(inserted_props()["target_present"], false);
  EXPECT_EQ(typed(), (Lines{R"(type "Hello.")"}));
  EXPECT_EQ(backends_.pasteboard->text(), "Hello.");
  EXPECT_EQ(history_items().at(0).target, std::nullopt);
}

TEST_F(InsertionTest, WithoutInjectionNothingIsTypedButHistoryAnalyticsAndClipboardFollow) {
  start();
  capture_editor();
  // The HUD's placement asks for the focus when processing shows it; only the insertion is counted.
  platform::Platform app;
  with_controller([&](CoreController& c) {
    c.set_state(AppState::Processing);
    app = c.app;
  });
  ASSERT_TRUE(run_on_main_thread_with_timeout(app, std::chrono::seconds(5), [] { return true; }).has_value());
  const int queries = backends_.accessibility->focus_queries();
  insert("already typed", false);
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(backends_.accessibility->focus_queries(), queries);
  EXPECT_EQ(inserted_props()["injection_mode"], "pid");
  EXPECT_EQ(inserted_props()["target_resolution"], "ax_fallback");
  EXPECT_EQ(history_items().size(), 1u);
  EXPECT_EQ(backends_.pasteboard->text(), "Already typed.");
  EXPECT_EQ(state(), AppState::Idle);
}

TEST_F(InsertionTest, ACaptureForDiagnosticsOnlyRecordsTheText) {
  start(R"("cleanup_codex_enabled": true)");
  register_corrector();
  with_controller([](CoreController& c) {
    c.capture_to_diagnostics = true;
    c.captured_target_resolution = "diagnostics";
  });
  insert("push it to git hub");
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(log_text().find("focused text target:"), std::string::npos);
  EXPECT_EQ(corrector_->calls(), 0u);
  EXPECT_TRUE(history_items().empty());
  EXPECT_TRUE(tracked("Dictation Final Inserted").empty());
  EXPECT_EQ(backends_.pasteboard->text(), std::nullopt);
  EXPECT_EQ(diagnostics::copy_recorder(*shared_->lock().value()->recorder).last_insert, "Push it to GitHub.");
  EXPECT_EQ(state(), AppState::Idle);
}

TEST_F(InsertionTest, TheDiagnosticsLabelSurvivesTheTargetChoice) {
  start();
  with_controller([](CoreController& c) {
    c.captured_target = kEditor;
    c.captured_target_resolution = "diagnostics";
  });
  insert("hello");
  EXPECT_EQ(inserted_props()["target_resolution"], "diagnostics");
}

TEST_F(InsertionTest, ABlankTextEndsTheDictationWithoutAWorker) {
  start();
  with_controller([](CoreController& c) {
    c.set_state(AppState::Processing);
    c.insert_text_impl(" \t\n", true);
  });
  EXPECT_EQ(state(), AppState::Idle);
  EXPECT_TRUE(captured_events_of("partial").empty());
  EXPECT_TRUE(history_items().empty());
}

TEST_F(InsertionTest, TheAssistantCorrectsTheDictionaryTextWhileTheStateIsCorrecting) {
  start(R"("cleanup_codex_enabled": true)");
  register_corrector();
  insert("push it to git hub");
  EXPECT_EQ(corrector_->inputs, (Lines{"push it to GitHub"}));  // after the dictionary, before the cleanup
  EXPECT_EQ(typed(), (Lines{R"(type "Corrected by the assistant." to 101)"}));
  EXPECT_EQ(dictation_events(),
            (Lines{"state processing", "state correcting", "state processing", "state idle", "partial "}));
  const std::string log = log_text();
  EXPECT_NE(log.find("codex cleanup: completed model=gpt-test effort=low service_tier=priority latency_ms="),
            std::string::npos);
  EXPECT_NE(log.find(" input_chars=17 output_chars=27\n"), std::string::npos);
}

TEST_F(InsertionTest, AFailedOrLateCorrectionFallsBackToTheLocalCleanup) {
  start(R"("cleanup_codex_enabled": true)");
  register_corrector();
  corrector_->answer = std::unexpected(std::string("assistant offline"));
  insert("push it to git hub");
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_NE(log_text().find("codex cleanup: assistant offline latency_ms="), std::string::npos);
  EXPECT_NE(log_text().find("; using local cleanup fallback\n"), std::string::npos);

  // An assistant that does not answer in time.
  backends_.key_tap->clear_record();
  with_controller([](CoreController& c) { c.timings.ai_correction_limit = std::chrono::milliseconds(50); });
  corrector_->set_hold(true);
  insert("push it to git hub");
  EXPECT_EQ(typed(), (Lines{R"(type "Push it to GitHub." to 101)"}));
  EXPECT_NE(log_text().find("codex cleanup: AI correction timed out after 50ms latency_ms="), std::string::npos);
  EXPECT_EQ(state(), AppState::Idle);
}

TEST_F(InsertionTest, NoCorrectionWithoutAnAssistantOrWithoutARuleToApply) {
  // Asked for, but no assistant is there.
  start(R"("cleanup_codex_enabled": true)");
  insert("hello");
  // An assistant, but every rule off.
  register_corrector();
  with_controller([](CoreController& c) {
    c.settings.update([](settings::AppSettings& s) {
      s.cleanup_fix_grammar = false;
      s.cleanup_remove_fillers = false;
      s.cleanup_smart_punctuation = false;
      s.cleanup_professional_tone = false;
    });
  });
  insert("hello");
  EXPECT_EQ(corrector_->calls(), 0u);
  for (const auto& line : dictation_events()) EXPECT_NE(line, "state correcting");
  EXPECT_EQ(typed(), (Lines{R"(type "Hello." to 101)", R"(type "hello" to 101)"}));
}

// The watchdog ends a dictation whose worker hangs in the correction; the user starts another
// one. When the first worker finally goes on, its text must not reach the new dictation's field
// and its end must not end the new dictation.
TEST_F(InsertionTest, AWorkerOfADictationThatWasEndedAndFollowedByANewOneStaysOutOfIt) {
  start(R"("cleanup_codex_enabled": true)", testing::short_timings().processing_watchdog);
  register_corrector();
  corrector_->set_hold(true);
  with_controller([](CoreController& c) { request_start_listening(c, DictationSessionSource::Manual); });
  ASSERT_EQ(state(), AppState::Listening);
  send(TranscriptionEvent::final_text("first dictation"));
  ASSERT_TRUE(eventually([&] { return corrector_->calls() == 1; }));
  // The watchdog (short here) gives up on it.
  ASSERT_TRUE(eventually([&] { return !captured_events_of("error").empty(); }));
  EXPECT_EQ(captured_events_of("error")[0]["message"], kDictationTimedOut);
  EXPECT_EQ(state(), AppState::Idle);

  with_controller([](CoreController& c) { request_start_listening(c, DictationSessionSource::HotkeyToggle); });
  ASSERT_EQ(state(), AppState::Listening);
  corrector_->release();
  ASSERT_TRUE(eventually([&] { return logged("insertion: a newer dictation has started; its state is left alone"); }));

  EXPECT_EQ(state(), AppState::Listening);
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(backends_.pasteboard->text(), std::nullopt);
  EXPECT_TRUE(captured_events_of("partial").empty());
  EXPECT_EQ(captured_events_of("error").size(), 1u);
  EXPECT_TRUE(logged("insertion: a newer dictation has started; the text is not inserted"));
  // Nothing is lost: the text is in history, marked as not inserted.
  const auto items = history_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].inserted_text, "Corrected by the assistant.");
  EXPECT_FALSE(items[0].insert_ok);
  EXPECT_EQ(items[0].error, kInsertionSuperseded);
  bool session_is_toggle = false;
  with_controller([&](CoreController& c) {
    session_is_toggle = **c.session_source->lock() == DictationSessionSource::HotkeyToggle;
    c.cancel_active_engine(c.app);
    c.set_state(AppState::Idle);
  });
  EXPECT_TRUE(session_is_toggle);
}

TEST(ClipboardFallbackPayload, CountsUnicodeScalarValues) {
  EXPECT_EQ(CoreController::clipboard_fallback_payload("héllo 👋"),
            (Json{{"charCount", 7}, {"reason", "no_focused_input"}}));
  EXPECT_EQ(CoreController::clipboard_fallback_payload(""), (Json{{"charCount", 0}, {"reason", "no_focused_input"}}));
}

}  // namespace
}  // namespace orvix::core::controller
