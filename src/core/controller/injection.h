// Where a final transcript goes and how it gets there: the choice between the application captured
// at dictation start and the focused field found now, the recognition of remote-desktop clients,
// and the two transports (typing to a process or globally; the pasteboard, with or without the
// paste chord). The transports take the services they use and need no controller; the caller's
// InsertionOutcome collects the result, and nothing is raised.
//
// They run on the calling thread; only the activation is asked of the main thread, with a short
// wait. The recorder lock is taken alone and briefly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/diagnostics.h"
#include "core/diagnostics_recorder.h"
#include "core/frontmost_app.h"
#include "platform/platform.h"

namespace orvix::core::controller {

// Why select_injection_target chose as it did.
inline constexpr const char* kReasonCurrentFocus = "current_focus";
inline constexpr const char* kReasonCurrentFocusOverStaleCapture = "current_focus_over_stale_capture";
inline constexpr const char* kReasonCurrentEditableGlobal = "current_editable_global";
inline constexpr const char* kReasonCapturedFallback = "captured_fallback";
inline constexpr const char* kReasonGlobalFallback = "global_fallback";

struct InjectionTarget {
  std::optional<FrontmostApp> app;  // none: type to whatever has the keyboard focus
  std::string reason;
  bool activate = false;  // bring the application to the front before typing
  bool operator==(const InjectionTarget&) const = default;
};

// The insertion mode labels, logged and sent to analytics. The insertion worker sets the first
// four; the transports the last four.
inline constexpr const char* kModePid = "pid";
inline constexpr const char* kModeRemoteAutoPaste = "remote(clipboardFirst+autoPaste)";
inline constexpr const char* kModeRemoteManual = "remote(clipboardManual)";
inline constexpr const char* kModeClipboardNoFocusedInput = "clipboard(noFocusedInput)";
inline constexpr const char* kModePidGlobalFallback = "pid+global_fallback";
inline constexpr const char* kModeRemoteAutoPasteTypedFallback = "remote(autoPaste)+typed_fallback";
inline constexpr const char* kModeRemoteManualTypedFallback = "remote(clipboardManual)+typed_fallback";
inline constexpr const char* kModeRemoteManualUnknownTargetTypedAssist =
    "remote(clipboardManual)+unknown_target_typed_assist";

// The running result of one insertion, started fresh for every final transcript.
struct InsertionOutcome {
  std::string mode = kModePid;
  bool fallback_used = false;  // a fallback path was taken
  bool insert_ok = true;       // false only when every path failed
  std::optional<std::string> error;
  bool activate = false;  // read by insert_text_via_pid_or_global
  // The user's keys stayed down past the typing's limit, which ended it: nothing else was tried
  // and no error is set; the caller decides where the text goes.
  bool keys_held = false;

  static InsertionOutcome for_target(const InjectionTarget& target) {
    InsertionOutcome outcome;
    outcome.activate = target.activate;
    return outcome;
  }
  bool operator==(const InsertionOutcome&) const = default;
};

// The pacing of the transports.
inline constexpr size_t kTypingChunkUnits = 32;
inline constexpr size_t kRemoteTypingChunkUnits = 1;
inline constexpr uint32_t kRemoteTypingDelayMs = 6;
inline constexpr std::chrono::milliseconds kActivationWait{200};
inline constexpr std::chrono::milliseconds kActivationSettle{60};
inline constexpr std::chrono::milliseconds kPasteDelay{120};

// An editable (or remote-desktop) focus wins: its application without activation, or global
// typing when its application is unknown. Otherwise the captured application, activated, else
// global typing. Pure.
InjectionTarget select_injection_target(const std::optional<FrontmostApp>& captured, const FocusedTextTarget& focused,
                                        bool focused_is_remote);

// Jump Desktop, Microsoft Remote Desktop, Parsec, TeamViewer and AnyDesk, by bundle identifier
// (trimmed, ASCII case ignored) or by a fragment of the localized name. Pure.
bool is_remote_desktop_target(const FrontmostApp& app);

// Activates the target first when the outcome says so (asking the main thread, waiting at most
// kActivationWait), then types to its process, or globally without a target; a failure types
// globally once more. The text is recorded as inserted on success; when both attempts fail the
// outcome carries "Injection failed (...): ..." and the recorder its error. Keys held down past
// the typing's limit end it at once, with keys_held set (another attempt would wait them out
// again and type twice what got through).
void insert_text_via_pid_or_global(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                                   const std::optional<FrontmostApp>& target, const platform::Platform& app,
                                   const diagnostics::DiagnosticsLogger& logger, InsertionOutcome& outcome);

// Through the pasteboard. With auto_paste: writes the text, waits kPasteDelay and posts the key
// tap's paste chord; any failure types the text slowly instead. Without: writes the text for the
// user to paste; a failed write types slowly, and with no known target the text is typed as
// well. Keys held down past the limit end the paste or the typing as above.
void insert_text_via_remote_transport(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                                      bool auto_paste, const std::optional<FrontmostApp>& target,
                                      const platform::Platform& app, const diagnostics::DiagnosticsLogger& logger,
                                      InsertionOutcome& outcome);

}  // namespace orvix::core::controller
