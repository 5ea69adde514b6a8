#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_text.h"

namespace orvix::base {
namespace {

using namespace std::string_literals;

// Walks the whole document the way a strict reader must: every value read or skipped.
bool reads_whole(std::string_view text) {
  JsonReader in(text);
  return in.skip_value() && in.finish();
}

// The pull reader accepts exactly what the strict tree parser accepts.
TEST(JsonReader, AcceptsAndRefusesWhatTheStrictParserDoes) {
  const std::vector<std::string> texts = {
      "{}", "[]", "\"x\"", "0", "-0", "1.5e3", "-2E-2", "true", "false", "null", " \n\t{\"a\" : [1, {\"b\": null}]} \r\n",
      R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", "123456789012345678901234567890", "1e400", "1e-400", "-1e400", "0.0000e999", "12e-500", "1e99999999999999999999", "0.01e-9223372036854775808", "-5e-99999999999999999999999",
      // too large for a double, the exponent beyond 64 bits or the sum of its digits and exponent
      "12345678e9223372036854775807", "-12345678e9223372036854775807", "0.001e99999999999999999999", R"({"a":{"a":1}})",
      R"([{"k":1},{"k":2}])", std::string(128, '[') + std::string(128, ']'),
      // refused
      "", "  ", R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", "[1,]", "{,}", R"({"a" 1})", R"({"a":1,})", "01", "1.",
      ".5", "-", "1e", "+1", "\"\x01\"", R"("\ud800")", R"("\ud800\u0041")", R"("\udc00")", R"("\x")", R"("\u12g4")",
      "tru", "nul", "falsey", "[1 2]", "{\"a\":1}x", "{\"a\":1}\0"s, "\0"s, "\"\xff\"", "[\"\xc3\"]",
      std::string(129, '[') + std::string(129, ']'), "[1}", "{\"a\":1]", "\"open", "[", "{\"a\":", "{1:2}",
      R"({"a":1} {"b":2})"};
  for (const std::string& text : texts) {
    EXPECT_EQ(reads_whole(text), parse_json_strict(text).has_value()) << text;
  }
}

// Keys are told apart per object however many it holds, and a closed object's keys are no
// longer in the way.
TEST(JsonReader, RepeatedKeysAreFoundInLargeObjectsAndOnlyThere) {
  const auto members = [](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return out;
  };
  const std::string repeated = "{" + members(1000) + ",\"k500\":1}";
  JsonReader in(repeated);
  EXPECT_FALSE(in.skip_value());
  EXPECT_EQ(in.error(), "duplicate field `k500` (at byte " + std::to_string(repeated.size() - 3) + ")");

  const std::vector<std::string> texts = {
      "{" + members(1000) + ",\"inner\":{" + members(1000) + "}}",
      "[{" + members(1000) + "},{" + members(1000) + "}]",
      "{\"a\":{" + members(1000) + "},\"k1\":0,\"a\":1}",
      "{" + members(1000) + ",\"inner\":{" + members(20) + "},\"k999\":1}",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(reads_whole(text), parse_json_strict(text).has_value()) << text.substr(0, 80);
  }
  EXPECT_TRUE(reads_whole(texts[0]));
  EXPECT_FALSE(reads_whole(texts[2]));
}

TEST(JsonReader, ReadsMembersElementsAndScalars) {
  JsonReader in(R"({"s": "a\"b\u00e9\ud83d\ude00", "n": [-5, 7, 18446744073709551615, 18446744073709551616, 2.5],
                    "b": true, "z": null, "skip": {"deep": [1, {"x": "y"}]}})");
  std::string key, text;
  ASSERT_TRUE(in.begin_object());
  ASSERT_TRUE(in.next_member(key));
  EXPECT_EQ(key, "s");
  ASSERT_EQ(in.peek(), JsonReader::Kind::string);
  ASSERT_TRUE(in.read_string(text));
  EXPECT_EQ(text, "a\"b\u00e9\U0001F600");
  ASSERT_TRUE(in.next_member(key));
  ASSERT_TRUE(in.begin_array());
  std::vector<JsonReader::Number> numbers;
  while (in.next_element()) {
    ASSERT_TRUE(in.read_number(numbers.emplace_back()));
  }
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_EQ(numbers[0].kind, JsonReader::Number::Kind::integer);
  EXPECT_EQ(numbers[0].integer, -5);
  EXPECT_EQ(numbers[1].kind, JsonReader::Number::Kind::unsigned_integer);
  EXPECT_EQ(numbers[2].unsigned_integer, 18446744073709551615ULL);
  EXPECT_EQ(numbers[3].kind, JsonReader::Number::Kind::floating);  // beyond 64 bits
  EXPECT_EQ(numbers[4].floating, 2.5);
  bool flag = false;
  ASSERT_TRUE(in.next_member(key));
  ASSERT_TRUE(in.read_bool(flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(in.next_member(key));
  EXPECT_EQ(in.peek(), JsonReader::Kind::null);
  ASSERT_TRUE(in.read_null());
  ASSERT_TRUE(in.next_member(key));
  EXPECT_EQ(key, "skip");
  ASSERT_TRUE(in.skip_value());
  EXPECT_FALSE(in.next_member(key));  // the closing brace
  EXPECT_TRUE(in.finish());
}

TEST(JsonReader, TheFirstErrorSticksWithItsPlace) {
  JsonReader duplicate(R"({"a":1,"a":2})");
  EXPECT_FALSE(duplicate.skip_value());
  EXPECT_EQ(duplicate.error(), "duplicate field `a` (at byte 10)");
  EXPECT_FALSE(duplicate.finish());

  JsonReader wrong_type(R"(["x"])");
  ASSERT_TRUE(wrong_type.begin_array());
  ASSERT_TRUE(wrong_type.next_element());
  bool flag = false;
  EXPECT_FALSE(wrong_type.read_bool(flag));
  EXPECT_FALSE(wrong_type.fail("a later reason"));
  EXPECT_EQ(wrong_type.error(), "expected a boolean (at byte 1)");

  JsonReader trailing("{} x");
  EXPECT_TRUE(trailing.skip_value());
  EXPECT_FALSE(trailing.finish());
  EXPECT_EQ(trailing.error(), "unexpected data after the value (at byte 3)");

  JsonReader not_utf8("\"\xff\"");
  EXPECT_TRUE(not_utf8.failed());
  EXPECT_EQ(not_utf8.peek(), JsonReader::Kind::invalid);
}

TEST(JsonText, PlainRunsEndAtTheFirstByteThatNeedsAnEscape) {
  EXPECT_EQ(json_plain_run_end("", 0), 0u);
  EXPECT_EQ(json_plain_run_end("abcdefghijklmnopqrstuvwxyz", 0), 26u);
  EXPECT_EQ(json_plain_run_end("abcdefghijklmnop\"rst", 0), 16u);
  EXPECT_EQ(json_plain_run_end("abcdefgh\\", 3), 8u);
  EXPECT_EQ(json_plain_run_end("Grüße, 한국어 text\x1f", 0), std::string("Grüße, 한국어 text").size());
  EXPECT_EQ(json_plain_run_end("ab\ncd", 3), 5u);
  for (size_t at = 0; at < 20; ++at) {
    std::string text(20, 'x');
    text[at] = '\t';
    EXPECT_EQ(json_plain_run_end(text, 0), at);
  }
}

}  // namespace
}  // namespace orvix::base
