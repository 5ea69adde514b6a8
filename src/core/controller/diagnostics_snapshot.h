// What the diagnostics snapshot and the plain-text report are made of, and the response file
// "diagnostics.json". The controller's own operations (build_diagnostics_snapshot,
// copy_diagnostics, hotkey_manager_mode) are declared with the controller and implemented in
// diagnostics_snapshot.cc.
//
// The snapshot that the UI polls carries the transcript texts as they are: it never leaves the
// app's own windows. What leaves the app (the report on the clipboard, "diagnostics.json" on
// disk) follows the log's redaction switch: with it on, the last partial, final and inserted
// texts are shown only by their length.
#pragma once

#include <expected>
#include <string>

#include "core/status.h"
#include "platform/platform.h"

namespace orvix::core::controller {

// The application's package version: the registered application context's, else the one this
// executable was built with.
std::string package_version(const platform::Platform& app);

// The operating system's version text as the platform reports it; "unknown" when it cannot be
// read. Costs no child process: the platform reads it once per launch.
std::string os_version(const platform::Platform& app);

// Writes the snapshot's text form over "diagnostics.json" in the application data directory
// (created when missing, private to the user); the file is replaced whole and is 0600. The
// error text of the folder or the write.
std::expected<void, std::string> write_snapshot(const diagnostics::DiagnosticsSnapshot& snapshot);

// Opens the log file itself with the desktop's default handler; the desktop's failure is the
// answer's text. The desktop's opener may take seconds to answer: the router calls this with
// the controller mutex released, as it does the folder reveals.
std::expected<void, std::string> open_log_file(const platform::Platform& app, const std::string& log_path);

// The report's lines joined by "\n", no newline at the end.
std::string diagnostics_report(const diagnostics::DiagnosticsSnapshot& snapshot);

// "[redacted, chars=N]" in place of each non-empty transcript text (last partial, final and
// inserted), as the log shows a transcript with redaction on.
diagnostics::DiagnosticsSnapshot redact_transcripts(diagnostics::DiagnosticsSnapshot snapshot);

}  // namespace orvix::core::controller
