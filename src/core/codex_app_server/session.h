// One running coding-assistant app server: the `codex app-server --stdio` child and its protocol,
// JSON values written compactly one per line on its standard input and read one per line from its
// standard output by a reader thread. Requests carry a counter as "id"; an answer is the message
// with that number; everything else the child says is a notification that only a turn wait reads.
// Every wait is bounded by a deadline that unrelated messages never extend. Dropping the session
// kills and reaps the child.
//
// Blocking code, never for the main thread. A session is used by one caller at a time (the
// holder, CodexAppServer, serialises them).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"

namespace orvix::base {
class Child;
}

namespace orvix::core::codex_app_server::protocol {

struct Limits {
  // An answer, from the moment its request is sent (the write included).
  std::chrono::milliseconds request{5000};
  // A turn's completion, from the moment the wait begins.
  std::chrono::milliseconds turn{15000};
  // The answer to "initialize": a request like any other, unless a caller that knows its program
  // to start slowly gives it longer.
  std::chrono::milliseconds start{5000};
  // `codex --version`, when the app server cannot be asked.
  std::chrono::milliseconds version{5000};
};

// The model a session uses for transcript correction: its id and the name shown for it.
struct SelectedModel {
  std::string id;
  std::string display_name;
  bool operator==(const SelectedModel&) const = default;
};

// Notifications the child is asked not to send, since nothing here reads them.
inline constexpr std::array<const char*, 13> kOptedOutNotifications = {
    "account/rateLimits/updated", "hook/completed",       "hook/started",
    "item/agentMessage/delta",    "item/completed",       "item/started",
    "mcpServer/startupStatus/updated", "remoteControl/status/changed", "thread/settings/updated",
    "thread/started",             "thread/status/changed", "thread/tokenUsage/updated",
    "turn/started"};

// {"capabilities": {"experimentalApi": false, "optOutNotificationMethods": [...]},
//  "clientInfo": {"name": "orvix", "version": "1.2.31"}}
base::Json initialize_params();

// The value at a path of object members, or null when a step is missing or not an object.
const base::Json* member_at(const base::Json& value, std::initializer_list<std::string_view> path);
// The text at that path, or none when it is missing or not text.
std::optional<std::string> text_at(const base::Json& value, std::initializer_list<std::string_view> path);

class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates the state folder (codex_home, 0700), starts codex_binary with "app-server --stdio"
  // and CODEX_HOME, starts the reader thread, then sends "initialize" (waiting for its answer)
  // and the "initialized" notification. A failure after the child started kills and reaps it.
  static std::expected<std::unique_ptr<Session>, std::string> start(Limits limits = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes the value as one compact line; fails with "Codex App Server write failed: {}".
  std::expected<void, std::string> send(const base::Json& message);
  // The next message of the reader thread, waiting until the deadline at most: "Codex timed out
  // waiting for {label}." then, or "Codex App Server disconnected unexpectedly." once the reader
  // has ended and nothing is queued.
  std::expected<base::Json, std::string> receive(Clock::time_point deadline, std::string_view label);
  // Sends {"id", "method", "params"} and returns the answer's "result" (null included), within
  // the request limit however many other messages arrive. "Codex {method} failed: {message}" for
  // an answer with "error", "Codex {method} returned no result." for one with neither.
  std::expected<base::Json, std::string> request(std::string_view method, base::Json params);
  // The "params" of the "turn/completed" notification of this thread and turn, within the turn
  // limit; a turn that ended with another status than "completed" fails with "Codex transcript
  // cleanup failed: {}" (its error message, else the status; "failed" when it has none).
  std::expected<base::Json, std::string> wait_for_turn(std::string_view thread_id, std::string_view turn_id);

  // The model for transcript correction, asked once per session with "model/list" and cached:
  // the first text-capable entry named gpt-5.6-luna (id or model, ASCII case ignored), else the
  // first text-capable default, else the first text-capable one. A failed list is returned as it
  // is and leaves the session to the caller.
  std::expected<SelectedModel, std::string> selected_model();
  void clear_selected_model() { selected_model_.reset(); }
  const std::optional<SelectedModel>& cached_model() const { return selected_model_; }

  // The number the next request will carry.
  uint64_t next_id() const { return next_id_; }
  pid_t pid() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Incoming;
  Session() = default;
  std::expected<void, std::string> send_by(const base::Json& message, Clock::time_point deadline);
  std::expected<base::Json, std::string> request_within(std::string_view method, base::Json params,
                                                        std::chrono::milliseconds limit);
  // The reader thread's whole run; it owns `fd`.
  static void read_messages(int fd, const std::shared_ptr<Incoming>& incoming);

  Limits limits_;
  std::unique_ptr<base::Child> child_;
  std::shared_ptr<Incoming> incoming_;
  uint64_t next_id_ = 1;
  std::optional<SelectedModel> selected_model_;
};

// The model-list rule of Session::selected_model on a "model/list" result: "Codex returned an
// invalid model catalog." (no "data" array), "No text-capable Codex model is available for this
// account.", "Codex returned a model without an identifier.".
std::expected<SelectedModel, std::string> choose_model(const base::Json& model_list);

}  // namespace orvix::core::codex_app_server::protocol
