#include "platform/headless/web_socket.h"

#include <openssl/evp.h>

#include <array>

namespace orvix::platform::web_socket {

std::string accept_value(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &digest_length, EVP_sha1(), nullptr);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(length));
}

std::expected<std::optional<Frame>, std::string> take_frame(std::string& buffer, size_t max_payload) {
  auto byte = [&](size_t at) { return static_cast<uint8_t>(buffer[at]); };
  if (buffer.size() < 2) return std::nullopt;
  const uint8_t first = byte(0);
  const uint8_t second = byte(1);
  if ((first & 0x70) != 0) return std::unexpected(std::string("reserved bits set"));
  Frame out;
  out.fin = (first & 0x80) != 0;
  out.opcode = first & 0x0F;
  const bool control = (out.opcode & 0x08) != 0;
  if (out.opcode != kContinuation && out.opcode != kText && out.opcode != kBinary && out.opcode != kClose &&
      out.opcode != kPing && out.opcode != kPong) {
    return std::unexpected(std::string("unknown opcode"));
  }
  if ((second & 0x80) == 0) return std::unexpected(std::string("a client frame without a mask"));
  uint64_t length = second & 0x7F;
  size_t at = 2;
  if (length == 126) {
    if (buffer.size() < 4) return std::nullopt;
    length = (uint64_t{byte(2)} << 8) | byte(3);
    at = 4;
  } else if (length == 127) {
    if (buffer.size() < 10) return std::nullopt;
    length = 0;
    for (size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    at = 10;
  }
  if (control && (!out.fin || length > 125)) return std::unexpected(std::string("a bad control frame"));
  if (length > max_payload) return std::unexpected(std::string(kFrameTooLarge));
  if (buffer.size() < at + 4 + length) return std::nullopt;
  const size_t mask_at = at;
  at += 4;
  out.payload.resize(static_cast<size_t>(length));
  for (size_t i = 0; i < length; ++i) {
    out.payload[i] = static_cast<char>(byte(at + i) ^ byte(mask_at + (i % 4)));
  }
  buffer.erase(0, at + static_cast<size_t>(length));
  return out;
}

std::string frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 10);
  out += static_cast<char>(0x80 | (opcode & 0x0F));
  const uint64_t length = payload.size();
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  out.append(payload);
  return out;
}

}  // namespace orvix::platform::web_socket
