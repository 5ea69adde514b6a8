#include "platform/headless/web_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web_socket_frames.h"

namespace orvix::platform::web_socket {
namespace {

using testing::client_frame;

TEST(WebSocket, TheAcceptValueOfTheProtocolsExample) {
  EXPECT_EQ(accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocket, FramesOfEveryLengthFormComeOffTheBufferWhole) {
  for (size_t length : {size_t{0}, size_t{5}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}, size_t{70000}}) {
    SCOPED_TRACE(length);
    std::string payload(length, 'a');
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>('a' + i % 26);
    std::string buffer = client_frame(0x81, payload) + client_frame(0x89, "hi");
    // Byte by byte: incomplete until the last byte of the first frame.
    std::string partial;
    const std::string whole = buffer;
    size_t first_end = whole.size() - client_frame(0x89, "hi").size();
    for (size_t i = 0; i + 1 < first_end; i += std::max<size_t>(1, first_end / 7)) {
      partial = whole.substr(0, i);
      auto none = take_frame(partial, 1 << 20);
      ASSERT_TRUE(none.has_value());
      EXPECT_FALSE(none->has_value());
    }
    auto text = take_frame(buffer, 1 << 20);
    ASSERT_TRUE(text.has_value() && text->has_value());
    EXPECT_EQ(**text, (Frame{true, kText, payload}));
    auto ping = take_frame(buffer, 1 << 20);
    ASSERT_TRUE(ping.has_value() && ping->has_value());
    EXPECT_EQ(**ping, (Frame{true, kPing, "hi"}));
    EXPECT_TRUE(buffer.empty());
  }
  std::string fragment = client_frame(0x01, "par");
  auto first = take_frame(fragment, 100);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_FALSE((*first)->fin);
}

TEST(WebSocket, ProtocolBreachesAreRefused) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string unmasked = "\x81\x02hi";
  std::vector<Case> cases = {
      {"an unmasked frame", unmasked},
      {"reserved bits", client_frame(0xC1, "x")},
      {"an unknown opcode", client_frame(0x83, "x")},
      {"a fragmented ping", client_frame(0x09, "x")},
      {"a long close", client_frame(0x88, std::string(126, 'x'))},
      {"too large", client_frame(0x81, std::string(101, 'x'))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(take_frame(c.bytes, 100).has_value());
  }
}

TEST(WebSocket, ServerFramesAreUnmaskedAndFinal) {
  EXPECT_EQ(frame(kText, "hi"), std::string("\x81\x02hi"));
  std::string mid = frame(kText, std::string(300, 'x'));
  EXPECT_EQ(mid.substr(0, 4), std::string("\x81\x7e\x01\x2c", 4));
  EXPECT_EQ(mid.size(), 304u);
  std::string big = frame(kBinary, std::string(70000, 'x'));
  EXPECT_EQ(big.substr(0, 10), std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
  EXPECT_EQ(frame(kClose, ""), std::string("\x88\x00", 2));
}

}  // namespace
}  // namespace orvix::platform::web_socket
