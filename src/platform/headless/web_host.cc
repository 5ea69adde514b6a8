#include "platform/headless/web_host.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "platform/page_api_script.h"
#include "base/log_text.h"
#include "base/process.h"
#include "platform/headless/web_socket.h"

namespace orvix::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kApiPrefix = "/__orvix/";
constexpr std::string_view kSocketPath = "/__orvix/socket";
constexpr std::string_view kWindowPrefix = "/w/";

// The page bridge. Kept to plain script so that it runs before anything else of the page, in any
// page the host serves; @LABEL@ and @WINDOW_API@ are filled in by fill_page_bridge_template.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__ORVIX_SHELL__) return;
  var label = @LABEL@;
  var listeners = new Map();

  // The secret came in the address; the cookie carries it from now on, so keep it out of the
  // address bar and the history.
  try {
    var here = new URL(window.location.href);
    if (here.searchParams.has("orvix_secret")) {
      here.searchParams.delete("orvix_secret");
      window.history.replaceState(window.history.state, "", here.pathname + here.search + here.hash);
    }
  } catch (ignored) {}

  function post(path, body) {
    return fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      credentials: "same-origin",
      cache: "no-store"
    }).then(function (response) {
      return response.json().then(null, function () {
        throw new Error("The app refused the call (HTTP " + response.status + ")");
      });
    }).then(function (answer) {
      if (answer && answer.ok === true) return answer.value === undefined ? null : answer.value;
      throw (answer && typeof answer.error === "string") ? answer.error : "The app refused the call";
    });
  }

  // Calls go over one WebSocket while it is open (a browser answers a message much sooner than a
  // request), else as requests.
  var socket = null;
  var socketOpen = false;
  var waiting = new Map();
  var nextCall = 1;
  function openSocket() {
    try {
      socket = new WebSocket("ws://" + window.location.host + "/__orvix/socket?window=" + encodeURIComponent(label));
    } catch (ignored) {
      socket = null;
      return;
    }
    socket.onopen = function () { socketOpen = true; };
    socket.onmessage = function (message) {
      var answer;
      try { answer = JSON.parse(message.data); } catch (ignored) { return; }
      var call = waiting.get(answer && answer.id);
      if (!call) return;
      waiting.delete(answer.id);
      if (answer.ok === true) call.resolve(answer.value === undefined ? null : answer.value);
      else call.reject(typeof answer.error === "string" ? answer.error : "The app refused the call");
    };
    socket.onclose = function () {
      socketOpen = false;
      socket = null;
      waiting.forEach(function (call) { call.reject("The connection to the app was lost"); });
      waiting.clear();
      setTimeout(openSocket, 1000);
    };
  }
  openSocket();

  function invoke(command, args) {
    var body = { window: label, command: String(command), args: args === undefined ? {} : args };
    if (!socketOpen) return post("/__orvix/invoke", body);
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var text = JSON.stringify({ id: id, command: body.command, args: body.args });
      waiting.set(id, { resolve: resolve, reject: reject });
      socket.send(text);
    });
  }

  // The shell decides whether the page may listen; the events themselves come on the window's
  // stream below.
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new Error("listen needs a handler"));
    var name = String(event);
    return invoke("plugin:event|listen", {
      event: name,
      target: { kind: "WebviewWindow", label: label }
    }).then(function (id) {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {
        var handlers = listeners.get(name);
        if (!handlers || !handlers.delete(id)) return;
        invoke("plugin:event|unlisten", { event: name, eventId: id }).then(null, function () {});
      };
    });
  }

  function deliver(event, payload) {
    var handlers = listeners.get(event);
    if (!handlers) return;
    Array.from(handlers.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

@WINDOW_API@

  // Events and scripts for this window arrive on one stream; the page load is reported once the
  // stream is open, so that what the page-load hook evaluates reaches this page too.
  var streamOpen = false;
  var loaded = document.readyState === "complete";
  var reported = false;
  function reportLoad() {
    if (!streamOpen || !loaded || reported) return;
    reported = true;
    post("/__orvix/page-load", { window: label }).then(null, function () {});
  }
  var stream = new EventSource("/__orvix/events?window=" + encodeURIComponent(label));
  stream.onopen = function () { streamOpen = true; reportLoad(); };
  stream.onmessage = function (message) {
    var data;
    try { data = JSON.parse(message.data); } catch (ignored) { return; }
    if (data.kind === "event") {
      deliver(data.event, data.payload);
    } else if (data.kind === "eval") {
      try { (0, eval)(data.script); } catch (error) { console.error(error); }
    }
  };
  window.addEventListener("load", function () { loaded = true; reportLoad(); });
})();
)JS";

// What a browser shows for a page asked for without the secret. @FILE@: where the address is.
constexpr std::string_view kOpenTheAppPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<title>Orvix</title>
<style>body{font:15px/1.5 system-ui,sans-serif;max-width:34em;margin:12vh auto;padding:0 1.5em;color:#222}
h1{font-size:1.3em}code{background:#f1f1f1;padding:.1em .3em;border-radius:4px;word-break:break-all}
@media (prefers-color-scheme:dark){body{background:#1c1c1e;color:#eee}code{background:#333}}</style>
</head><body>
<h1>Open Orvix from the app</h1>
<p>This address opens an Orvix window only with the key of the app's current launch, and it did not
come with this request (a bookmark, another browser, or an address from an earlier launch).</p>
<p>To open the window, start Orvix again, or open the address saved in <code>@FILE@</code>.</p>
</body></html>
)HTML";

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char b : raw) hex += fmt::format("{:02x}", b);
  return hex;
}

// 127.a.b.c with a and c at least 1, so never 127.0.x.x (127.0.0.1, the resolver's 127.0.0.53,
// the host name's 127.0.1.1) nor a .0 or .255 address.
std::string random_loopback_address() {
  std::array<unsigned char, 3> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return "127.0.0.1";
  return fmt::format("127.{}.{}.{}", 1 + raw[0] % 255, raw[1], 1 + raw[2] % 254);
}

bool same_secret(std::string_view given, std::string_view secret) {
  return !secret.empty() && given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  return std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}


std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Where a head script goes: after the opening tag `name` (with or without attributes).
std::optional<size_t> after_open_tag(const std::string& lowered, std::string_view name) {
  std::string open = "<" + std::string(name);
  size_t at = 0;
  while ((at = lowered.find(open, at)) != std::string::npos) {
    size_t next = at + open.size();
    if (next < lowered.size() && (lowered[next] == '>' || std::isspace(static_cast<unsigned char>(lowered[next])))) {
      size_t end = lowered.find('>', next);
      if (end == std::string::npos) return std::nullopt;
      return end + 1;
    }
    at = next;
  }
  return std::nullopt;
}

// Writes every occurrence of `opening` (lower case, matched in any case) with a backslash after
// its first character; the rest keeps its letters as written.
void escape_after_first(std::string& text, std::string_view opening) {
  std::string lowered = lower(text);
  std::string out;
  size_t at = 0;
  size_t found;
  while ((found = lowered.find(opening, at)) != std::string::npos) {
    out.append(text, at, found + 1 - at);
    out += '\\';
    at = found + 1;
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The file's path as its owner reads it: under the home folder written with "~".
std::string shown_path(const std::filesystem::path& file) {
  std::string text = file.string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::string prefix = std::string(home);
    if (!prefix.ends_with('/')) prefix += '/';
    if (text.starts_with(prefix)) return "~/" + text.substr(prefix.size());
  }
  return text;
}

struct Answer {
  bool ok = false;
  base::Json value;
  std::string error;
};

std::string answer_text(const Answer& answer) {
  base::Json body = base::Json::object();
  body["ok"] = answer.ok;
  if (answer.ok) {
    body["value"] = answer.value;
  } else {
    body["error"] = answer.error;
  }
  return base::to_compact_json(body);
}

Answer failed(std::string error) { return Answer{false, nullptr, std::move(error)}; }
Answer succeeded(base::Json value) { return Answer{true, std::move(value), {}}; }

constexpr const char* kNotTaken = "The app did not take the call in time.";
constexpr const char* kNoAnswer = "The app did not answer the call in time.";
constexpr const char* kStopping = "The app is shutting down.";

// One TCP connection, known from its start to its close.
struct Connection {
  int fd = -1;
  ino_t inode = 0;  // the socket's; tells a reused descriptor from this one
  Clock::time_point idle_since;  // start, or the end of the previous answer
  bool in_request = false;       // a whole head came and its answer is not done
  bool upgraded = false;         // a WebSocket now: no more heads to wait for
  bool cut = false;
};

// A page call waiting for its answer while its connection is suspended.
struct PendingCall {
  enum class Phase { dispatching, suspended, answered };
  MHD_Connection* connection = nullptr;
  // Set for a call that came over a WebSocket: takes the answer in place of a resumed request.
  std::function<void(Answer)> deliver;
  Clock::time_point take_by;  // the main thread must have taken it by then
  Clock::time_point answer_by;
  std::atomic<bool> taken{false};
  Phase phase = Phase::dispatching;  // under State::mutex
  Answer answer;
};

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

// One open event stream (one page of one window).
struct EventStream {
  std::string window;
  MHD_Connection* connection = nullptr;
  std::mutex mutex;
  std::deque<std::shared_ptr<const std::string>> frames;
  std::string out;  // taken from the frames, not yet sent
  size_t out_at = 0;
  bool greeted = false;
  bool overflowed = false;
  bool stopping = false;
  bool suspended = false;
  bool keepalive_due = false;
  Clock::time_point last_write = Clock::now();
};

// One page's WebSocket, read and written by a thread of its own.
struct SocketSession {
  std::string window;
  bool local_content = true;
  int fd = -1;
  MHD_UpgradeResponseHandle* handle = nullptr;
  int wake = -1;  // an eventfd: something to send, or time to stop
  std::mutex mutex;
  std::string out;  // frames not yet written
  bool closing = false;  // write what is queued, then close
  bool gone = false;

  // Queues a frame; a page that lets answers pile up past `limit` is disconnected.
  void send(std::string bytes, size_t limit) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (gone || closing) return;
      if (out.size() + bytes.size() > limit) {
        closing = true;
        out.clear();
      } else {
        out += bytes;
      }
    }
    signal();
  }
  void close_soon(std::string last_frame) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (gone || closing) return;
      closing = true;
      out += last_frame;
    }
    signal();
  }
  void signal() const {
    uint64_t one = 1;
    if (wake >= 0) (void)::write(wake, &one, sizeof one);
  }
};

// A request's headers, gathered once.
struct Headers {
  std::vector<std::pair<std::string_view, std::string_view>> fields;

  size_t count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(fields.begin(), fields.end(),
                                             [&](const auto& field) { return iequals(field.first, name); }));
  }
  std::string_view value(std::string_view name) const {
    for (const auto& field : fields)
      if (iequals(field.first, name)) return field.second;
    return {};
  }
  std::vector<std::string_view> values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& field : fields)
      if (iequals(field.first, name)) out.push_back(field.second);
    return out;
  }
};

MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<Headers*>(cls)->fields.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

Headers gather(MHD_Connection* connection, MHD_ValueKind kind) {
  Headers headers;
  MHD_get_connection_values(connection, kind, collect_field, &headers);
  return headers;
}

std::string peer_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// One response, sent in one go; the body is moved into the response.
struct Reply {
  unsigned status = 200;
  std::string type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;
};

MHD_Result send_reply(MHD_Connection* connection, Reply reply) {
  auto* body = new std::string(std::move(reply.body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* owned) { delete static_cast<std::string*>(owned); }, body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  if (!reply.type.empty()) MHD_add_response_header(response, "Content-Type", reply.type.c_str());
  bool cache_set = false;
  for (const auto& [name, value] : reply.headers) {
    MHD_add_response_header(response, name.c_str(), value.c_str());
    cache_set = cache_set || iequals(name, "Cache-Control");
  }
  if (!cache_set) MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (reply.close) MHD_add_response_header(response, "Connection", "close");
  MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

Reply status_reply(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply json_reply(unsigned status, const Answer& answer) {
  return Reply{status, "application/json", answer_text(answer), {}, false};
}

}  // namespace

struct WebHost::State : std::enable_shared_from_this<WebHost::State> {
  std::shared_ptr<HeadlessWindowHost> windows;
  WebHostOptions options;
  std::string secret;
  std::string address;
  uint16_t port = 0;
  std::string authority;  // "ADDRESS:PORT"
  std::string own_origin;
  std::string open_the_app_page;
  MHD_Daemon* daemon = nullptr;
  std::once_flag stop_once;

  // Streams, pending calls and the stop flag.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  std::set<std::shared_ptr<PendingCall>> calls;
  bool stopping = false;

  mutable std::mutex connections_mutex;
  std::set<Connection*> connections;

  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_done = false;
  std::thread housekeeper;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  std::string cookie_name() const { return fmt::format("orvix_secret_{}", port); }

  std::string window_url(std::string_view label, std::string_view fragment) const {
    std::string url = fmt::format("{}/w/{}/?{}={}", own_origin, label, kWebHostSecretParam, secret);
    if (!fragment.empty()) {
      if (fragment.front() != '#') url += '#';
      url += fragment;
    }
    return url;
  }

  // ---- connections ----

  void connection_started(MHD_Connection* connection, void** context) {
    auto* record = new Connection;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) record->fd = info->connect_fd;
    if (record->fd >= 0) {
      // Each answer goes out at once, not after the peer's delayed acknowledgement.
      int one = 1;
      ::setsockopt(record->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      struct stat status {};
      if (::fstat(record->fd, &status) == 0) record->inode = status.st_ino;
    }
    record->idle_since = Clock::now();
    *context = record;
    std::lock_guard<std::mutex> hold(connections_mutex);
    connections.insert(record);
    if (connections.size() > options.evict_above) {
      // Room for the newcomer: the connection that has waited longest without a request goes.
      Connection* oldest = nullptr;
      for (Connection* other : connections) {
        if (other == record || other->in_request || other->upgraded || other->cut) continue;
        if (oldest == nullptr || other->idle_since < oldest->idle_since) oldest = other;
      }
      if (oldest != nullptr) cut(*oldest);
    }
  }

  void connection_closed(void** context) {
    auto* record = static_cast<Connection*>(*context);
    if (record == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(connections_mutex);
      connections.erase(record);
    }
    delete record;
    *context = nullptr;
  }

  // Ends a connection from outside the server's thread. Under this lock connection_closed has not
  // run for it yet; should the descriptor have been closed and reused all the same, the socket's
  // inode tells the newcomer from this connection.
  static void cut(Connection& record) {
    record.cut = true;
    if (record.fd < 0) return;
    struct stat status {};
    if (::fstat(record.fd, &status) == 0 && status.st_ino == record.inode) ::shutdown(record.fd, SHUT_RDWR);
  }

  static Connection* connection_record(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Connection*>(info->socket_context);
  }

  void request_began(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(connections_mutex);
    if (Connection* record = connection_record(connection)) record->in_request = true;
  }

  void request_ended(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(connections_mutex);
    if (Connection* record = connection_record(connection)) {
      record->in_request = false;
      record->idle_since = Clock::now();
    }
  }

  // ---- calls that wait on the app ----

  // Answers a call once; later answers are dropped.
  void finish(const std::shared_ptr<PendingCall>& call, Answer answer) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (call->phase == PendingCall::Phase::answered) return;
      resume = call->phase == PendingCall::Phase::suspended;
      call->phase = PendingCall::Phase::answered;
      if (call->deliver) {
        calls.erase(call);
      } else {
        call->answer = std::move(answer);
      }
    }
    if (call->deliver) {
      call->deliver(std::move(answer));
      return;
    }
    // A suspended connection stays as it is until resumed, and only this call resumes it.
    if (resume) MHD_resume_connection(call->connection);
  }

  // Runs `work` for the call on the main thread when there is a shell; `work` answers through
  // finish(). A task the loop drops, or takes only after the call gave up, answers kNotTaken.
  void dispatch(const std::shared_ptr<PendingCall>& call, std::function<void()> work) {
    if (!options.shell) {
      call->taken = true;
      work();
      return;
    }
    struct NotTakenOnDrop {
      std::weak_ptr<State> state;
      std::shared_ptr<PendingCall> call;
      bool ran = false;
      ~NotTakenOnDrop() {
        if (ran) return;
        if (auto alive = state.lock()) alive->finish(call, failed(kNotTaken));
      }
    };
    auto guard = std::make_shared<NotTakenOnDrop>();
    guard->state = weak_from_this();
    guard->call = call;
    bool posted = options.shell->post([guard, work = std::move(work)]() mutable {
      guard->ran = true;
      if (Clock::now() > guard->call->take_by) {
        if (auto alive = guard->state.lock()) alive->finish(guard->call, failed(kNotTaken));
        return;
      }
      guard->call->taken = true;
      work();
    });
    if (!posted) {
      guard->ran = true;
      finish(call, failed(kNotTaken));
    }
  }

  // Starts the request's call once its body is in; queues the answer when it is already there,
  // else suspends the connection until finish() resumes it.
  MHD_Result start_call(MHD_Connection* connection, Request& request) {
    auto call = std::make_shared<PendingCall>();
    call->connection = connection;
    const auto now = Clock::now();
    call->take_by = now + options.main_thread_timeout;
    call->answer_by = now + options.call_timeout;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopping) return send_reply(connection, json_reply(503, failed(kStopping)));
      calls.insert(call);
    }
    request.call = call;

    if (request.too_large) {
      finish(call, failed("The call's body is too large."));
    } else {
      auto body = base::parse_json_strict(request.body);
      if (!body || !body->is_object()) {
        finish(call, failed("The call's body is not JSON."));
      } else if (request.kind == Request::Kind::invoke) {
        invoke(call, *body, request);
      } else {
        page_load(call, *body);
      }
    }

    bool ready;
    {
      std::lock_guard<std::mutex> hold(mutex);
      ready = call->phase == PendingCall::Phase::answered;
    }
    if (ready) return answer_call(connection, request);
    MHD_suspend_connection(connection);
    bool raced = false;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (call->phase == PendingCall::Phase::answered) {
        raced = true;
      } else {
        call->phase = PendingCall::Phase::suspended;
      }
    }
    if (raced) MHD_resume_connection(connection);
    return MHD_YES;
  }

  MHD_Result answer_call(MHD_Connection* connection, Request& request) {
    Answer answer;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (request.call->phase != PendingCall::Phase::answered) return MHD_YES;
      answer = std::move(request.call->answer);
      calls.erase(request.call);
    }
    const bool malformed = !answer.ok && (answer.error == "The call's body is not JSON." ||
                                          answer.error == "The call's body is too large.");
    return send_reply(connection, json_reply(malformed ? 400 : 200, answer));
  }

  void invoke(const std::shared_ptr<PendingCall>& call, const base::Json& body, const Request& request) {
    if (!body.contains("window") || !body["window"].is_string() || !body.contains("command") ||
        !body["command"].is_string()) {
      finish(call, failed("The call needs a window and a command."));
      return;
    }
    invoke(call, body["window"].get<std::string>(), body["command"].get<std::string>(),
           body.contains("args") ? body["args"] : base::Json::object(), request.local_content, request.page_url);
  }

  void invoke(const std::shared_ptr<PendingCall>& call, const std::string& label, std::string command,
              base::Json args, bool local_content, std::string page_url) {
    auto window = windows->headless_window(label);
    if (!window) {
      finish(call, failed(fmt::format("window {} not found", label)));
      return;
    }
    Invocation invocation;
    invocation.window_label = label;
    invocation.command = std::move(command);
    invocation.args = std::move(args);
    // A window whose page is an outside address, or a call that names a page elsewhere, is not
    // the app's own content.
    invocation.local_content = local_content && is_app_content(window->definition().url);
    invocation.page_url = std::move(page_url);
    std::weak_ptr<State> weak = weak_from_this();
    invocation.respond = [weak, call](std::expected<base::Json, std::string> result) {
      auto state = weak.lock();
      if (!state) return;
      state->finish(call, result ? succeeded(std::move(*result)) : failed(std::move(result.error())));
    };
    dispatch(call, [windows = windows, invocation = std::move(invocation)]() mutable {
      windows->invoke(std::move(invocation));
    });
  }

  void page_load(const std::shared_ptr<PendingCall>& call, const base::Json& body) {
    if (!body.contains("window") || !body["window"].is_string()) {
      finish(call, failed("The call needs a window."));
      return;
    }
    std::string label = body["window"].get<std::string>();
    std::weak_ptr<State> weak = weak_from_this();
    dispatch(call, [weak, windows = windows, label, call] {
      Answer answer = windows->load_page(label) ? succeeded(nullptr) : failed(fmt::format("window {} not found", label));
      if (auto state = weak.lock()) state->finish(call, std::move(answer));
    });
  }

  // ---- WebSockets ----

  std::vector<std::shared_ptr<SocketSession>> sessions;  // under `mutex`
  std::condition_variable sessions_ended;

  // The handshake: a GET that asks for a WebSocket of a window the host has.
  MHD_Result accept_socket(MHD_Connection* connection, const Headers& headers, Request& request) {
    const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "window");
    std::string label = given ? given : "";
    if (!valid_label(label) || !windows->headless_window(label)) return send_reply(connection, status_reply(404));
    std::string upgrade = lower(headers.value("Upgrade"));
    std::string connection_header = lower(headers.value("Connection"));
    std::string_view key = headers.value("Sec-WebSocket-Key");
    if (upgrade != "websocket" || connection_header.find("upgrade") == std::string::npos || key.empty() ||
        headers.value("Sec-WebSocket-Version") != "13") {
      return send_reply(connection, Reply{400, "text/plain", "A WebSocket handshake is needed\n", {}, true});
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopping) return send_reply(connection, Reply{503, "", "", {}, true});
      if (sessions.size() >= options.max_event_streams) {
        return send_reply(connection, Reply{503, "text/plain", "Too many open pages\n", {}, true});
      }
    }
    request.kind = Request::Kind::socket;
    request.window = label;
    MHD_Response* response = MHD_create_response_for_upgrade(
        [](void* cls, MHD_Connection* upgraded, void* context, const char* extra, size_t extra_size, MHD_socket fd,
           MHD_UpgradeResponseHandle* handle) {
          static_cast<State*>(cls)->socket_opened(upgraded, *static_cast<Request*>(context),
                                                  std::string(extra ? extra : "", extra_size), fd, handle);
        },
        this);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Upgrade", "websocket");
    MHD_add_response_header(response, "Connection", "Upgrade");
    MHD_add_response_header(response, "Sec-WebSocket-Accept", web_socket::accept_value(key).c_str());
    MHD_Result queued = MHD_queue_response(connection, 101, response);
    MHD_destroy_response(response);
    return queued;
  }

  // On the server's thread, right after the handshake: hands the socket to a thread of its own.
  void socket_opened(MHD_Connection* connection, const Request& request, std::string already_read, int fd,
                     MHD_UpgradeResponseHandle* handle) {
    {
      std::lock_guard<std::mutex> hold(connections_mutex);
      if (Connection* record = connection_record(connection)) record->upgraded = true;
    }
    auto session = std::make_shared<SocketSession>();
    session->window = request.window;
    session->local_content = request.local_content;
    session->fd = fd;
    session->handle = handle;
    session->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool refused;
    {
      std::lock_guard<std::mutex> hold(mutex);
      refused = stopping || session->wake < 0;
      if (!refused) sessions.push_back(session);
    }
    if (refused) {
      if (session->wake >= 0) ::close(session->wake);
      MHD_upgrade_action(handle, MHD_UPGRADE_ACTION_CLOSE);
      return;
    }
    try {
      std::thread([this, session, already_read = std::move(already_read)]() mutable {
        serve_socket(session, std::move(already_read));
        socket_ended(session);
      }).detach();
    } catch (const std::system_error&) {
      socket_ended(session);
    }
  }

  void socket_ended(const std::shared_ptr<SocketSession>& session) {
    {
      std::lock_guard<std::mutex> hold(session->mutex);
      session->gone = true;
    }
    MHD_upgrade_action(session->handle, MHD_UPGRADE_ACTION_CLOSE);
    ::close(session->wake);
    std::lock_guard<std::mutex> hold(mutex);
    std::erase(sessions, session);
    sessions_ended.notify_all();
  }

  // Reads frames and answers calls until the page or the host closes the socket.
  void serve_socket(const std::shared_ptr<SocketSession>& open, std::string in) {
    SocketSession& session = *open;
    std::string message;
    bool in_message = false;
    std::string chunk(65536, '\0');
    auto protocol_error = [&] { session.close_soon(web_socket::frame(web_socket::kClose, std::string("\x03\xea", 2))); };
    for (;;) {
      // Whole frames first.
      for (;;) {
        auto frame = web_socket::take_frame(in, options.max_body);
        if (!frame) {
          protocol_error();
          in.clear();
          break;
        }
        if (!*frame) break;
        const web_socket::Frame& f = **frame;
        if (f.opcode == web_socket::kPing) {
          session.send(web_socket::frame(web_socket::kPong, f.payload), options.max_body);
        } else if (f.opcode == web_socket::kClose) {
          session.close_soon(web_socket::frame(web_socket::kClose, f.payload.substr(0, 2)));
        } else if (f.opcode == web_socket::kText || f.opcode == web_socket::kBinary ||
                   f.opcode == web_socket::kContinuation) {
          const bool continuation = f.opcode == web_socket::kContinuation;
          if (continuation != in_message || message.size() + f.payload.size() > options.max_body) {
            protocol_error();
            break;
          }
          message += f.payload;
          in_message = !f.fin;
          if (f.fin) socket_message(open, std::exchange(message, {}));
        }
      }

      bool closing;
      bool writing;
      {
        std::lock_guard<std::mutex> hold(session.mutex);
        closing = session.closing;
        writing = !session.out.empty();
      }
      if (closing && !writing) return;
      pollfd polls[2] = {{session.fd, static_cast<short>((closing ? 0 : POLLIN) | (writing ? POLLOUT : 0)), 0},
                         {session.wake, POLLIN, 0}};
      if (::poll(polls, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (polls[1].revents & POLLIN) {
        uint64_t count;
        (void)::read(session.wake, &count, sizeof count);
      }
      if (polls[0].revents & (POLLERR | POLLNVAL)) return;
      if (polls[0].revents & POLLOUT) {
        std::lock_guard<std::mutex> hold(session.mutex);
        ssize_t sent = ::send(session.fd, session.out.data(), session.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (sent > 0) session.out.erase(0, static_cast<size_t>(sent));
      }
      if (polls[0].revents & (POLLIN | POLLHUP)) {
        ssize_t got = ::recv(session.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got == 0) return;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (got > 0) in.append(chunk.data(), static_cast<size_t>(got));
      }
    }
  }

  // One call from the page: {id, command, args}; answered {id, ok, value} or {id, ok: false, error}.
  void socket_message(const std::shared_ptr<SocketSession>& session, const std::string& text) {
    auto body = base::parse_json_strict(text);
    base::Json id = body && body->is_object() && body->contains("id") ? (*body)["id"] : base::Json(nullptr);
    std::weak_ptr<SocketSession> weak_session = session;
    const size_t limit = options.max_body;
    auto deliver = [weak_session, id, limit](Answer answer) {
      auto open = weak_session.lock();
      if (!open) return;
      base::Json reply = base::Json::object();
      reply["id"] = id;
      reply["ok"] = answer.ok;
      if (answer.ok) {
        reply["value"] = std::move(answer.value);
      } else {
        reply["error"] = std::move(answer.error);
      }
      open->send(web_socket::frame(web_socket::kText, base::to_compact_json(reply)), limit);
    };
    if (!body || !body->is_object() || !body->contains("command") || !(*body)["command"].is_string()) {
      deliver(failed("The call needs a command."));
      return;
    }
    auto call = std::make_shared<PendingCall>();
    call->deliver = std::move(deliver);
    const auto now = Clock::now();
    call->take_by = now + options.main_thread_timeout;
    call->answer_by = now + options.call_timeout;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopping) {
        call->deliver(failed(kStopping));
        return;
      }
      calls.insert(call);
    }
    invoke(call, session->window, (*body)["command"].get<std::string>(),
           body->contains("args") ? (*body)["args"] : base::Json::object(), session->local_content, {});
  }

  // ---- event streams ----

  void publish(const std::string& window, std::shared_ptr<const std::string> frame) {
    std::vector<std::shared_ptr<EventStream>> targets;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& stream : streams) {
        if (stream->window == window) targets.push_back(stream);
      }
    }
    for (const auto& stream : targets) {
      bool resume = false;
      {
        std::lock_guard<std::mutex> hold(stream->mutex);
        if (stream->overflowed || stream->stopping) continue;
        if (stream->frames.size() >= options.event_queue_capacity) {
          stream->overflowed = true;
          stream->frames.clear();
        } else {
          stream->frames.push_back(frame);
        }
        resume = std::exchange(stream->suspended, false);
      }
      if (resume) MHD_resume_connection(stream->connection);
    }
  }

  // The stream's next bytes; suspends the connection while there are none.
  static ssize_t read_stream(EventStream& stream, char* buffer, size_t max) {
    std::lock_guard<std::mutex> hold(stream.mutex);
    if (stream.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (stream.out_at >= stream.out.size()) {
      stream.out.clear();
      stream.out_at = 0;
      if (!stream.greeted) {
        stream.greeted = true;
        stream.out = "retry: 1000\n: connected\n\n";
      } else if (stream.overflowed) {
        // The page fell behind; ending the stream lets its EventSource connect afresh.
        return MHD_CONTENT_READER_END_OF_STREAM;
      } else if (!stream.frames.empty()) {
        for (const auto& frame : stream.frames) stream.out += *frame;
        stream.frames.clear();
      } else if (stream.keepalive_due) {
        stream.out = ": keepalive\n\n";
      } else {
        stream.suspended = true;
        MHD_suspend_connection(stream.connection);
        return 0;
      }
      stream.keepalive_due = false;
    }
    size_t n = std::min(max, stream.out.size() - stream.out_at);
    std::copy_n(stream.out.data() + stream.out_at, n, buffer);
    stream.out_at += n;
    stream.last_write = Clock::now();
    return static_cast<ssize_t>(n);
  }

  MHD_Result serve_events(MHD_Connection* connection) {
    const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "window");
    std::string label = given ? given : "";
    if (!valid_label(label) || !windows->headless_window(label)) return send_reply(connection, status_reply(404));
    auto stream = std::make_shared<EventStream>();
    stream->window = label;
    stream->connection = connection;
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (stopping) return send_reply(connection, status_reply(503));
      if (streams.size() >= options.max_event_streams) {
        return send_reply(connection, Reply{503, "text/plain", "Too many open pages\n", {}, false});
      }
      streams.push_back(stream);
    }
    struct Handle {
      std::weak_ptr<State> state;
      std::shared_ptr<EventStream> stream;
    };
    auto* handle = new Handle{weak_from_this(), stream};
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096,
        [](void* cls, uint64_t, char* buffer, size_t max) {
          return read_stream(*static_cast<Handle*>(cls)->stream, buffer, max);
        },
        handle,
        [](void* cls) {
          auto* owned = static_cast<Handle*>(cls);
          {
            std::lock_guard<std::mutex> hold(owned->stream->mutex);
            owned->stream->stopping = true;
          }
          if (auto state = owned->state.lock()) {
            std::lock_guard<std::mutex> hold(state->mutex);
            std::erase(state->streams, owned->stream);
          }
          delete owned;
        });
    if (response == nullptr) {
      delete handle;
      return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_Result queued = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return queued;
  }

  // ---- files ----

  // With `set_cookie` (the secret came in the address) the answer sets the cookie that carries it.
  MHD_Result serve_asset(MHD_Connection* connection, std::string_view path, const Headers& headers,
                         bool set_cookie) {
    auto send = [&](Reply reply) {
      if (set_cookie) {
        reply.headers.emplace_back("Set-Cookie",
                                   fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name(), secret));
      }
      return send_reply(connection, std::move(reply));
    };
    if (path == "/favicon.ico") {
      if (!options.favicon) return send(status_reply(404));
      return send(Reply{200, options.favicon->mime_type, options.favicon->bytes,
                        {{"Cache-Control", "private, max-age=86400"}}, false});
    }

    std::string label = options.default_window;
    std::string asset_path(path);
    if (path.starts_with(kWindowPrefix)) {
      std::string_view rest = path.substr(kWindowPrefix.size());
      size_t slash = rest.find('/');
      std::string_view name = rest.substr(0, slash);
      auto window = valid_label(name) ? windows->headless_window(std::string(name)) : nullptr;
      if (!window) return send(status_reply(404));
      label = std::string(name);
      if (slash == std::string_view::npos) {
        // Relative references of the page resolve against the folder.
        std::string target = std::string(path) + "/";
        Headers query = gather(connection, MHD_GET_ARGUMENT_KIND);
        for (size_t i = 0; i < query.fields.size(); ++i) {
          target += i == 0 ? '?' : '&';
          target += query.fields[i].first;
          if (!query.fields[i].second.empty()) {
            target += '=';
            target += query.fields[i].second;
          }
        }
        return send(Reply{308, "", "", {{"Location", target}}, false});
      }
      asset_path = std::string(rest.substr(slash));
      if (asset_path == "/") {
        const std::string& page = window->definition().url;
        asset_path = page.empty() ? "/" : (page.front() == '/' ? page : "/" + page);
      }
    }

    const bool brotli_ok = accepts_brotli(headers.value("Accept-Encoding"));
    std::optional<ServedAsset> asset = options.assets ? options.assets(asset_path, brotli_ok) : std::nullopt;
    if (!asset) return send(status_reply(404));
    if (asset->mime_type.starts_with("text/html")) {
      std::string scripts = page_bridge_script(label);
      if (auto window = windows->headless_window(label)) {
        for (const auto& script : window->headless_web_view().document_start_scripts()) {
          scripts += ";\n";
          scripts += script;
          scripts += "\n";
        }
      }
      // The bridge now comes before the page's own <meta charset>, out of the browser's first
      // look for it; the UI's pages are UTF-8.
      std::string type = asset->mime_type;
      if (type.find("charset") == std::string::npos) type += "; charset=utf-8";
      return send(Reply{200, type, inject_head_script(asset->bytes, scripts), {{"Referrer-Policy", "same-origin"}}, false});
    }
    // Within one launch a file never changes, and the next launch has another origin.
    Reply reply{200, asset->mime_type, std::move(asset->bytes),
                {{"Cache-Control", "private, max-age=31536000, immutable"}, {"Vary", "Accept-Encoding"}}};
    if (asset->brotli) reply.headers.emplace_back("Content-Encoding", "br");
    return send(std::move(reply));
  }

  // ---- the request's credentials ----

  // Empty when the request may pass; otherwise why it is refused.
  std::string check(MHD_Connection* connection, std::string_view method, std::string_view path,
                    const Headers& headers, bool& set_cookie) const {
    set_cookie = false;
    if (!is_loopback_address(peer_address(connection))) return "peer is not on the loopback interface";

    if (headers.count("Host") != 1 || headers.value("Host") != authority) return "wrong Host header";

    size_t origins = headers.count("Origin");
    if (origins > 1) return "foreign Origin";
    if (origins == 1 && headers.value("Origin") != own_origin) return "foreign Origin";
    // A WebSocket is not bound by the same-origin rules: its page must name itself, as browsers do.
    if (origins == 0 && ((method != "GET" && method != "HEAD") || path == kSocketPath)) return "missing Origin";

    bool any_secret = false;
    const std::string name = cookie_name();
    for (std::string_view header : headers.values("Cookie")) {
      while (!header.empty()) {
        size_t end = header.find(';');
        std::string_view pair = trimmed(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        any_secret = true;
        if (same_secret(pair.substr(eq + 1), secret)) return {};
      }
    }

    Headers query = gather(connection, MHD_GET_ARGUMENT_KIND);
    for (const auto& [key, value] : query.fields) {
      if (key != kWebHostSecretParam) continue;
      any_secret = true;
      if (same_secret(value, secret)) {
        set_cookie = true;
        return {};
      }
    }
    return any_secret ? "wrong secret" : "missing secret";
  }

  // Whether a refused request is a browser asking for a page, which gets the page that says how
  // to open the app rather than a bare refusal.
  static bool asks_for_page(std::string_view method, std::string_view path, const Headers& headers) {
    if (method != "GET" && method != "HEAD") return false;
    std::string_view destination = headers.value("Sec-Fetch-Dest");
    if (!destination.empty()) return destination == "document";
    if (path.starts_with(kApiPrefix)) return false;
    return headers.value("Accept").find("text/html") != std::string_view::npos;
  }

  // ---- the request handler ----

  MHD_Result handle(MHD_Connection* connection, std::string_view path, std::string_view method,
                    const char* upload, size_t* upload_size, void** context) {
    auto* request = static_cast<Request*>(*context);
    if (request == nullptr) return begin(connection, path, method, context);
    if (*upload_size > 0) {
      if (request->body.size() + *upload_size > options.max_body) {
        request->too_large = true;
        request->body.clear();
      } else if (!request->too_large) {
        request->body.append(upload, *upload_size);
      }
      *upload_size = 0;
      return MHD_YES;
    }
    if (request->kind == Request::Kind::other) return MHD_YES;
    if (!request->call) return start_call(connection, *request);
    return answer_call(connection, *request);
  }

  // The head is in: limits first, then the credentials, then the route.
  MHD_Result begin(MHD_Connection* connection, std::string_view path, std::string_view method, void** context) {
    request_began(connection);
    auto* request = new Request;
    *context = request;

    Headers headers = gather(connection, MHD_HEADER_KIND);
    if (headers.fields.size() > options.max_header_fields) {
      log(fmt::format("web host: refused {} {} from {}: too many header fields", base::loggable_field(method), base::loggable_field(path),
                      base::loggable_field(peer_address(connection))));
      return send_reply(connection, Reply{431, "text/plain", "Too many header fields\n", {}, true});
    }

    bool set_cookie = false;
    std::string refused = check(connection, method, path, headers, set_cookie);
    if (!refused.empty()) {
      log(fmt::format("web host: refused {} {} from {}: {}", base::loggable_field(method), base::loggable_field(path),
                      base::loggable_field(peer_address(connection)), refused));
      const bool page = asks_for_page(method, path, headers) &&
                        (refused == "missing secret" || refused == "wrong secret");
      return send_reply(connection, page ? Reply{403, "text/html; charset=utf-8", open_the_app_page, {}, true}
                                         : Reply{403, "text/plain", "Forbidden\n", {}, true});
    }

    if (method == "POST" && (path == "/__orvix/invoke" || path == "/__orvix/page-load")) {
      request->kind = path == "/__orvix/invoke" ? Request::Kind::invoke : Request::Kind::page_load;
      // A page of this origin names itself in the Referer (the pages ask for "same-origin").
      std::string_view referer = headers.value("Referer");
      request->page_url = std::string(referer);
      if (!referer.empty() && !(referer.starts_with(own_origin) &&
                                (referer.size() == own_origin.size() || referer[own_origin.size()] == '/'))) {
        request->local_content = false;
      }
      return MHD_YES;
    }
    if (method == "GET" || method == "HEAD") {
      if (path == "/__orvix/events") return serve_events(connection);
      if (path == kSocketPath) return accept_socket(connection, headers, *request);
      if (path.starts_with(kApiPrefix)) return send_reply(connection, status_reply(404));
      return serve_asset(connection, path, headers, set_cookie);
    }
    if (path.starts_with(kApiPrefix)) return send_reply(connection, status_reply(404));
    return send_reply(connection, Reply{405, "text/plain", "Method Not Allowed\n", {{"Allow", "GET, HEAD, POST"}}, false});
  }

  void stop() {
    std::call_once(stop_once, [this] {
      std::vector<std::shared_ptr<PendingCall>> waiting;
      std::vector<std::shared_ptr<EventStream>> open;
      {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        waiting.assign(calls.begin(), calls.end());
        open = streams;
      }
      for (const auto& call : waiting) finish(call, failed(kStopping));
      for (const auto& stream : open) {
        bool resume = false;
        {
          std::lock_guard<std::mutex> hold(stream->mutex);
          stream->stopping = true;
          resume = std::exchange(stream->suspended, false);
        }
        if (resume) MHD_resume_connection(stream->connection);
      }
      // Every WebSocket is closed before the server stops, which needs them back.
      {
        std::unique_lock<std::mutex> hold(mutex);
        for (const auto& session : sessions) {
          session->close_soon(web_socket::frame(web_socket::kClose, std::string("\x03\xe9", 2)));
        }
        sessions_ended.wait(hold, [this] { return sessions.empty(); });
      }
      {
        std::lock_guard<std::mutex> hold(housekeeping_mutex);
        housekeeping_done = true;
      }
      housekeeping_wake.notify_all();
      if (housekeeper.joinable()) housekeeper.join();
      if (daemon != nullptr) MHD_stop_daemon(daemon);
      daemon = nullptr;
    });
  }

  // Time limits: heads that take too long, calls without an answer, idle streams' keepalives.
  void housekeeping() {
    const auto tick = std::chrono::milliseconds(200);
    std::unique_lock<std::mutex> hold(housekeeping_mutex);
    while (!housekeeping_wake.wait_for(hold, tick, [this] { return housekeeping_done; })) {
      const auto now = Clock::now();
      {
        std::lock_guard<std::mutex> connections_hold(connections_mutex);
        for (Connection* record : connections) {
          if (!record->in_request && !record->upgraded && !record->cut && now - record->idle_since > options.head_timeout) {
            cut(*record);
          }
        }
      }
      std::vector<std::pair<std::shared_ptr<PendingCall>, const char*>> late;
      std::vector<std::shared_ptr<EventStream>> open;
      {
        std::lock_guard<std::mutex> state_hold(mutex);
        for (const auto& call : calls) {
          if (call->phase == PendingCall::Phase::answered) continue;
          if (!call->taken && now > call->take_by) {
            late.emplace_back(call, kNotTaken);
          } else if (now > call->answer_by) {
            late.emplace_back(call, kNoAnswer);
          }
        }
        open = streams;
      }
      for (auto& [call, why] : late) finish(call, failed(why));
      for (const auto& stream : open) {
        bool resume = false;
        {
          std::lock_guard<std::mutex> stream_hold(stream->mutex);
          if (stream->suspended && now - stream->last_write >= options.keepalive_interval) {
            stream->keepalive_due = true;
            stream->suspended = false;
            resume = true;
          }
        }
        if (resume) MHD_resume_connection(stream->connection);
      }
    }
  }

  void attach(HeadlessWindow& window);

  ~State() { stop(); }
};

namespace {

// The server's callbacks; `cls` is the host's state.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload, size_t* upload_size, void** context) {
  return static_cast<WebHost::State*>(cls)->handle(connection, url ? url : "", method ? method : "", upload,
                                                   upload_size, context);
}

void on_completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  delete static_cast<Request*>(*context);
  *context = nullptr;
  static_cast<WebHost::State*>(cls)->request_ended(connection);
}

void on_connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
  auto* state = static_cast<WebHost::State*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    state->connection_started(connection, context);
  } else {
    state->connection_closed(context);
  }
}

// Paths and query values reach the handler as sent: the asset lookup decodes paths itself, and
// the secret and window labels have nothing to decode.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// Enough descriptors for every connection the host may hold, where the system allows it.
void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

// ---- WebHost ----

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::start(
    std::shared_ptr<HeadlessWindowHost> windows, WebHostOptions options) {
  if (!windows) return std::unexpected("web host: no window host");
  base::ignore_sigpipe();  // a page that goes away mid-answer must not end the process

  auto state = std::make_shared<State>();
  state->windows = std::move(windows);
  state->options = std::move(options);
  state->secret = random_hex(32);
  if (state->secret.empty()) return std::unexpected("web host: no random bytes for the secret");
  const WebHostOptions& o = state->options;
  raise_descriptor_limit(o.max_connections + 256);

  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_ALLOW_UPGRADE | MHD_USE_TURBO;
  auto listen_on = [&](const std::string& address) -> MHD_Daemon* {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(o.port);
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return nullptr;
    State* s = state.get();
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_request, s,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, o.listen_backlog,
        MHD_OPTION_CONNECTION_LIMIT, o.max_connections,
        // Every local peer comes from 127.0.0.1: a lower cap per address would lock the user's
        // browser out together with whoever floods the host.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.max_connections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, o.connection_memory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(o.idle_timeout.count()),
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, s,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, s,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
        MHD_OPTION_END);
  };
  std::string address = o.address.empty() ? random_loopback_address() : o.address;
  if (!is_loopback_address(address)) return std::unexpected("web host: " + address + " is not a loopback address");
  state->daemon = listen_on(address);
  if (state->daemon == nullptr && o.address.empty() && address != "127.0.0.1") {
    state->log(fmt::format("web host: cannot listen on {}; using 127.0.0.1", address));
    address = "127.0.0.1";
    state->daemon = listen_on(address);
  }
  if (state->daemon == nullptr) return std::unexpected("web host: cannot listen on " + address);
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(state->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state->address = address;
  state->port = bound != nullptr ? bound->port : o.port;
  state->authority = fmt::format("{}:{}", state->address, state->port);
  state->own_origin = "http://" + state->authority;
  std::string page(kOpenTheAppPage);
  page.replace(page.find("@FILE@"), 6,
               html_escape(o.secret_file.empty() ? std::string("web-host.secret") : shown_path(o.secret_file)));
  state->open_the_app_page = std::move(page);

  if (!o.secret_file.empty()) {
    const auto& file = o.secret_file;
    std::expected<void, std::string> written;
    if (file.has_parent_path()) written = base::create_private_dirs(file.parent_path());
    if (written) written = base::write_file_atomic(file, state->window_url(o.default_window, "") + "\n", 0600);
    if (!written) {
      MHD_stop_daemon(state->daemon);
      state->daemon = nullptr;
      return std::unexpected("web host: cannot write the secret file: " + written.error());
    }
  }

  state->housekeeper = std::thread([s = state.get()] { s->housekeeping(); });
  for (const auto& window : state->windows->windows()) {
    if (auto headless = state->windows->headless_window(window->label())) state->attach(*headless);
  }
  std::weak_ptr<State> weak = state;
  state->windows->set_window_created_observer([weak](HeadlessWindow& window) {
    if (auto alive = weak.lock()) alive->attach(window);
  });
  std::unique_ptr<WebHost> host(new WebHost(state));
  state->log(fmt::format("web host: serving on {}", host->origin()));
  return host;
}

WebHost::WebHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebHost::~WebHost() { stop(); }

void WebHost::stop() {
  if (state_) state_->stop();
}

uint16_t WebHost::port() const { return state_->port; }

std::string WebHost::address() const { return state_->address; }

std::string WebHost::origin() const { return state_->own_origin; }

std::string WebHost::window_url(std::string_view label, std::string_view fragment) const {
  return state_->window_url(label, fragment);
}

std::string WebHost::cookie_name() const { return state_->cookie_name(); }

size_t WebHost::event_stream_count() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->streams.size();
}

size_t WebHost::event_stream_count(std::string_view window) const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->streams.begin(), state_->streams.end(),
                                           [&](const auto& stream) { return stream->window == window; }));
}

size_t WebHost::connection_count() const {
  std::lock_guard<std::mutex> hold(state_->connections_mutex);
  return state_->connections.size();
}

void WebHost::attach(HeadlessWindow& window) { state_->attach(window); }

void WebHost::State::attach(HeadlessWindow& window) {
  std::weak_ptr<State> weak = shared_from_this();
  std::string label = window.label();
  auto frame = [](const base::Json& message) {
    return std::make_shared<const std::string>("data: " + base::to_compact_json(message) + "\n\n");
  };
  WebViewSink sink;
  sink.on_emit = [weak, label, frame](const std::string& event, const base::Json& payload) {
    if (auto state = weak.lock()) {
      state->publish(label, frame({{"kind", "event"}, {"event", event}, {"payload", payload}}));
    }
  };
  sink.on_eval = [weak, label, frame](const std::string& script) {
    if (auto state = weak.lock()) state->publish(label, frame({{"kind", "eval"}, {"script", script}}));
  };
  window.headless_web_view().set_sink(std::move(sink));
}

// ---- free functions ----

std::string page_bridge_script(std::string_view window_label) {
  return fill_page_bridge_template(kBridgeTemplate, window_label);
}

std::string inject_head_script(std::string_view html, std::string_view script) {
  std::string body(script);
  // Inside a <script> element only "</script" and "<!--" can end or derail it; in script text
  // both stay the same characters when written with an escape.
  escape_after_first(body, "</script");
  escape_after_first(body, "<!--");
  std::string element = "<script>" + body + "</script>";

  std::string page(html);
  std::string lowered = lower(page);
  std::optional<size_t> at = after_open_tag(lowered, "head");
  if (!at) at = after_open_tag(lowered, "html");
  page.insert(at.value_or(0), element);
  return page;
}

bool is_loopback_address(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    size_t semicolon = item.find(';');
    if (!iequals(trimmed(item.substr(0, semicolon)), "br")) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view parameter = trimmed(item.substr(semicolon + 1));
    if (!(parameter.starts_with("q=") || parameter.starts_with("Q="))) return true;
    std::string_view q = trimmed(parameter.substr(2));
    // "0", "0.", "0.0", "0.00", "0.000" refuse; anything else admits.
    return !(q.starts_with('0') && q.find_first_not_of("0.") == std::string_view::npos);
  }
  return false;
}

}  // namespace orvix::platform
