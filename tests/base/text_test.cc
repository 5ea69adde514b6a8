#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "base/json_text.h"
#include "base/number_text.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace orvix::base {
namespace {

TEST(Time, FormatsMillisecondsTruncatedWithZ) {
  using namespace std::chrono;
  const auto t = sys_days{2026y / March / 1} + 8h + 15min + 42s;
  EXPECT_EQ(format_rfc3339_millis(t), "2026-03-01T08:15:42.000Z");
  EXPECT_EQ(format_rfc3339_millis(t + microseconds(51999)), "2026-03-01T08:15:42.051Z");
}

TEST(Time, ParsesOffsetsFractionsAndRejectsJunk) {
  using namespace std::chrono;
  const auto base = sys_days{2026y / March / 1} + 8h + 15min + 42s;
  EXPECT_EQ(parse_rfc3339("2026-03-01T08:15:42.051Z"), base + 51ms);
  EXPECT_EQ(parse_rfc3339("2026-03-01T10:15:42+02:00"), base);
  EXPECT_EQ(parse_rfc3339("2026-03-01t08:15:42.5z"), base + 500ms);
  for (const char* bad : {"", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T08:15:42", "2026-03-01T08:15:42.Z",
                          "2026-03-01T08:15:42Zx", "2026-13-01T00:00:00Z", "9999-12-31T23:59:59Z",
                          "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
  // Years the clock type cannot hold still read as instants.
  EXPECT_EQ(parse_rfc3339_instant("0001-01-01T00:00:00.5Z"), (UnixInstant{-62135596800, 500000000}));
  EXPECT_EQ(parse_rfc3339_instant("9999-12-31T23:59:59Z")->seconds, 253402300799);
  const auto now = floor<milliseconds>(system_clock::now());
  EXPECT_EQ(parse_rfc3339(format_rfc3339_millis(now)), now);
}

TEST(Uuid, IsVersionFourLowerCaseHyphenated) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, uuid_v4());
  EXPECT_TRUE(is_uuid_text(a));
  EXPECT_FALSE(is_uuid_text("not-a-uuid"));
}

TEST(Unicode, TrimCaseCountAndLossyDecoding) {
  EXPECT_EQ(trim("\u3000\u00a0 hi there\n\u2029"), "hi there");  // ideographic and no-break spaces are White_Space
  EXPECT_EQ(trim("\u200bx"), "\u200bx");                        // zero-width space is not
  EXPECT_EQ(to_lower("ÄÖÜ İSTANBUL ΣΑΣ"), "äöü i̇stanbul σας");    // full mapping with final sigma
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
  EXPECT_EQ(char_count("héllo wörld"), 11u);
  EXPECT_EQ(char_count("👍🏽"), 2u);
  EXPECT_EQ(take_chars("héllo", 2), "hé");
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
  // A truncated sequence is one maximal subpart, so one replacement character.
  EXPECT_EQ(utf8_lossy("\xe2\x82" "x"), "\uFFFD" "x");
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
  EXPECT_TRUE(is_valid_utf8("ok ✓"));
}

TEST(NumberText, ShortestRoundTripInTheOneForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1, "0.1"},       {1.0, "1.0"},          {1e-8, "1e-8"},      {123456.0, "123456.0"},
      {-2.5, "-2.5"},     {0.0, "0.0"},          {1e16, "1e16"},      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},        {0.3, "0.3"},        {1.0 / 3, "0.3333333333333333"},
      {30.0, "30.0"},     {1e15, "1000000000000000.0"}, {5e-324, "5e-324"}, {123.456, "123.456"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64(value), text) << value;
  EXPECT_EQ(format_f64(std::nan("")), "null");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(0.35f), "0.35");
}

TEST(NumberText, DisplayFormHasNoExponentAndNoNeedlessFraction) {
  const std::vector<std::pair<double, std::string>> cases = {
      {42.0, "42"},    {13.0, "13"},         {0.0, "0"},       {-0.0, "-0"},       {100.0, "100"},
      {12.5, "12.5"},  {0.001, "0.001"},     {1e-8, "0.00000001"}, {1.5e20, "150000000000000000000"},
      {-2.5, "-2.5"},  {1.0 / 3, "0.3333333333333333"},      {123.456, "123.456"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64_display(value), text) << value;
  EXPECT_EQ(format_f64_display(std::nan("")), "NaN");
  EXPECT_EQ(format_f64_display(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_f64_display(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(JsonText, PrettyFormKeepsOrderEscapesAndNumbers) {
  OrderedJson value = OrderedJson::object();
  value["z"] = "line\nbreak \"q\" \x01 é/";
  value["a"] = OrderedJson::array({1, 2.0, nullptr, true});
  value["empty"] = OrderedJson::object();
  value["none"] = OrderedJson::array();
  value["nan"] = std::nan("");
  EXPECT_EQ(to_pretty_json(value),
            "{\n  \"z\": \"line\\nbreak \\\"q\\\" \\u0001 é/\",\n  \"a\": [\n    1,\n    2.0,\n    null,\n    true\n  ],\n"
            "  \"empty\": {},\n  \"none\": [],\n  \"nan\": null\n}");
  Json sorted = {{"b", 1}, {"a", 0.5}};
  EXPECT_EQ(to_compact_json(sorted), "{\"a\":0.5,\"b\":1}");
}

TEST(JsonText, StrictParserRefusesDuplicateKeysAtAnyDepth) {
  EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1,"c":[{"d":2}]}})").has_value());
  for (const char* bad : {R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", R"([{"k":1,"k":1}])", R"({"a":1} x)", "{"}) {
    EXPECT_FALSE(parse_json_strict(bad).has_value()) << bad;
  }
  EXPECT_NE(parse_json_strict(R"({"a":1,"a":2})").error().find("duplicate field `a`"), std::string::npos);
  auto ordered = parse_ordered_json_strict(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->begin().key(), "z");
}

TEST(JsonText, StrictParserRefusesEveryByteAfterTheDocumentANulIncluded) {
  using namespace std::string_literals;
  const std::vector<std::string> bad = {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "{\"a\":\"x\0y\"}"s, "\0{}"s,
                                        "[1,\0 2]"s};
  for (const std::string& text : bad) {
    EXPECT_FALSE(parse_json_strict(text).has_value()) << text.size();
    EXPECT_FALSE(parse_ordered_json_strict(text).has_value()) << text.size();
  }
  auto escaped = parse_json_strict(R"({"a":"x\u0000y"} )");
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  EXPECT_EQ((*escaped)["a"].get<std::string>(), "x\0y"s);
}

TEST(JsonText, PreparedTextIsWrittenAsItIsInsideAnyValueAndReadsBack) {
  const std::string text = R"({"items":[{"a":"x\n\u0001","b":[1,2.5,null]}]})";
  Json reply = {{"id", 7}, {"value", prepared_json(text)}};
  EXPECT_EQ(prepared_json_text(reply["value"]), std::optional<std::string_view>(text));
  EXPECT_EQ(to_compact_json(reply), R"({"id":7,"value":)" + text + "}");
  EXPECT_EQ(to_compact_json(prepared_json(text)), text);
  auto expanded = expand_prepared_json(reply);
  ASSERT_TRUE(expanded.has_value()) << expanded.error();
  EXPECT_EQ(*expanded, (Json{{"id", 7}, {"value", *parse_json_strict(text)}}));
  // Other values carry no text; a binary value of another kind is still written as null.
  EXPECT_FALSE(prepared_json_text(Json(text)).has_value());
  EXPECT_FALSE(prepared_json_text(Json::binary({1, 2, 3})).has_value());
  EXPECT_EQ(to_compact_json(Json::array({Json::binary({1, 2, 3})})), "[null]");
  EXPECT_FALSE(expand_prepared_json(prepared_json("{broken")).has_value());
}

TEST(JsonText, QuotingCopiesPlainRunsAndEscapesTheRest) {
  EXPECT_EQ(json_quote(""), "\"\"");
  EXPECT_EQ(json_quote("plain Grüße / 한국어"), "\"plain Grüße / 한국어\"");
  EXPECT_EQ(json_quote(std::string("a\"b\\c\b\f\n\r\t\x01\x1f\0d", 14)),
            R"("a\"b\\c\b\f\n\r\t\u0001\u001f\u0000d")");
  std::string out = "x";
  append_json_quoted(out, "y");
  EXPECT_EQ(out, "x\"y\"");
}

}  // namespace
}  // namespace orvix::base
