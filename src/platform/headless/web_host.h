// Serves the headless shell's windows to a real browser on the loopback interface: each window's
// page at /w/<label>/, its files from an asset provider, and one injected page bridge through which
// the page invokes commands and listens to events.
//
// Only the user who started the app can use it. The host listens on a loopback address of its own
// for each launch (127.x.y.z, picked at random) and a random port, and serves its pages under a
// path of its own for each launch (/<launch path>/, random too). A per-launch secret (in the
// address handed to the browser and in a private file) must come with every request, as a query
// parameter or as the HttpOnly cookie the first page load sets. Browsers keep cookies per host,
// not per port, and any local user can listen on another port of this host's address: so the
// cookie is bound to the launch path, which no other server knows, and a page of another port
// never makes the browser send it. The peer must be on the loopback interface, the head must be
// well formed (a path as the target, no NUL byte anywhere), the Host header must name this host,
// and an Origin header, required on every call that is not a GET or HEAD, must be this host's own.
// Anything else is answered 400 or 403 before any handler runs, and logged; a page asked for
// without the secret gets a short page that says how to open the app. No CORS headers are ever
// sent. (The checks are in web_host_auth.h.)
//
// No client can hold the host up: the request head (from the connection's start, or the end of
// its previous answer) must be complete within a time limit and may carry only so many header
// fields in so many bytes, checked before anything else; connections are capped, the oldest idle
// ones make room for new ones, and a page call that waits on the app is answered after a time
// limit. Requests on one connection are answered in order, pipelined ones too.
//
// HTTP endpoints, each under the launch path as well (all JSON bodies are objects):
//   GET  /w/<label>/...            the window's page; HTML gets the bridge and the window's
//                                  document-start scripts first thing in <head>
//   GET  /<path>                   a file of the UI (HTML is bound to the default window); files
//                                  other than pages may be cached, and come as their stored
//                                  Brotli stream to clients that accept it
//   GET  /favicon.ico              the app's icon
//   GET  /__orvix/socket?window=L  a WebSocket for the page's calls (the Origin header is required):
//                                  {id, command, args} -> {id, ok, value} or {id, ok: false, error},
//                                  answered as they come; the bridge sends every call over it once
//                                  it is open. A frame and a message are capped, a message must be
//                                  whole in time, and when every slot is taken the socket that has
//                                  gone longest without a whole message gives its slot to the new
//                                  one, so that a page of the app always gets its socket
//   POST /__orvix/invoke           {window, command, args} -> {ok, value} or {ok: false, error}
//   POST /__orvix/page-load        {window}: the page finished loading (the page-load hook runs)
//   GET  /__orvix/events?window=L  Server-Sent Events: {kind: "event", event, payload} for every
//                                  event emitted to window L, {kind: "eval", script} for every
//                                  script evaluated in it
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/headless/headless_windows.h"
#include "platform/shell.h"

namespace orvix::platform {

inline constexpr size_t kDefaultSocketMessageLimit = 1024 * 1024;

struct ServedAsset {
  std::string mime_type;  // "text/html" marks a page that gets the bridge
  std::string bytes;      // the file, or with `brotli` set the file as one Brotli stream
  bool brotli = false;
};

// A file of the UI by request path ("/", "/index.html", "/assets/x.js"); none when unknown. With
// `brotli_ok` the provider may answer a file other than a page (text/html) as its stored Brotli
// stream; a page always comes as it is.
using AssetProvider = std::function<std::optional<ServedAsset>(std::string_view path, bool brotli_ok)>;

struct WebHostOptions {
  AssetProvider assets;
  // The icon served at /favicon.ico; none: 404.
  std::optional<ServedAsset> favicon;
  // Where the default window's address (secret included) is written, one line, mode 0600, parent
  // folders 0700; empty: not written. A page asked for without the secret names this file.
  std::filesystem::path secret_file;
  // Receives one line per refused request and the start line; never the secret.
  std::function<void(std::string)> log;
  // When set, the page's invocations and page loads run on its main thread; otherwise on the
  // server thread that took the request.
  std::shared_ptr<Shell> shell;
  // How long a page call waits for the main thread to take it.
  std::chrono::milliseconds main_thread_timeout{30000};
  // How long a page call waits for its answer in all; then it is answered that none came.
  std::chrono::milliseconds call_timeout{120000};
  // The window whose bridge a page served outside /w/<label>/ gets.
  std::string default_window = "main";
  // Messages held for one event stream whose page does not read; past that the stream is ended
  // (the page's EventSource connects again) so that emitting never waits for a page.
  size_t event_queue_capacity = 256;
  // Open event streams, and open WebSockets, at most.
  size_t max_event_streams = 32;
  // A comment line on an idle event stream at this interval finds pages that went away.
  std::chrono::milliseconds keepalive_interval{15000};
  // The time a connection has to send a whole request head, from its start or from the end of
  // its previous answer (an idle kept-alive connection is closed after it, too).
  std::chrono::milliseconds head_timeout{10000};
  // How long a connection may send or take nothing while a request is under way.
  std::chrono::seconds idle_timeout{30};
  // Memory for one connection's request head and buffers; a head that does not fit is refused.
  size_t connection_memory = 32 * 1024;
  size_t max_header_fields = 100;
  // A call's body at most; also what a WebSocket may hold unsent.
  size_t max_body = 16 * 1024 * 1024;
  // One WebSocket frame or message from a page at most (a larger call goes as a request); the
  // rest of a message must come within `head_timeout` of its first byte.
  size_t max_socket_message = kDefaultSocketMessageLimit;
  // Connections held at once; past `evict_above` the oldest connection that is not in a request
  // is closed for each new one.
  unsigned max_connections = 2048;
  unsigned evict_above = 1536;
  unsigned listen_backlog = 4096;
  // The loopback address to listen on; empty: one picked at random in 127.0.0.0/8 (127.0.0.1
  // when that cannot be had).
  std::string address;
  uint16_t port = 0;  // 0: the system picks a free port
};

class WebHost {
 public:
  // Listens, writes the secret file, attaches to every window of `windows` (and, through its
  // window-created observer, to every window created later) and starts serving.
  static std::expected<std::unique_ptr<WebHost>, std::string> start(
      std::shared_ptr<HeadlessWindowHost> windows, WebHostOptions options);

  ~WebHost();  // stops
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Answers the calls still waiting, ends every event stream and the server. Idempotent.
  void stop();

  uint16_t port() const;
  // The loopback address listened on, e.g. "127.38.201.7".
  std::string address() const;
  // "http://ADDRESS:PORT"
  std::string origin() const;
  // The address that opens the window's page, secret included, e.g.
  // "http://127.38.201.7:PORT/LAUNCH/w/main/?orvix_secret=...#/settings" for ("main", "#/settings").
  std::string window_url(std::string_view label, std::string_view fragment = {}) const;
  // The launch path pages are served under, e.g. "/3f0c9a..." (32 hex digits); the cookie's Path.
  std::string launch_path() const;
  // The name of the cookie that carries the secret ("orvix_secret_PORT").
  std::string cookie_name() const;
  size_t event_stream_count() const;
  // The open event streams of one window's pages.
  size_t event_stream_count(std::string_view window) const;
  // Connections open now.
  size_t connection_count() const;

  // Routes the window's emitted events and evaluated scripts to its open pages.
  void attach(HeadlessWindow& window);

  struct State;

 private:
  explicit WebHost(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kWebHostSecretParam = "orvix_secret";

// The page bridge for one window: defines window.__ORVIX_SHELL__ (see web_host_page.cc). Its
// endpoints are under `base` (a path ending in "/"); a call whose message would be larger than
// `socket_limit` bytes goes as a request.
std::string page_bridge_script(std::string_view window_label, std::string_view base = "/",
                               size_t socket_limit = kDefaultSocketMessageLimit);

// Puts `script` (JavaScript) in a <script> element right after the opening <head> tag, else
// after <html>, else at the very start, and `markup` right after that element. "</script" and
// "<!--" inside the script are escaped.
std::string inject_head_script(std::string_view html, std::string_view script, std::string_view markup = {});

// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback_address(std::string_view address);

// Whether an Accept-Encoding header value admits "br" (a q-value of 0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace orvix::platform
