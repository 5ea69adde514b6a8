#include "base/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode.h"

namespace orvix::base {
namespace {

TEST(LoggableField, ShortTextIsOnlyEscaped) {
  EXPECT_EQ(loggable_field("get_config"), "get_config");
  EXPECT_EQ(loggable_field("a\nb"), "a\\nb");
  EXPECT_EQ(loggable_field(""), "");
  const std::string exact(kLogFieldMaxBytes, 'm');
  EXPECT_EQ(loggable_field(exact), exact);
}

TEST(LoggableField, LongTextIsCutOnAWholePieceAndSaysHowLongItWas) {
  struct Case {
    std::string text;
    size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(1'000'000, 'm'), 20, "mm…(1000000 bytes)"},
      // Neither an escape nor a character is broken at the cut.
      {"abcdef\n\n\n\n\n\n\n\n\n", 20, "abcdef…(15 bytes)"},
      {"ab\x1b\x1b\x1b\x1b\x1b\x1b\x1b", 22, "ab\\u{1b}…(9 bytes)"},
      {"日本語日本語日本語", 20, "日本…(27 bytes)"},
      {"\xff\xff\xff\xff\xff\xff", 20, "\\x{ff}…(6 bytes)"},
      {"abcdefghijklmnopqrstuvwxyz", 5, "…(26 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string cut = loggable_field(c.text, c.max);
    EXPECT_EQ(cut, c.expected) << c.text.substr(0, 40);
    EXPECT_LE(cut.size(), std::max(c.max, std::string("…(26 bytes)").size()));
  }
  EXPECT_EQ(loggable_field(std::string(5000, 'p')).size(), kLogFieldMaxBytes);
}

TEST(WithoutSecret, EveryOccurrenceInEitherCaseGoesAndNoneIsLeftByJoining) {
  struct Case {
    std::string text, secret, mask, out;
  };
  const std::vector<Case> cases = {
      {"/a/c0ffee/b/C0FFEE", "c0ffee", "[secret]", "/a/[secret]/b/[secret]"},
      {"/a/c0ffe", "c0ffee", "[secret]", "/a/c0ffe"},
      {"/x/ab/abcdcd", "/abcd", "", "/x"},  // taking one out joins another: that goes too
      {"nothing here", "", "[secret]", "nothing here"},
      {"", "c0ffee", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_secret(c.text, c.secret, c.mask), c.out) << c.text;
  }
}

// A secret kept out of the log goes from every quoted field while it is kept, before the field is
// cut: a field cut in the middle of it keeps no part of it.
TEST(KeptOutOfLog, EveryQuotedFieldLosesTheSecretWhileItIsKept) {
  const std::string secret = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
  // Cut as it stands, the field would keep the secret's first half.
  const std::string cut_through = std::string(kLogFieldMaxBytes - 30, 'x') + secret;
  {
    const KeptOutOfLog path("/launch0123", "");
    const KeptOutOfLog kept(secret, "[secret]");
    EXPECT_EQ(loggable_field(secret), "[secret]");
    EXPECT_EQ(loggable_field("Unknown method: " + secret + "\n"), "Unknown method: [secret]\\n");
    EXPECT_EQ(loggable_field("/launch0123/w/" + base::ascii_upper(secret)), "/w/[secret]");
    EXPECT_EQ(loggable_field(secret.substr(0, 9) + "/launch0123" + secret.substr(9)), "[secret]");
    EXPECT_EQ(loggable_field(cut_through), std::string(kLogFieldMaxBytes - 30, 'x') + "[secret]");
    EXPECT_EQ(loggable_field("get_config"), "get_config");
  }
  EXPECT_EQ(loggable_field(secret), secret);
  EXPECT_EQ(loggable_field("/launch0123"), "/launch0123");
}

}  // namespace
}  // namespace orvix::base
