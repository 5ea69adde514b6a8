#include "platform/linux/webkit_page_bridge.h"

#include <cmath>

#include "platform/page_api_script.h"

namespace orvix::platform::webkit_bridge {

namespace {

// @LABEL@ and @WINDOW_API@ are filled in by fill_page_bridge_template. The host's side (reply, deliver) is
// reachable from the page's own world, as evaluated scripts run there; only the application's own
// pages ever load in these views.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__ORVIX_SHELL__) return;
  var label = @LABEL@;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvixShell;
  var page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var waiting = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var nextListener = 1;

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) {
        reject("The app cannot be reached from this page");
        return;
      }
      var id = nextCall++;
      var text;
      try {
        text = JSON.stringify({ page: page, id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      waiting.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage(text);
      } catch (error) {
        waiting.delete(id);
        reject(String(error));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new Error("listen needs a handler"));
    var name = String(event);
    var id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var named = listeners.get(name);
      if (named) named.delete(id);
    });
  }

@WINDOW_API@

  Object.defineProperty(window, "__ORVIX_SHELL_HOST__", {
    value: Object.freeze({
      reply: function (to, id, ok, value) {
        if (to !== page) return;
        var call = waiting.get(id);
        if (!call) return;
        waiting.delete(id);
        if (ok) call.resolve(value === undefined ? null : value);
        else call.reject(value);
      },
      deliver: function (event, payload) {
        var named = listeners.get(event);
        if (!named) return;
        Array.from(named.entries()).forEach(function (entry) {
          try {
            entry[1]({ event: event, id: entry[0], payload: payload });
          } catch (error) {
            console.error(error);
          }
        });
      }
    }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view window_label) {
  return fill_page_bridge_template(kBridgeTemplate, window_label);
}

std::expected<PageCall, std::string> parse_page_call(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("a page call must be a JSON object"));
  const base::Json& body = *parsed;
  PageCall call;
  if (!body.contains("page") || !body["page"].is_string()) return std::unexpected(std::string("a page call needs its page"));
  if (!body.contains("id") || !body["id"].is_number()) return std::unexpected(std::string("a page call needs its id"));
  if (!body.contains("command") || !body["command"].is_string()) {
    return std::unexpected(std::string("a page call needs its command"));
  }
  call.page = body["page"].get<std::string>();
  call.id = body["id"].get<double>();
  if (!std::isfinite(call.id)) return std::unexpected(std::string("a page call needs its id"));
  call.command = body["command"].get<std::string>();
  call.args = body.contains("args") ? body["args"] : base::Json::object();
  return call;
}

std::string reply_script(const PageCall& call, const std::expected<base::Json, std::string>& outcome) {
  const std::string value = outcome ? base::to_compact_json(*outcome) : base::json_quote(outcome.error());
  return "window.__ORVIX_SHELL_HOST__ && window.__ORVIX_SHELL_HOST__.reply(" + base::json_quote(call.page) + ", " +
         base::to_compact_json(base::Json(call.id)) + ", " + (outcome ? "true" : "false") + ", " + value + ");";
}

std::string event_script(std::string_view event, const base::Json& payload) {
  return "window.__ORVIX_SHELL_HOST__ && window.__ORVIX_SHELL_HOST__.deliver(" + base::json_quote(event) + ", " +
         base::to_compact_json(payload) + ");";
}

}  // namespace orvix::platform::webkit_bridge
