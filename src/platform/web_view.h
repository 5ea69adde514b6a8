// The page inside a window: script evaluation, scripts run at document start, named script
// message handlers (the page posts to them) and events sent to the page.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "base/json_text.h"
#include "platform/geometry.h"

namespace orvix::platform {

enum class PageLoadEvent { started, finished };

class WebView {
 public:
  using ScriptMessageHandler = std::function<void(const base::Json& body)>;

  virtual ~WebView() = default;

  // The label of the window that holds the web view.
  virtual std::string label() const = 0;

  // Runs the script in the current page; its result is not awaited.
  virtual std::expected<void, std::string> eval(const std::string& script) = 0;

  // Adds a script that runs at the start of every document loaded from now on.
  virtual void add_document_start_script(const std::string& script) = 0;

  // Registers the handler that receives what the page posts to the named handler. A second
  // handler with the same name replaces the first.
  virtual void add_script_message_handler(const std::string& name,
                                          ScriptMessageHandler handler) = 0;

  virtual std::expected<void, std::string> set_background_color(Rgba color) = 0;

  // Sends one event with a JSON payload to the page's listeners.
  virtual std::expected<void, std::string> emit(const std::string& event,
                                                const base::Json& payload) = 0;
};

}  // namespace orvix::platform
