#include "core/event_emitter.h"

#include <string>

#include "core/transcription_event.h"

namespace orvix::core {

std::string_view kind_name(TranscriptionEvent::Kind kind) {
  switch (kind) {
    case TranscriptionEvent::Kind::Preview: return "Preview";
    case TranscriptionEvent::Kind::LiveChunk: return "LiveChunk";
    case TranscriptionEvent::Kind::LiveFinal: return "LiveFinal";
    case TranscriptionEvent::Kind::Final: return "Final";
    case TranscriptionEvent::Kind::Error: return "Error";
  }
  return "Final";
}

void EventEmitterHandle::emit(std::string_view type, base::Json payload) const {
  base::Json object = payload.is_object() ? std::move(payload) : base::Json{{"value", std::move(payload)}};
  object["type"] = std::string(type);
  if (!app_.windows) return;
  (void)app_.windows->emit_all(kCoreEventName, object);
}

void EventEmitterHandle::emit_simple(std::string_view type, std::string_view key, base::Json value) const {
  base::Json object = base::Json::object();
  object[std::string(key)] = std::move(value);
  emit(type, std::move(object));
}

}  // namespace orvix::core
