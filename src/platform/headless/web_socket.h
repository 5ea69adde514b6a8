// The WebSocket protocol's pieces the window host needs (RFC 6455): the handshake's accept value,
// and frames taken from what a browser sends and made for what the host sends back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform {

namespace web_socket {

inline constexpr uint8_t kContinuation = 0x0;
inline constexpr uint8_t kText = 0x1;
inline constexpr uint8_t kBinary = 0x2;
inline constexpr uint8_t kClose = 0x8;
inline constexpr uint8_t kPing = 0x9;
inline constexpr uint8_t kPong = 0xA;

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string accept_value(std::string_view key);

struct Frame {
  bool fin = true;
  uint8_t opcode = kText;
  std::string payload;  // unmasked
  bool operator==(const Frame&) const = default;
};

// The failure of take_frame for a payload over its limit (known from the frame's head alone).
inline constexpr std::string_view kFrameTooLarge = "a frame too large";

// Takes the first whole frame off the front of `buffer`: none while it is incomplete; a failure
// when the peer breaks the protocol (an unmasked frame, reserved bits, a control frame that is
// fragmented or longer than 125 bytes) or sends a payload over `max_payload` (kFrameTooLarge).
std::expected<std::optional<Frame>, std::string> take_frame(std::string& buffer, size_t max_payload);

// One unmasked, final frame, as a server sends it.
std::string frame(uint8_t opcode, std::string_view payload);

}  // namespace web_socket

}  // namespace orvix::platform
