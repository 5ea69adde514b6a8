#include "platform/page_api_script.h"

#include "base/json_text.h"

namespace orvix::platform {

namespace {

constexpr std::string_view kWindowApi = R"JS(  function windowCommand(command, extra) {
    var args = { label: label };
    if (extra) Object.keys(extra).forEach(function (key) { args[key] = extra[key]; });
    return invoke("plugin:window|" + command, args);
  }

  var currentWindow = Object.freeze({
    label: label,
    show: function () { return windowCommand("show"); },
    hide: function () { return windowCommand("hide"); },
    setFocus: function () { return windowCommand("set_focus"); },
    unminimize: function () { return windowCommand("unminimize"); },
    isVisible: function () { return windowCommand("is_visible"); },
    startDragging: function () { return windowCommand("start_dragging"); },
    scaleFactor: function () { return windowCommand("scale_factor"); },
    innerSize: function () { return windowCommand("inner_size"); },
    outerSize: function () { return windowCommand("outer_size"); },
    outerPosition: function () { return windowCommand("outer_position"); },
    setSize: function (size) {
      return windowCommand("set_size", { value: { width: size && size.width, height: size && size.height } });
    },
    setPosition: function (position) {
      return windowCommand("set_position", { value: { x: position && position.x, y: position && position.y } });
    },
    setCursorIcon: function (icon) { return windowCommand("set_cursor_icon", { value: String(icon) }); }
  });

  Object.defineProperty(window, "__ORVIX_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, currentWindow: currentWindow }),
    enumerable: false,
    configurable: false,
    writable: false
  });
)JS";

void replace_once(std::string& text, std::string_view marker, std::string_view value) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string fill_page_bridge_template(std::string_view bridge_template, std::string_view window_label) {
  std::string script(bridge_template);
  replace_once(script, "@WINDOW_API@\n", kWindowApi);
  replace_once(script, "@LABEL@", base::json_quote(window_label));
  return script;
}

}  // namespace orvix::platform
