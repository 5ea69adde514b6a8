// The window host's small HTTP kit over libmicrohttpd: a request's header fields, the peer's
// address, one-shot replies, and the JSON answer of a page call. Shared by the host's parts only.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"

namespace orvix::platform::web_host {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kApiPrefix = "/__orvix/";
inline constexpr std::string_view kSocketPath = "/__orvix/socket";
inline constexpr std::string_view kEventsPath = "/__orvix/events";
inline constexpr std::string_view kInvokePath = "/__orvix/invoke";
inline constexpr std::string_view kPageLoadPath = "/__orvix/page-load";
inline constexpr std::string_view kWindowPrefix = "/w/";

std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// Without the spaces and tabs at either end.
std::string_view trimmed(std::string_view text);
// A window label as a page may name it: 1 to 64 of [A-Za-z0-9_-].
bool valid_label(std::string_view label);

// A request's header fields (or query arguments), gathered once.
struct Headers {
  std::vector<std::pair<std::string_view, std::string_view>> fields;

  size_t count(std::string_view name) const;
  std::string_view value(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
};

Headers gather(MHD_Connection* connection, MHD_ValueKind kind);
// The peer's IP address as text; empty when unknown.
std::string peer_address(MHD_Connection* connection);

// One response, sent in one go; the body is moved into the response.
struct Reply {
  unsigned status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};

// Queues the reply; "Cache-Control: no-store" unless the reply sets its own.
MHD_Result send_reply(MHD_Connection* connection, Reply reply);
Reply status_reply(unsigned status);

// The answer to a page call.
struct Answer {
  bool ok = false;
  base::Json value;
  std::string error;
};

Answer failed(std::string error);
Answer succeeded(base::Json value);
// {ok, value} or {ok: false, error}
std::string answer_text(const Answer& answer);
Reply json_reply(unsigned status, const Answer& answer);

struct PendingCall;

// One request of a connection, from its head to its answer.
struct Request {
  enum class Kind { other, invoke, page_load, socket };
  Kind kind = Kind::other;
  std::string window;  // a WebSocket's window
  std::string body;
  bool too_large = false;
  bool local_content = true;
  std::string page_url;
  std::shared_ptr<PendingCall> call;
};

}  // namespace orvix::platform::web_host
