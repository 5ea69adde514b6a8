// The messages that the speech engines and live dictation send to the controller, and the one
// channel that carries them: unbounded, first in first out, many senders, one receiver (the
// engine-event pump). Each engine's generation counter keeps stale results off the channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/channel.h"

namespace orvix::core {

struct TranscriptionEvent {
  enum class Kind : uint8_t {
    Preview = 0,    // partial transcript of a streaming preview
    LiveChunk = 1,  // transcript of one live-dictation chunk
    LiveFinal = 2,  // final transcript of a live-dictation session
    Final = 3,      // final transcript of a recording
    Error = 4,      // error message of a failed transcription
  };

  Kind kind = Kind::Final;
  std::string text;

  static TranscriptionEvent preview(std::string text) { return {Kind::Preview, std::move(text)}; }
  static TranscriptionEvent live_chunk(std::string text) { return {Kind::LiveChunk, std::move(text)}; }
  static TranscriptionEvent live_final(std::string text) { return {Kind::LiveFinal, std::move(text)}; }
  static TranscriptionEvent final_text(std::string text) { return {Kind::Final, std::move(text)}; }
  static TranscriptionEvent error(std::string message) { return {Kind::Error, std::move(message)}; }

  bool operator==(const TranscriptionEvent&) const = default;
};

// "Preview", "LiveChunk", "LiveFinal", "Final", "Error".
std::string_view kind_name(TranscriptionEvent::Kind kind);

using EngineEventChannel = base::Channel<TranscriptionEvent>;
// A sending end: every copy feeds the same channel. A send after the channel was closed is
// dropped, which senders ignore.
using EngineEventSender = std::shared_ptr<EngineEventChannel>;

}  // namespace orvix::core
