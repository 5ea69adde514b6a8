#include "app/native_hud_bridge.h"

#include <fmt/format.h>

namespace orvix::app::native_hud_bridge {

namespace {

constexpr std::string_view kInitTemplate = R"JS((function () {
  "use strict";
  if (window[@OBJECT@]) return;
  var pending = new Map();
  var nextId = 1;
  var listeners = new Set();

  function post(payload) {
    try {
      var handler = window.webkit?.messageHandlers?.[@HANDLER@];
      handler?.postMessage(JSON.stringify(payload));
    } catch (_) {}
  }

  var bridge = {
    request: function (method, params) {
      var id = nextId++;
      return new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
        post({ kind: "request", id: id, method: method, params: params === undefined ? {} : params });
      });
    },
    subscribe: function (eventName, handler) {
      if (eventName !== @EVENT@) return function () {};
      listeners.add(handler);
      return function () { listeners.delete(handler); };
    },
    __emit: function (payload) {
      listeners.forEach(function (listener) {
        try { listener(payload); } catch (_) {}
      });
    },
    __resolve: function (id, result) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      entry.resolve(result);
    },
    __reject: function (id, message) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      entry.reject(new Error(message ? String(message) : "Native HUD request failed"));
    },
    // The page draws the host's show number `show` with this pill ({ size, width, frame }; none:
    // the size's own) in its frames stamped `frame` and later: the panel cuts those frames to
    // that pill, and comes up with the first of them if it waits for the show.
    painted: function (show, pill) {
      post({ kind: "painted", id: show, params: pill || null });
    }
  };

  window[@OBJECT@] = bridge;
  // Some engines run document-start scripts before the root element exists: then it is marked
  // as soon as the parser inserts it, before any script of the page runs.
  function markDocument() {
    var root = document.documentElement;
    if (!root) return false;
    root.dataset.window = "hud";
    root.dataset.runtime = "native-hud";
    root.dataset.hudVisible = "0";
    return true;
  }
  if (!markDocument()) {
    var observer = new MutationObserver(function () {
      if (markDocument()) observer.disconnect();
    });
    observer.observe(document, { childList: true });
  }

  var readySent = false;
  function sendReady() {
    if (readySent) return;
    readySent = true;
    post({ kind: "ready" });
  }
  // The page's view comes in a chunk of its own after the load event: ready once it has drawn
  // into the root (or after 3 s, so a page that never draws still answers), so that a show right
  // after the start reveals a drawn HUD.
  function sendReadyOnceDrawn() {
    var root = document.getElementById("root");
    if (!root || root.childElementCount > 0) return sendReady();
    var drawn = new MutationObserver(function () {
      if (root.childElementCount === 0) return;
      drawn.disconnect();
      sendReady();
    });
    drawn.observe(root, { childList: true });
    setTimeout(function () {
      drawn.disconnect();
      sendReady();
    }, 3000);
  }
  if (document.readyState === "complete") sendReadyOnceDrawn();
  else window.addEventListener("load", sendReadyOnceDrawn, { once: true });

  window.addEventListener("error", function (event) {
    var message = (event && event.error && event.error.stack) || (event && event.message) || "unknown page error";
    post({ kind: "page_error", message: String(message) });
  });
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event ? event.reason : undefined;
    var message = typeof reason === "string" ? reason
      : (reason && reason.stack) || (reason && reason.message) || "unknown unhandled rejection";
    post({ kind: "page_error", message: String(message) });
  });
})();
)JS";

constexpr std::string_view kProbeTemplate = R"JS((function () {
  var handler = window.webkit?.messageHandlers?.[@HANDLER@];
  try {
    var root = document.getElementById("root");
    var dataset = document.documentElement.dataset;
    var facts = {
      reason: @REASON@,
      href: String(window.location.href),
      datasetWindow: dataset.window ?? null,
      datasetRuntime: dataset.runtime ?? null,
      hasBridge: typeof window[@OBJECT@],
      rootChildCount: root ? root.childElementCount : -1,
      rootHtmlLength: root ? root.innerHTML.length : -1,
      bodyTextLength: document.body ? document.body.innerText.length : -1
    };
    handler?.postMessage(JSON.stringify({ kind: "page_probe", message: JSON.stringify(facts) }));
  } catch (error) {
    try { handler?.postMessage(JSON.stringify({ kind: "page_probe", message: String(error) })); } catch (_) {}
  }
})();)JS";

void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

std::string fill(std::string_view script_template) {
  std::string script(script_template);
  replace_all(script, "@OBJECT@", base::json_quote(kObjectName));
  replace_all(script, "@HANDLER@", base::json_quote(kHandlerName));
  replace_all(script, "@EVENT@", base::json_quote(kEventName));
  return script;
}

}  // namespace

const std::string& init_script() {
  static const std::string script = fill(kInitTemplate);
  return script;
}

std::expected<BridgeEnvelope, std::string> parse_envelope(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("an envelope is a JSON object"));
  const base::Json& body = *parsed;
  BridgeEnvelope envelope;
  const auto kind = body.find("kind");
  if (kind == body.end() || !kind->is_string()) return std::unexpected(std::string("an envelope needs its kind"));
  envelope.kind = kind->get<std::string>();
  if (const auto id = body.find("id"); id != body.end() && !id->is_null()) {
    if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<int64_t>() >= 0)) {
      return std::unexpected(std::string("an envelope's id is an unsigned integer"));
    }
    envelope.id = id->get<uint64_t>();
  }
  for (auto [key, slot] : {std::pair{"method", &envelope.method}, std::pair{"message", &envelope.message}}) {
    const auto field = body.find(key);
    if (field == body.end() || field->is_null()) continue;
    if (!field->is_string()) return std::unexpected(fmt::format("an envelope's {} is text", key));
    *slot = field->get<std::string>();
  }
  if (const auto params = body.find("params"); params != body.end()) envelope.params = *params;
  return envelope;
}

std::string resolve_script(uint64_t id, const base::Json& result) {
  std::string value;
  try {
    value = base::to_compact_json(result);
  } catch (...) {
    value = "null";
  }
  return fmt::format("window.{}?.__resolve({}, {});", kObjectName, id, value);
}

std::string reject_script(uint64_t id, std::string_view error) {
  std::string literal;
  try {
    literal = base::json_quote(error);
  } catch (...) {
    literal = base::json_quote("Request failed");
  }
  return fmt::format("window.{}?.__reject({}, {});", kObjectName, id, literal);
}

std::string visibility_script(bool visible) {
  return fmt::format("document.documentElement.dataset.{}='{}'; window.dispatchEvent(new Event('{}'));", "hudVisible",
                     visible ? "1" : "0", kVisibilityEvent);
}

std::string shown_script(uint64_t show, bool shaped) {
  return fmt::format("document.documentElement.dataset.{}='{}'; document.documentElement.dataset.{}='{}'; {}",
                     "hudShaped", shaped ? "1" : "0", "hudShow", show, visibility_script(true));
}

std::string probe_script() {
  std::string script = fill(kProbeTemplate);
  replace_all(script, "@REASON@", base::json_quote("bridge_ready"));
  return script;
}

std::optional<std::string> http_origin(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  if (!address.starts_with(kScheme)) return std::nullopt;
  const size_t end = address.find_first_of("/?#", kScheme.size());
  const std::string_view origin = address.substr(0, end);
  if (origin.size() == kScheme.size() || origin.find('@') != std::string_view::npos) return std::nullopt;
  return std::string(origin);
}

}  // namespace orvix::app::native_hud_bridge
