#include "core/controller/injection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/controller/controller_fixture.h"
#include "core/diagnostics_recorder.h"

namespace orvix::core::controller {
namespace {

using platform::PasteboardError;
using platform::RunningApp;
using testing::ControllerFixture;
using Lines = std::vector<std::string>;
using State = FocusedTextTargetState;

const FrontmostApp kEditor{101, "com.example.editor", "Editor"};
const FrontmostApp kBrowser{202, std::nullopt, "Browser"};

TEST(SelectInjectionTarget, EditableOrRemoteFocusWinsOverTheCapture) {
  struct Case {
    const char* name;
    std::optional<FrontmostApp> captured;
    FocusedTextTarget focused;
    bool remote;
    InjectionTarget expected;
  };
  const std::vector<Case> cases = {
      {"editable, nothing captured", std::nullopt, {kEditor, State::Editable}, false,
       {kEditor, "current_focus", false}},
      {"editable, same app captured", kEditor, {kEditor, State::Editable}, false, {kEditor, "current_focus", false}},
      {"editable over a stale capture", kBrowser, {kEditor, State::Editable}, false,
       {kEditor, "current_focus_over_stale_capture", false}},
      {"editable, application unknown", kBrowser, {std::nullopt, State::Editable}, false,
       {std::nullopt, "current_editable_global", false}},
      {"remote client with a canvas focus", std::nullopt, {kEditor, State::NotEditable}, true,
       {kEditor, "current_focus", false}},
      {"remote client, unresolved focus, other capture", kBrowser, {kEditor, State::Unresolved}, true,
       {kEditor, "current_focus_over_stale_capture", false}},
      {"remote, application unknown", kBrowser, {std::nullopt, State::Unresolved}, true,
       {std::nullopt, "current_editable_global", false}},
      {"not editable, captured", kBrowser, {kEditor, State::NotEditable}, false, {kBrowser, "captured_fallback", true}},
      {"unresolved, captured", kBrowser, {std::nullopt, State::Unresolved}, false,
       {kBrowser, "captured_fallback", true}},
      {"not editable, nothing captured", std::nullopt, {kEditor, State::NotEditable}, false,
       {std::nullopt, "global_fallback", false}},
      {"unresolved, nothing captured", std::nullopt, {std::nullopt, State::Unresolved}, false,
       {std::nullopt, "global_fallback", false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_injection_target(c.captured, c.focused, c.remote), c.expected) << c.name;
    EXPECT_EQ(InsertionOutcome::for_target(c.expected).activate, c.expected.activate) << c.name;
  }
}

TEST(IsRemoteDesktopTarget, ByBundleIdentifierOrNameFragment) {
  struct Case {
    std::optional<std::string> bundle;
    std::optional<std::string> name;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"com.p5sys.jump.mac.viewer", std::nullopt, true},
      {"com.microsoft.rdc.macos", std::nullopt, true},
      {"com.parsec.parsec", std::nullopt, true},
      {"com.teamviewer.teamviewer", std::nullopt, true},
      {"com.anydesk.anydesk", std::nullopt, true},
      {"  COM.Microsoft.RDC.macOS \t", std::nullopt, true},
      {"com.microsoft.rdc.macos.beta", std::nullopt, false},
      {"com.microsoft.rdc", std::nullopt, false},
      {std::nullopt, "Jump Desktop", true},
      {std::nullopt, "Microsoft REMOTE Desktop Beta", true},
      {"com.example.other", " My Parsec ", true},
      {std::nullopt, "TeamViewer", true},
      {std::nullopt, "AnyDesk", true},
      {std::nullopt, "Remote Desk", false},
      {std::nullopt, "TextEdit", false},
      {"", "", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_remote_desktop_target(FrontmostApp{9, c.bundle, c.name}), c.remote)
        << c.bundle.value_or("<none>") << " / " << c.name.value_or("<none>");
  }
}

TEST(InsertionModes, TheFullSetOfLabels) {
  EXPECT_EQ(InsertionOutcome{}.mode, "pid");
  EXPECT_EQ(std::vector<std::string>({kModePid, kModeRemoteAutoPaste, kModeRemoteManual, kModeClipboardNoFocusedInput,
                                      kModePidGlobalFallback, kModeRemoteAutoPasteTypedFallback,
                                      kModeRemoteManualTypedFallback, kModeRemoteManualUnknownTargetTypedAssist}),
            (std::vector<std::string>{"pid", "remote(clipboardFirst+autoPaste)", "remote(clipboardManual)",
                                      "clipboard(noFocusedInput)", "pid+global_fallback",
                                      "remote(autoPaste)+typed_fallback", "remote(clipboardManual)+typed_fallback",
                                      "remote(clipboardManual)+unknown_target_typed_assist"}));
  const InsertionOutcome fresh;
  EXPECT_FALSE(fresh.fallback_used);
  EXPECT_TRUE(fresh.insert_ok);
  EXPECT_EQ(fresh.error, std::nullopt);
  EXPECT_FALSE(fresh.activate);
}

// The transports against the recording backends, with the shell loop running as the main thread.
class TransportTest : public ControllerFixture {
 protected:
  TransportTest() {
    backends_.workspace->set_running_apps({RunningApp{101, "com.example.editor", "Editor"},
                                           RunningApp{202, std::nullopt, "Browser"}});
  }

  void insert_pid(const std::string& text, const std::optional<FrontmostApp>& target) {
    insert_text_via_pid_or_global(recorder_, text, target, app(), logger_, outcome_);
  }
  void insert_remote(const std::string& text, bool auto_paste, const std::optional<FrontmostApp>& target) {
    insert_text_via_remote_transport(recorder_, text, auto_paste, target, app(), logger_, outcome_);
  }
  InsertionOutcome outcome(std::string mode, bool fallback_used, bool insert_ok,
                           std::optional<std::string> error = std::nullopt, bool activate = false) const {
    InsertionOutcome expected;
    expected.mode = std::move(mode);
    expected.fallback_used = fallback_used;
    expected.insert_ok = insert_ok;
    expected.error = std::move(error);
    expected.activate = activate;
    return expected;
  }

  Lines inputs() const { return backends_.key_tap->input_lines(); }
  diagnostics::DiagnosticsRecorder recorded() const { return diagnostics::copy_recorder(*recorder_); }
  bool logged(const std::string& line) const { return log_text().find("] " + line + "\n") != std::string::npos; }

  diagnostics::SharedDiagnosticsRecorder recorder_ = diagnostics::make_shared_recorder();
  diagnostics::DiagnosticsLogger logger_{log_path(), false};
  InsertionOutcome outcome_;
};

TEST_F(TransportTest, TypesToTheTargetWithoutActivationWhenTheFocusIsKept) {
  insert_pid("hello world", kEditor);
  EXPECT_EQ(inputs(), (Lines{R"(type "hello world" to 101)"}));
  EXPECT_TRUE(backends_.workspace->activation_requests().empty());
  EXPECT_EQ(outcome_, InsertionOutcome{});
  EXPECT_EQ(recorded().last_insert, "hello world");
  EXPECT_TRUE(logged("target activation: skipped current focus retained"));
  EXPECT_TRUE(logged("insert text: hello world"));
}

TEST_F(TransportTest, ActivationOutcomes) {
  struct Case {
    const char* name;
    bool refuse;
    FrontmostApp target;
    std::string result;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"accepted", false, kEditor, "activated", {"pause 60ms", R"(type "hi" to 101)"}},
      // A refused activation still types, without the pause.
      {"refused", true, kEditor, "rejected", {R"(type "hi" to 101)"}},
      {"not running", false, FrontmostApp{303, std::nullopt, std::nullopt}, "rejected", {R"(type "hi" to 303)"}},
  };
  for (const Case& c : cases) {
    backends_.key_tap->clear_record();
    backends_.workspace->set_refuse_activation(c.refuse);
    outcome_ = InsertionOutcome{};
    outcome_.activate = true;
    insert_pid("hi", c.target);
    EXPECT_EQ(inputs(), c.expected) << c.name;
    EXPECT_TRUE(logged(fmt::format("target activation: pid={} result={}", c.target.pid, c.result))) << c.name;
    EXPECT_TRUE(outcome_.insert_ok) << c.name;
    EXPECT_EQ(outcome_.mode, "pid") << c.name;
  }
  EXPECT_EQ(backends_.workspace->frontmost_app()->pid, 101);
}

TEST_F(TransportTest, AnActivationThatCannotBeDeliveredTimesOut) {
  stop_loop();
  outcome_.activate = true;
  insert_pid("hi", kEditor);
  EXPECT_TRUE(logged("target activation: pid=101 result=timeout"));
  EXPECT_TRUE(backends_.workspace->activation_requests().empty());
  EXPECT_EQ(inputs(), (Lines{R"(type "hi" to 101)"}));
}

TEST_F(TransportTest, ActivationWithoutATargetIsSkippedAndTypesGlobally) {
  outcome_.activate = true;
  insert_pid("hi", std::nullopt);
  EXPECT_TRUE(logged("target activation: skipped because target is unknown"));
  EXPECT_EQ(inputs(), (Lines{R"(type "hi")"}));
  EXPECT_TRUE(outcome_.insert_ok);
}

TEST_F(TransportTest, LongTextGoesIn32UnitRunsWithoutPauses) {
  const std::string text(70, 'x');
  insert_pid(text, kEditor);
  EXPECT_EQ(inputs(), (Lines{"type \"" + std::string(32, 'x') + "\" to 101", "type \"" + std::string(32, 'x') + "\" to 101",
                             "type \"" + std::string(6, 'x') + "\" to 101"}));
}

TEST_F(TransportTest, AFailedProcessTypingFallsBackToGlobalTyping) {
  backends_.key_tap->fail_next_posts(1, "process gone");
  insert_pid("hi", kEditor);
  EXPECT_EQ(inputs(), (Lines{R"(type "hi")"}));
  EXPECT_EQ(outcome_, outcome("pid+global_fallback", true, true));
  EXPECT_TRUE(logged("injection fallback: pid_failed -> global (process gone)"));
  EXPECT_TRUE(logged("injection fallback succeeded: global typing"));
  EXPECT_EQ(recorded().last_insert, "hi");
}

TEST_F(TransportTest, BothAttemptsFailingGiveTheFailureText) {
  struct Case {
    std::optional<FrontmostApp> target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kEditor,
       "Injection failed (mode=pid+global_fallback pid=Some(101) bundle=Some(\"com.example.editor\") "
       "name=Some(\"Editor\")): pid injection: boom; global fallback: boom"},
      {kBrowser,
       "Injection failed (mode=pid+global_fallback pid=Some(202) bundle=None name=Some(\"Browser\")): "
       "pid injection: boom; global fallback: boom"},
      {std::nullopt, "Injection failed (mode=pid+global_fallback): pid injection: boom; global fallback: boom"},
  };
  backends_.key_tap->set_post_failure("boom");
  for (const Case& c : cases) {
    outcome_ = InsertionOutcome{};
    insert_pid("hi", c.target);
    EXPECT_EQ(outcome_, outcome("pid+global_fallback", true, false, c.message));
    EXPECT_EQ(recorded().last_error, c.message);
    EXPECT_EQ(recorded().last_error_code, std::nullopt);
    EXPECT_TRUE(logged(c.message));
    EXPECT_TRUE(logged("error: " + c.message));
  }
  EXPECT_EQ(recorded().last_insert, "");
  EXPECT_TRUE(inputs().empty());
}

TEST_F(TransportTest, SecureInputFailsBothTypingAttempts) {
  backends_.key_tap->set_secure_input(true);
  insert_pid("hi", std::nullopt);
  EXPECT_EQ(outcome_.error, "Injection failed (mode=pid+global_fallback): pid injection: Secure input is enabled "
                            "(macOS blocks synthetic typing).; global fallback: Secure input is enabled (macOS blocks "
                            "synthetic typing).");
}

TEST_F(TransportTest, AutoPasteWritesThePasteboardWaitsAndPressesThePasteChord) {
  outcome_.mode = kModeRemoteAutoPaste;
  insert_remote("remote text", true, kEditor);
  EXPECT_EQ(backends_.pasteboard->writes(), (std::vector<std::string>{"remote text"}));
  EXPECT_EQ(inputs(), (Lines{"pause 120ms", "chord meta+KeyV"}));
  EXPECT_EQ(outcome_, outcome("remote(clipboardFirst+autoPaste)", false, true));
  EXPECT_EQ(recorded().last_insert, "remote text");
  EXPECT_TRUE(logged("remote transport: auto paste enabled (best effort)"));
}

TEST_F(TransportTest, AutoPasteOfABlankTextPastesNothing) {
  insert_remote("  \n", true, kEditor);
  EXPECT_TRUE(backends_.pasteboard->writes().empty());
  EXPECT_TRUE(inputs().empty());
  EXPECT_TRUE(outcome_.insert_ok);
  EXPECT_EQ(recorded().last_insert, "  \n");
}

TEST_F(TransportTest, AFailedAutoPasteTypesSlowlyInstead) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string reason;
    Lines expected;
  };
  const Lines slow = {R"(type "a")", "pause 6ms", R"(type "b")", "pause 6ms", R"(type "c")"};
  Lines after_chord = {"pause 120ms"};
  after_chord.insert(after_chord.end(), slow.begin(), slow.end());
  const std::vector<Case> cases = {
      {"pasteboard unreachable",
       [&] { backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::open, "no display"}); },
       "Clipboard unavailable: no display", slow},
      {"pasteboard refuses",
       [&] { backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::write, "refused"}); },
       "Failed to set clipboard text: refused", slow},
      {"chord cannot be made", [&] { backends_.key_tap->fail_next_posts(1, platform::kKeyboardEventFailed); },
       "Failed to create keyboard event", after_chord},
  };
  for (const Case& c : cases) {
    backends_.key_tap->clear_record();
    backends_.pasteboard->set_write_failure(std::nullopt);
    outcome_ = InsertionOutcome{};
    outcome_.mode = kModeRemoteAutoPaste;
    c.fault();
    insert_remote("abc", true, kEditor);
    EXPECT_EQ(inputs(), c.expected) << c.name;
    EXPECT_EQ(outcome_, outcome("remote(autoPaste)+typed_fallback", true, true)) << c.name;
    EXPECT_TRUE(logged("injection fallback: remote auto paste failed -> typed (" + c.reason + ")")) << c.name;
    EXPECT_TRUE(logged("injection fallback succeeded: remote typed pacing")) << c.name;
    EXPECT_EQ(recorded().last_insert, "abc") << c.name;
  }
}

TEST_F(TransportTest, SecureInputFailsTheAutoPasteAndItsTypedFallback) {
  backends_.key_tap->set_secure_input(true);
  const std::string secure = "Secure input is enabled (macOS blocks synthetic typing).";
  insert_remote("abc", true, kEditor);
  const std::string message = "Injection failed (mode=remote(autoPaste)+typed_fallback pid=Some(101) "
                              "bundle=Some(\"com.example.editor\") name=Some(\"Editor\")): remote auto paste: " +
                              secure + "; remote typed fallback: " + secure;
  EXPECT_EQ(outcome_, outcome("remote(autoPaste)+typed_fallback", true, false, message));
  EXPECT_EQ(recorded().last_error, message);
  // Nothing reached the pasteboard either.
  EXPECT_TRUE(backends_.pasteboard->writes().empty());

  outcome_ = InsertionOutcome{};
  insert_remote("abc", true, std::nullopt);
  EXPECT_EQ(outcome_.error, "Injection failed (mode=remote(autoPaste)+typed_fallback): remote auto paste: " + secure +
                                "; remote typed fallback: " + secure);
}

TEST_F(TransportTest, ManualRemoteWithAKnownTargetOnlyPreparesThePasteboard) {
  outcome_.mode = kModeRemoteManual;
  insert_remote("for the remote", false, kEditor);
  EXPECT_EQ(backends_.pasteboard->text(), "for the remote");
  EXPECT_TRUE(inputs().empty());
  EXPECT_EQ(outcome_, outcome("remote(clipboardManual)", false, true));
  EXPECT_EQ(recorded().last_insert, "for the remote");
  EXPECT_TRUE(logged("remote transport: clipboard prepared only; paste manually in the remote session"));
}

TEST_F(TransportTest, ManualRemoteWithoutATargetAlsoTypes) {
  insert_remote("assist", false, std::nullopt);
  EXPECT_EQ(backends_.pasteboard->text(), "assist");
  EXPECT_EQ(inputs(), (Lines{R"(type "assist")"}));
  EXPECT_EQ(outcome_, outcome("remote(clipboardManual)+unknown_target_typed_assist", true, true));
  EXPECT_TRUE(logged("remote transport: target unknown; attempting typed assist after clipboard write"));

  // A failed assist is only logged.
  outcome_ = InsertionOutcome{};
  backends_.key_tap->set_post_failure("no focus");
  insert_remote("again", false, std::nullopt);
  EXPECT_EQ(outcome_, outcome("remote(clipboardManual)+unknown_target_typed_assist", true, true));
  EXPECT_TRUE(logged("typed assist failed after clipboard write: no focus"));
  EXPECT_EQ(recorded().last_insert, "again");
}

TEST_F(TransportTest, AFailedManualPasteboardWriteTypesSlowly) {
  backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::write, "refused"});
  insert_remote("ab", false, kEditor);
  EXPECT_EQ(inputs(), (Lines{R"(type "a")", "pause 6ms", R"(type "b")"}));
  EXPECT_EQ(outcome_, outcome("remote(clipboardManual)+typed_fallback", true, true));
  EXPECT_TRUE(logged("injection fallback: remote clipboard write failed -> typed (Failed to set clipboard text: refused)"));
  EXPECT_TRUE(logged("injection fallback succeeded: remote typed pacing"));

  outcome_ = InsertionOutcome{};
  backends_.key_tap->set_post_failure("boom");
  insert_remote("ab", false, kBrowser);
  const std::string message =
      "Injection failed (mode=remote(clipboardManual)+typed_fallback pid=Some(202) bundle=None name=Some(\"Browser\")): "
      "remote clipboard write: Failed to set clipboard text: refused; remote typed fallback: boom";
  EXPECT_EQ(outcome_, outcome("remote(clipboardManual)+typed_fallback", true, false, message));
  EXPECT_EQ(recorded().last_error, message);

  outcome_ = InsertionOutcome{};
  insert_remote("ab", false, std::nullopt);
  EXPECT_EQ(outcome_.error, "Injection failed (mode=remote(clipboardManual)+typed_fallback): remote clipboard write: "
                            "Failed to set clipboard text: refused; remote typed fallback: boom");
}

TEST_F(TransportTest, APoisonedRecorderSkipsOnlyTheRecording) {
  try {
    auto guard = recorder_->lock_ignoring_poison();
    throw std::runtime_error("fail inside the lock");
  } catch (const std::runtime_error&) {
  }
  insert_pid("still typed", kEditor);
  EXPECT_EQ(inputs(), (Lines{R"(type "still typed" to 101)"}));
  EXPECT_TRUE(outcome_.insert_ok);
  backends_.key_tap->set_post_failure("boom");
  insert_pid("x", std::nullopt);
  EXPECT_FALSE(outcome_.insert_ok);
  EXPECT_FALSE(logged("error: " + *outcome_.error));
}

}  // namespace
}  // namespace orvix::core::controller
