#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::base {
namespace {

TEST(Base64, KnownTextsBothWays) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                        Case{std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}}) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, MalformedTextIsRefused) {
  EXPECT_EQ(base64_decode("Zg=").error(), "invalid base64 length");
  EXPECT_EQ(base64_decode("Zg==Zm8=").error(), "invalid base64 character");
  EXPECT_EQ(base64_decode("Z=g=").error(), "invalid base64 character");
  EXPECT_EQ(base64_decode("Zm-v").error(), "invalid base64 character");
  EXPECT_EQ(base64_decode("Zm9v\n").error(), "invalid base64 length");
}

}  // namespace
}  // namespace orvix::base
