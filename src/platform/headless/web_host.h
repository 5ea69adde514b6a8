// Serves the headless shell's windows to a real browser on 127.0.0.1: each window's page at
// /w/<label>/, its files from an asset provider, and one injected page bridge through which the
// page invokes commands, listens to events and makes its window calls.
//
// Only the user who started the app can use it: the port is random, a per-launch secret (in the
// URL handed to the browser and in a private file) must come with every request, as a query
// parameter or as the HttpOnly cookie the first page load sets; the peer must be on the loopback
// interface, the Host header must name this host, and an Origin header, required on every call
// that is not a GET or HEAD, must be this host's own. Anything else is answered 403 before any
// handler runs, and logged. No CORS headers are ever sent.
//
// HTTP endpoints (all JSON bodies are objects):
//   GET  /w/<label>/...            the window's page; HTML gets the bridge and the window's
//                                  document-start scripts first thing in <head>
//   GET  /<path>                   a file of the UI (HTML is bound to the default window)
//   POST /__orvix/invoke           {window, command, args} -> {ok, value} or {ok: false, error}
//   POST /__orvix/window           {window, op, args}      -> {ok, value} or {ok: false, error}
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

struct ServedAsset {
  std::string mime_type;  // "text/html" marks a page that gets the bridge
  std::string bytes;
};

// A file of the UI by request path ("/", "/index.html", "/assets/x.js"); none when unknown.
using AssetProvider = std::function<std::optional<ServedAsset>(std::string_view path)>;

struct WebHostOptions {
  AssetProvider assets;
  // Where the secret is written (one line, mode 0600, parent folders 0700); empty: not written.
  std::filesystem::path secret_file;
  // Receives one line per refused request and the start line; never the secret.
  std::function<void(std::string)> log;
  // When set, the page's invocations, window calls and page loads run on its main thread;
  // otherwise on the server thread that took the request.
  std::shared_ptr<Shell> shell;
  // How long a page call waits for the main thread to take it.
  std::chrono::milliseconds main_thread_timeout{30000};
  // The window whose bridge a page served outside /w/<label>/ gets.
  std::string default_window = "main";
  // Messages held for one event stream whose page does not read; past that the stream is ended
  // (the page's EventSource connects again) so that emitting never waits for a page.
  size_t event_queue_capacity = 256;
  size_t max_event_streams = 32;
  // A comment line on an idle event stream at this interval finds pages that went away.
  std::chrono::milliseconds keepalive_interval{15000};
  uint16_t port = 0;  // 0: the system picks a free port
};

class WebHost {
 public:
  // Binds 127.0.0.1, writes the secret file, attaches to every window of `windows` (and, through
  // its window-created observer, to every window created later) and starts serving.
  static std::expected<std::unique_ptr<WebHost>, std::string> start(
      std::shared_ptr<HeadlessWindowHost> windows, WebHostOptions options);

  ~WebHost();  // stops
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Ends every event stream and the server; waits for its threads. Idempotent.
  void stop();

  uint16_t port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The address that opens the window's page, secret included, e.g.
  // "http://127.0.0.1:PORT/w/main/?orvix_secret=...#/settings" for ("main", "#/settings").
  std::string window_url(std::string_view label, std::string_view fragment = {}) const;
  // The name of the cookie that carries the secret ("orvix_secret_PORT").
  std::string cookie_name() const;
  size_t event_stream_count() const;
  // The open event streams of one window's pages.
  size_t event_stream_count(std::string_view window) const;

  // Routes the window's emitted events and evaluated scripts to its open pages.
  void attach(HeadlessWindow& window);

  struct State;

 private:
  explicit WebHost(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kWebHostSecretParam = "orvix_secret";

// The page bridge for one window: defines window.__ORVIX_SHELL__ (see web_host.cc).
std::string page_bridge_script(std::string_view window_label);

// Puts `script` (JavaScript) in a <script> element right after the opening <head> tag, else
// after <html>, else at the very start. "</script" and "<!--" inside it are escaped.
std::string inject_head_script(std::string_view html, std::string_view script);

// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback_address(std::string_view address);

}  // namespace orvix::platform
