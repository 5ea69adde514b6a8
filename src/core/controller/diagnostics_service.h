// The request-file service: another process drops "diagnostics.request" into the application data
// directory; about a second later the app consumes it, runs the actions whose keywords the text
// contains and answers with a fresh snapshot in "diagnostics.json" beside it.
//
// Keywords (anywhere in the lower-cased text): "dictation-start", "dictation-stop" (only without
// "dictation-start"), "self-check", "stt-check" and "openclaw-apply" (engine mode "qwen" when the
// text says qwen, else "whisper" when it says whisper, else "active"). They run in this order:
// dictation, self-check, speech-to-text check, gateway, then the response.
//
// A file drop carries no proof of who sent it, and its actions start the microphone and reach the
// agent gateway, so:
// - the service runs in dev and preview builds, or when the user turns it on with
//   ORVIX_DIAGNOSTICS_SERVICE=1;
// - a request is read only from a regular file owned by the user, writable by nobody else and no
//   larger than kDiagnosticsRequestMaxBytes; any other is removed unread and logged once;
// - the response is private to the user (0600), its transcript texts redacted with the log's switch.
// The controller mutex is held to log, to start or stop a dictation and to build the response,
// never across the self-check's microphone window, a transcription or the gateway's commands.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/controller/controller.h"

namespace orvix::core::controller {

inline constexpr const char* kDiagnosticsRequestFile = "diagnostics.request";
inline constexpr const char* kDiagnosticsServiceEnv = "ORVIX_DIAGNOSTICS_SERVICE";
// A request is a few keywords; anything larger is not one, and is never read into memory.
inline constexpr size_t kDiagnosticsRequestMaxBytes = 64 * 1024;

// What a request asks for.
struct DiagnosticsRequest {
  std::string text;  // the whole text, lower-cased
  bool dictation_start = false;
  bool dictation_stop = false;  // never together with dictation_start
  bool self_check = false;
  bool stt_check = false;
  bool openclaw_apply = false;
  std::string engine_mode = "active";  // "qwen", "whisper" or "active"
  bool operator==(const DiagnosticsRequest&) const = default;
};

// Lower-cases the text by the full Unicode mapping and finds the keywords.
DiagnosticsRequest parse_diagnostics_request(std::string_view text);

// The dev and preview channels, or the variable's value exactly "1".
bool diagnostics_service_enabled(std::string_view runtime_channel, const char* env_value);

// A request file as it was found, for logging a refused file once.
struct RequestFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const RequestFileIdentity&) const = default;
};

struct TakenRequestFile {
  enum class Kind {
    kNone,      // nothing there
    kRequest,   // read (empty when unreadable or not UTF-8) and removed
    kRefused,   // not a private file of the user: removed unread
  };
  Kind kind = Kind::kNone;
  std::string text;
  std::string refusal;  // why, for kRefused
  RequestFileIdentity identity;
};

// Reads and removes the request file at `path` when it is a regular file owned by this user, not
// writable by group or others and at most kDiagnosticsRequestMaxBytes long (checked again on the
// opened file, and while reading); removes any other unread.
TakenRequestFile take_request_file(const std::filesystem::path& path);

// Runs the request's actions and writes the response. Nothing is answered when the controller
// mutex is poisoned.
void answer_diagnostics_request(const SharedController& controller, const DiagnosticsRequest& request);

// Remembers the last refused file so that one left in place is logged once, not every second.
struct DiagnosticsServiceMemo {
  std::optional<RequestFileIdentity> last_refused;
};

// One pass without the pause: takes the request file of the data directory and answers it, or
// logs its refusal. Whether a file was there.
bool poll_diagnostics_request(const SharedController& controller, DiagnosticsServiceMemo& memo);

struct DiagnosticsServiceOptions {
  // The pause before every pass, the first one included.
  std::chrono::milliseconds interval{1000};
  // Set to end the thread (tests); without it the thread runs until the process ends.
  std::shared_ptr<std::atomic<bool>> stop;
};

// Starts the service thread when the build or the user allows it, and returns it (the caller joins
// or detaches it); otherwise logs that the service is off and returns none.
std::optional<std::thread> spawn_diagnostics_service(const SharedController& controller,
                                                     DiagnosticsServiceOptions options = {});

}  // namespace orvix::core::controller
