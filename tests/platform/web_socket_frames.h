// WebSocket frames as a browser sends them (masked), for the tests of the window host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvix::platform::testing {

inline std::string client_frame(uint8_t first_byte, std::string_view payload,
                                std::string_view mask = "\x11\x22\x33\x44") {
  std::string out(1, static_cast<char>(first_byte));
  const uint64_t length = payload.size();
  if (length < 126) {
    out += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  out += mask;
  for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

}  // namespace orvix::platform::testing
