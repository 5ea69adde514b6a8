// The one event channel to the UI: "orvix-core-event" objects sent to every web view of the shell.
#pragma once

#include <string_view>

#include "base/json_text.h"
#include "platform/platform.h"

namespace orvix::core {

inline constexpr const char* kCoreEventName = "orvix-core-event";

class EventEmitterHandle {
 public:
  EventEmitterHandle() = default;
  explicit EventEmitterHandle(platform::Platform app) : app_(std::move(app)) {}

  // Sets "type" (replacing any "type" already there) and sends the object to every web view: the
  // main window and the web-view HUD window; the native HUD panel receives nothing. A payload that
  // is not an object is sent as the single field "value". Emit errors are ignored. Any thread.
  void emit(std::string_view type, base::Json payload) const;
  // Sends {key: value, "type": type}.
  void emit_simple(std::string_view type, std::string_view key, base::Json value) const;

  const platform::Platform& app() const { return app_; }

 private:
  platform::Platform app_;
};

}  // namespace orvix::core
