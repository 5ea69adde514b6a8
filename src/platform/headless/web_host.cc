#include "platform/headless/web_host.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json_text.h"
#include "base/log_text.h"
#include "base/process.h"

namespace orvix::platform {

namespace {

constexpr std::string_view kApiPrefix = "/__orvix/";
constexpr std::string_view kWindowPrefix = "/w/";

// The page bridge. Kept to plain script so that it runs before anything else of the page, in any
// page the host serves. @LABEL@ is replaced by the window label as a JSON string.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__ORVIX_SHELL__) return;
  var label = @LABEL@;
  var listeners = new Map();
  var nextListenerId = 1;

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

  function invoke(command, args) {
    return post("/__orvix/invoke", {
      window: label,
      command: String(command),
      args: args === undefined ? {} : args
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new Error("listen needs a handler"));
    var name = String(event);
    var id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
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

  function windowCall(op, args) {
    return post("/__orvix/window", { window: label, op: op, args: args || {} });
  }

  var currentWindow = Object.freeze({
    label: label,
    show: function () { return windowCall("show"); },
    hide: function () { return windowCall("hide"); },
    setFocus: function () { return windowCall("set_focus"); },
    unminimize: function () { return windowCall("unminimize"); },
    isVisible: function () { return windowCall("is_visible"); },
    startDragging: function () { return windowCall("start_dragging"); },
    scaleFactor: function () { return windowCall("scale_factor"); },
    innerSize: function () { return windowCall("inner_size"); },
    outerSize: function () { return windowCall("outer_size"); },
    outerPosition: function () { return windowCall("outer_position"); },
    setSize: function (size) {
      return windowCall("set_size", { width: size && size.width, height: size && size.height });
    },
    setPosition: function (position) {
      return windowCall("set_position", { x: position && position.x, y: position && position.y });
    },
    setCursorIcon: function (icon) { return windowCall("set_cursor_icon", { icon: String(icon) }); }
  });

  Object.defineProperty(window, "__ORVIX_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, currentWindow: currentWindow }),
    enumerable: false,
    configurable: false,
    writable: false
  });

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

std::string random_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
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

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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

struct Answer {
  bool ok = false;
  base::Json value;
  std::string error;
};

// Takes the answer over: a reply can be a large tree (the whole history), not worth a copy.
std::string answer_text(Answer&& answer) {
  base::Json body = base::Json::object();
  body["ok"] = answer.ok;
  if (answer.ok) {
    body["value"] = std::move(answer.value);
  } else {
    body["error"] = answer.error;
  }
  return base::to_compact_json(body);
}

Answer failed(std::string error) { return Answer{false, nullptr, std::move(error)}; }
Answer succeeded(base::Json value) { return Answer{true, std::move(value), {}}; }

constexpr const char* kNotTaken = "The app did not take the call in time.";

// One open event stream (one page of one window).
struct EventStream {
  std::string window;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<const std::string>> frames;
  bool overflowed = false;
  bool stopping = false;
};

}  // namespace

struct WebHost::State : std::enable_shared_from_this<WebHost::State> {
  std::shared_ptr<HeadlessWindowHost> windows;
  WebHostOptions options;
  std::string secret;
  uint16_t port = 0;
  httplib::Server server;
  std::thread listener;
  std::once_flag stop_once;

  mutable std::mutex mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  bool stopping = false;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  std::string cookie_name() const { return fmt::format("orvix_secret_{}", port); }

  void publish(const std::string& window, std::shared_ptr<const std::string> frame) {
    std::vector<std::shared_ptr<EventStream>> targets;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& stream : streams) {
        if (stream->window == window) targets.push_back(stream);
      }
    }
    for (const auto& stream : targets) {
      {
        std::lock_guard<std::mutex> hold(stream->mutex);
        if (stream->overflowed) continue;
        if (stream->frames.size() >= options.event_queue_capacity) {
          stream->overflowed = true;
          stream->frames.clear();
        } else {
          stream->frames.push_back(frame);
        }
      }
      stream->changed.notify_all();
    }
  }

  void stop() {
    std::call_once(stop_once, [this] {
      std::vector<std::shared_ptr<EventStream>> open;
      {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
        open = streams;
      }
      for (const auto& stream : open) {
        {
          std::lock_guard<std::mutex> hold(stream->mutex);
          stream->stopping = true;
        }
        stream->changed.notify_all();
      }
      server.stop();
      if (listener.joinable()) listener.join();
    });
  }

  // Runs a page's call on the shell's main thread when there is a shell. The call may run after
  // the wait gave up, even after the host is gone: it captures only what it owns.
  template <typename Call>
  auto on_main(Call call) -> std::optional<std::invoke_result_t<Call&>> {
    if (!options.shell) return call();
    return run_on_main_thread_with_timeout(*options.shell, options.main_thread_timeout,
                                           std::move(call));
  }

  void attach(HeadlessWindow& window);
  std::string check(const httplib::Request& req, bool& set_cookie) const;
  void serve_asset(const httplib::Request& req, httplib::Response& res);
  void serve_events(const httplib::Request& req, httplib::Response& res);
  Answer invoke(const base::Json& body);
  Answer window_call(const base::Json& body);
  Answer page_load(const base::Json& body);
};

// Empty when the request may pass; otherwise why it is refused.
std::string WebHost::State::check(const httplib::Request& req, bool& set_cookie) const {
  set_cookie = false;
  if (!is_loopback_address(req.remote_addr)) return "peer is not on the loopback interface";

  if (req.get_header_value_count("Host") != 1) return "wrong Host header";
  const std::string host = req.get_header_value("Host");
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) {
    return "wrong Host header";
  }

  size_t origins = req.get_header_value_count("Origin");
  if (origins > 1) return "foreign Origin";
  if (origins == 1 && req.get_header_value("Origin") != "http://" + host) return "foreign Origin";
  if (origins == 0 && req.method != "GET" && req.method != "HEAD") return "missing Origin";

  bool cookie_ok = false;
  bool any_secret = false;
  const std::string name = cookie_name();
  size_t cookies = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < cookies && !cookie_ok; ++i) {
    const std::string value = req.get_header_value("Cookie", i);
    std::string_view header = value;
    while (!header.empty()) {
      size_t end = header.find(';');
      std::string_view pair = header.substr(0, end);
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      any_secret = true;
      if (same_secret(pair.substr(eq + 1), secret)) {
        cookie_ok = true;
        break;
      }
    }
  }
  if (cookie_ok) return {};

  const std::string param(kWebHostSecretParam);
  size_t given = req.get_param_value_count(param);
  for (size_t i = 0; i < given; ++i) {
    any_secret = true;
    if (same_secret(req.get_param_value(param, i), secret)) {
      set_cookie = true;
      return {};
    }
  }
  return any_secret ? "wrong secret" : "missing secret";
}

void WebHost::State::serve_asset(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = path_of(req.target);
  if (path.starts_with(kApiPrefix)) {
    res.status = 404;
    return;
  }

  std::string label = options.default_window;
  std::string asset_path(path);
  if (path.starts_with(kWindowPrefix)) {
    std::string_view rest = path.substr(kWindowPrefix.size());
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    auto window = valid_label(name) ? windows->headless_window(std::string(name)) : nullptr;
    if (!window) {
      res.status = 404;
      return;
    }
    label = std::string(name);
    if (slash == std::string_view::npos) {
      // Relative references of the page resolve against the folder.
      std::string target = std::string(path) + "/";
      size_t query = req.target.find('?');
      if (query != std::string::npos) target += req.target.substr(query);
      res.set_redirect(target, 308);
      return;
    }
    asset_path = std::string(rest.substr(slash));
    if (asset_path == "/") {
      const std::string& page = window->definition().url;
      asset_path = page.empty() ? "/" : (page.front() == '/' ? page : "/" + page);
    }
  }

  std::optional<ServedAsset> asset = options.assets ? options.assets(asset_path) : std::nullopt;
  if (!asset) {
    res.status = 404;
    return;
  }
  if (asset->mime_type.starts_with("text/html")) {
    std::string scripts = page_bridge_script(label);
    if (auto window = windows->headless_window(label)) {
      for (const auto& script : window->headless_web_view().document_start_scripts()) {
        scripts += ";\n";
        scripts += script;
        scripts += "\n";
      }
    }
    std::string page = inject_head_script(asset->bytes, scripts);
    // The bridge now comes before the page's own <meta charset>, out of the browser's first look
    // for it; the UI's pages are UTF-8.
    std::string type = asset->mime_type;
    if (type.find("charset") == std::string::npos) type += "; charset=utf-8";
    res.set_content(page, type.c_str());
    return;
  }
  res.set_content(asset->bytes, asset->mime_type.c_str());
}

void WebHost::State::serve_events(const httplib::Request& req, httplib::Response& res) {
  std::string label = req.get_param_value("window");
  if (!valid_label(label) || !windows->headless_window(label)) {
    res.status = 404;
    return;
  }
  auto stream = std::make_shared<EventStream>();
  stream->window = label;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (stopping) {
      res.status = 503;
      return;
    }
    if (streams.size() >= options.max_event_streams) {
      res.status = 503;
      res.set_content("Too many open pages", "text/plain");
      return;
    }
    streams.push_back(stream);
  }

  const auto keepalive = options.keepalive_interval;
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream, keepalive](size_t offset, httplib::DataSink& sink) {
        std::string out;
        if (offset == 0) out = "retry: 1000\n: connected\n\n";
        bool ended = false;
        {
          std::unique_lock<std::mutex> hold(stream->mutex);
          if (out.empty()) {
            stream->changed.wait_for(hold, keepalive, [&] {
              return !stream->frames.empty() || stream->overflowed || stream->stopping;
            });
          }
          if (stream->stopping) return false;
          ended = stream->overflowed;
          for (const auto& frame : stream->frames) out += *frame;
          stream->frames.clear();
        }
        if (ended) {
          // The page fell behind; ending the stream lets its EventSource connect afresh.
          sink.done();
          return true;
        }
        if (out.empty()) out = ": keepalive\n\n";
        return sink.write(out.data(), out.size());
      },
      [this, stream](bool) {
        std::lock_guard<std::mutex> hold(mutex);
        std::erase(streams, stream);
      });
}

Answer WebHost::State::invoke(const base::Json& body) {
  if (!body.is_object() || !body.contains("window") || !body["window"].is_string() ||
      !body.contains("command") || !body["command"].is_string()) {
    return failed("The call needs a window and a command.");
  }
  std::string label = body["window"].get<std::string>();
  std::string command = body["command"].get<std::string>();
  base::Json args = body.contains("args") ? body["args"] : base::Json::object();
  if (!windows->headless_window(label)) return failed(fmt::format("window {} not found", label));

  auto reply = on_main([windows = windows, label, command, args] {
    return windows->invoke(label, command, args);
  });
  if (!reply) return failed(kNotTaken);
  try {
    auto result = reply->get();
    if (!result) return failed(result.error());
    return succeeded(std::move(*result));
  } catch (const std::future_error&) {
    return failed(fmt::format("command {} gave no answer", command));
  }
}

Answer WebHost::State::window_call(const base::Json& body) {
  if (!body.is_object() || !body.contains("window") || !body["window"].is_string() ||
      !body.contains("op") || !body["op"].is_string()) {
    return failed("The call needs a window and an operation.");
  }
  std::string label = body["window"].get<std::string>();
  std::string op = body["op"].get<std::string>();
  base::Json args = body.contains("args") && body["args"].is_object() ? body["args"]
                                                                       : base::Json::object();
  auto answer = on_main([windows = windows, label, op, args]() -> Answer {
    auto window = windows->headless_window(label);
    if (!window) return failed(fmt::format("window {} not found", label));
    auto done = [](std::expected<void, std::string> result) {
      return result ? succeeded(nullptr) : failed(result.error());
    };
    auto number = [&](const char* key) -> std::optional<double> {
      if (!args.contains(key) || !args[key].is_number()) return std::nullopt;
      return args[key].get<double>();
    };
    if (op == "show") return done(window->show());
    if (op == "hide") return done(window->hide());
    if (op == "set_focus") return done(window->set_focus());
    if (op == "unminimize") return done(window->unminimize());
    if (op == "start_dragging" || op == "set_cursor_icon") {
      // A browser tab has no native frame to drag and keeps its own cursor.
      return succeeded(nullptr);
    }
    if (op == "is_visible") {
      auto visible = window->is_visible();
      return visible ? succeeded(*visible) : failed(visible.error());
    }
    if (op == "scale_factor") {
      auto scale = window->scale_factor();
      return scale ? succeeded(*scale) : failed(scale.error());
    }
    if (op == "inner_size" || op == "outer_size") {
      auto size = window->inner_size();
      if (!size) return failed(size.error());
      return succeeded(base::Json{{"width", size->width}, {"height", size->height}});
    }
    if (op == "outer_position") {
      auto position = window->outer_position();
      if (!position) return failed(position.error());
      return succeeded(base::Json{{"x", position->x}, {"y", position->y}});
    }
    if (op == "set_size") {
      auto width = number("width");
      auto height = number("height");
      if (!width || !height || !(*width > 0) || !(*height > 0)) {
        return failed("set_size needs a positive width and height");
      }
      return done(window->set_size(LogicalSize{*width, *height}));
    }
    if (op == "set_position") {
      auto x = number("x");
      auto y = number("y");
      if (!x || !y || !(std::abs(*x) < 1e9) || !(std::abs(*y) < 1e9)) {
        return failed("set_position needs x and y");
      }
      return done(window->set_position(
          PhysicalPosition{static_cast<int32_t>(std::lround(*x)), static_cast<int32_t>(std::lround(*y))}));
    }
    return failed(fmt::format("unknown window operation {}", op));
  });
  return answer ? std::move(*answer) : failed(kNotTaken);
}

Answer WebHost::State::page_load(const base::Json& body) {
  if (!body.is_object() || !body.contains("window") || !body["window"].is_string()) {
    return failed("The call needs a window.");
  }
  std::string label = body["window"].get<std::string>();
  auto answer = on_main([windows = windows, label]() -> Answer {
    if (!windows->load_page(label)) return failed(fmt::format("window {} not found", label));
    return succeeded(nullptr);
  });
  return answer ? std::move(*answer) : failed(kNotTaken);
}

// ---- WebHost ----

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::start(
    std::shared_ptr<HeadlessWindowHost> windows, WebHostOptions options) {
  if (!windows) return std::unexpected("web host: no window host");
  base::ignore_sigpipe();  // a page that goes away mid-answer must not end the process

  auto state = std::make_shared<State>();
  state->windows = std::move(windows);
  state->options = std::move(options);
  state->secret = random_secret();
  if (state->secret.empty()) return std::unexpected("web host: no random bytes for the secret");

  httplib::Server& server = state->server;
  const size_t threads = state->options.max_event_streams + 16;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_timeout(3);
  server.set_payload_max_length(16 * 1024 * 1024);
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"}});

  int port = state->options.port == 0
                 ? server.bind_to_any_port("127.0.0.1")
                 : (server.bind_to_port("127.0.0.1", state->options.port) ? state->options.port : -1);
  if (port <= 0) return std::unexpected("web host: cannot listen on 127.0.0.1");
  state->port = static_cast<uint16_t>(port);

  if (!state->options.secret_file.empty()) {
    const auto& file = state->options.secret_file;
    if (file.has_parent_path()) {
      if (auto made = base::create_private_dirs(file.parent_path()); !made) {
        return std::unexpected("web host: cannot create the secret's folder: " + made.error());
      }
    }
    if (auto written = base::write_file_atomic(file, state->secret + "\n", 0600); !written) {
      return std::unexpected("web host: cannot write the secret file: " + written.error());
    }
  }

  State* s = state.get();  // the server and its handlers live inside the state
  server.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    bool set_cookie = false;
    std::string refused = s->check(req, set_cookie);
    if (!refused.empty()) {
      // Escaped and cut: a hostile request line can neither forge log lines nor fill the log.
      s->log(fmt::format("web host: refused {} {} from {}: {}", base::loggable_field(req.method),
                         base::loggable_field(path_of(req.target)), base::loggable_field(req.remote_addr), refused));
      res.status = 403;
      res.set_header("Connection", "close");
      res.set_content("Forbidden\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (set_cookie) {
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                               s->cookie_name(), s->secret));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto json_call = [s](Answer (State::*call)(const base::Json&)) {
    return [s, call](const httplib::Request& req, httplib::Response& res) {
      auto body = base::parse_json_strict(req.body);
      Answer answer = body ? (s->*call)(*body) : failed("The call's body is not JSON.");
      if (!body) res.status = 400;
      // Moved in, not copied: set_content would copy the whole reply once more.
      res.body = answer_text(std::move(answer));
      res.set_header("Content-Type", "application/json");
    };
  };
  server.Post("/__orvix/invoke", json_call(&State::invoke));
  server.Post("/__orvix/window", json_call(&State::window_call));
  server.Post("/__orvix/page-load", json_call(&State::page_load));
  server.Get("/__orvix/events", [s](const httplib::Request& req, httplib::Response& res) {
    s->serve_events(req, res);
  });
  server.Get(R"(/.*)", [s](const httplib::Request& req, httplib::Response& res) {
    s->serve_asset(req, res);
  });

  state->listener = std::thread([s] { s->server.listen_after_bind(); });
  // stop() only reaches a server that has entered its accept loop.
  for (int waited = 0; !state->server.is_running(); ++waited) {
    if (waited > 5000 || !state->listener.joinable()) {
      state->server.stop();
      state->listener.join();
      return std::unexpected("web host: the server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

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

std::string WebHost::origin() const { return fmt::format("http://127.0.0.1:{}", state_->port); }

std::string WebHost::window_url(std::string_view label, std::string_view fragment) const {
  std::string url = fmt::format("{}/w/{}/?{}={}", origin(), label, kWebHostSecretParam,
                                state_->secret);
  if (!fragment.empty()) {
    if (fragment.front() != '#') url += '#';
    url += fragment;
  }
  return url;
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
  std::string script(kBridgeTemplate);
  const std::string marker = "@LABEL@";
  script.replace(script.find(marker), marker.size(), base::json_quote(window_label));
  return script;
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

}  // namespace orvix::platform
