#include "platform/headless/web_host_page.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "platform/headless/web_host.h"
#include "platform/headless/web_host_http.h"
#include "platform/page_api_script.h"

namespace orvix::platform {

namespace {

// The page bridge. Kept to plain script so that it runs before anything else of the page, in any
// page the host serves; @LABEL@, @BASE@, @SOCKET_LIMIT@ and @WINDOW_API@ are filled in when it is
// served (see page_bridge_script).
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__ORVIX_SHELL__) return;
  var label = @LABEL@;
  // The launch's own path: the page, its files and the endpoints below all live under it, and so
  // does the cookie that carries the secret.
  var base = @BASE@;
  // One message over the WebSocket at most, in bytes; a larger call goes as a request.
  var socketLimit = @SOCKET_LIMIT@;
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
    return fetch(base + path, {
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

  // Calls go over the page's WebSocket once it is open (a message is answered much sooner than a
  // request); calls made while it opens wait for it. While there is none (it failed, or is slow
  // to open) and for a call too large for one message, they go as requests.
  var socket = null;
  var socketState = "closed";  // "connecting", "open", "slow" (still connecting), "closed"
  var queued = [];
  var waiting = new Map();
  var nextCall = 1;
  var encoder = typeof TextEncoder === "function" ? new TextEncoder() : null;

  function fitsOneMessage(text) {
    if (text.length * 3 <= socketLimit) return true;
    return encoder !== null && encoder.encode(text).length <= socketLimit;
  }
  function sendAsRequest(call) {
    try {
      post("__orvix/invoke", { window: label, command: call.command, args: call.args }).then(call.resolve, call.reject);
    } catch (error) {
      call.reject(error);
    }
  }
  function sendOverSocket(call) {
    var id = nextCall++;
    var text;
    try {
      text = JSON.stringify({ id: id, command: call.command, args: call.args });
    } catch (error) {
      call.reject(error);
      return;
    }
    if (!fitsOneMessage(text)) {
      sendAsRequest(call);
      return;
    }
    waiting.set(id, call);
    socket.send(text);
  }
  function flush(send) {
    var calls = queued;
    queued = [];
    calls.forEach(send);
  }
  function openSocket() {
    var scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
    try {
      socket = new WebSocket(scheme + window.location.host + base + "__orvix/socket?window=" + encodeURIComponent(label));
    } catch (ignored) {
      socket = null;
      socketState = "closed";
      flush(sendAsRequest);
      return;
    }
    socketState = "connecting";
    var slow = setTimeout(function () {
      if (socketState !== "connecting") return;
      socketState = "slow";
      flush(sendAsRequest);
    }, 2000);
    socket.onopen = function () {
      clearTimeout(slow);
      socketState = "open";
      flush(sendOverSocket);
    };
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
      clearTimeout(slow);
      socketState = "closed";
      socket = null;
      waiting.forEach(function (call) { call.reject("The connection to the app was lost"); });
      waiting.clear();
      flush(sendAsRequest);
      setTimeout(openSocket, 1000);
    };
  }
  openSocket();

  function send(command, args) {
    return new Promise(function (resolve, reject) {
      var call = { command: String(command), args: args === undefined ? {} : args, resolve: resolve, reject: reject };
      if (socketState === "open") sendOverSocket(call);
      else if (socketState === "connecting") queued.push(call);
      else sendAsRequest(call);
    });
  }

  // No desktop opens an address for a page in the user's browser: the app, once the address
  // passed its scope, leaves it to the page, which opens it in a new tab of this browser, and
  // says so when the browser does not (a blocked pop-up).
  function openInPage(url) {
    var opened = null;
    try {
      opened = window.open(url, "_blank");
    } catch (ignored) {}
    if (!opened) throw "The browser did not open a new tab for " + url;
    try {
      opened.opener = null;
    } catch (ignored) {}
    return null;
  }

  function invoke(command, args) {
    var name = String(command);
    return send(name, args).then(function (value) {
      if (name === "plugin:opener|open_url" && value && value.openInPage === true && args) {
        return openInPage(String(args.url));
      }
      return value;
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
    post("__orvix/page-load", { window: label }).then(null, function () {});
  }
  var stream = new EventSource(base + "__orvix/events?window=" + encodeURIComponent(label));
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
  std::string lowered = web_host::lower(text);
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

void replace_once(std::string& text, std::string_view marker, std::string_view value) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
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

}  // namespace

std::string web_host::open_the_app_page(const std::filesystem::path& secret_file) {
  std::string page(kOpenTheAppPage);
  page.replace(page.find("@FILE@"), 6,
               html_escape(secret_file.empty() ? std::string("web-host.secret") : shown_path(secret_file)));
  return page;
}

std::string page_bridge_script(std::string_view window_label, std::string_view base, size_t socket_limit) {
  std::string script = fill_page_bridge_template(kBridgeTemplate, window_label);
  replace_once(script, "@BASE@", base::json_quote(base));
  replace_once(script, "@SOCKET_LIMIT@", std::to_string(socket_limit));
  return script;
}

std::string inject_head_script(std::string_view html, std::string_view script, std::string_view markup) {
  std::string body(script);
  // Inside a <script> element only "</script" and "<!--" can end or derail it; in script text
  // both stay the same characters when written with an escape.
  escape_after_first(body, "</script");
  escape_after_first(body, "<!--");
  std::string element = "<script>" + body + "</script>" + std::string(markup);

  std::string page(html);
  std::string lowered = web_host::lower(page);
  std::optional<size_t> at = after_open_tag(lowered, "head");
  if (!at) at = after_open_tag(lowered, "html");
  page.insert(at.value_or(0), element);
  return page;
}

}  // namespace orvix::platform
