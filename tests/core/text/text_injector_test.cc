#include "core/text/text_injector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace orvix::core::text {
namespace {

using platform::PasteboardError;
using Lines = std::vector<std::string>;

class TextInjectorTest : public ::testing::Test {
 protected:
  platform::Platform app() const { return backends_.platform(); }
  Lines typed() const { return backends_.key_tap->input_lines(); }
  platform::HeadlessBackends backends_ = platform::make_headless_backends();
};

TEST_F(TextInjectorTest, TypesRunsOfTheChunkSizeWithPausesBetweenThem) {
  struct Case {
    std::string text;
    size_t chunk;
    uint32_t delay;
    std::optional<int32_t> pid;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"hello", 32, 0, 77, {R"(type "hello" to 77)"}},
      {"hello", 2, 0, std::nullopt, {R"(type "he")", R"(type "ll")", R"(type "o")"}},
      {"abc", 1, 6, std::nullopt,
       {R"(type "a")", "pause 6ms", R"(type "b")", "pause 6ms", R"(type "c")"}},
      {"abcd", 2, 10, 5, {R"(type "ab" to 5)", "pause 10ms", R"(type "cd" to 5)"}},
      // A chunk size of 0 counts as 1.
      {"ab", 0, 0, std::nullopt, {R"(type "a")", R"(type "b")"}},
      // Leading and trailing white space of a text that is not blank is typed.
      {" a ", 32, 0, std::nullopt, {R"(type " a ")"}},
  };
  for (const Case& c : cases) {
    backends_.key_tap->clear_record();
    ASSERT_TRUE(TextInjector::type_text_with_pacing(app(), c.text, c.pid, c.chunk, c.delay).has_value()) << c.text;
    EXPECT_EQ(typed(), c.expected) << c.text << " chunk " << c.chunk;
  }
}

TEST_F(TextInjectorTest, ASurrogatePairIsNeverSplitBetweenRuns) {
  // 31 ASCII letters, then an emoji whose pair would straddle the 32-unit boundary.
  const std::string text = std::string(31, 'a') + "\xF0\x9F\x98\x80" + "b";
  ASSERT_TRUE(TextInjector::type_text_with_pacing(app(), text, std::nullopt, 32, 0).has_value());
  const auto posted = backends_.key_tap->posted_text();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].units, std::u16string(31, u'a'));
  EXPECT_EQ(posted[1].units, u"\U0001F600b");
  EXPECT_EQ(backends_.key_tap->typed_text(), text);

  // One unit per event: the pair travels as one event.
  backends_.key_tap->clear_record();
  ASSERT_TRUE(TextInjector::type_text_with_pacing(app(), "x\xF0\x9F\x98\x80y", std::nullopt, 1, 6).has_value());
  EXPECT_EQ(typed(), (Lines{R"(type "x")", "pause 6ms", "type \"\xF0\x9F\x98\x80\"", "pause 6ms", R"(type "y")"}));
}

TEST_F(TextInjectorTest, BlankTextTypesNothingAndSucceeds) {
  for (const std::string text : {"", "   ", "\n\t \xE3\x80\x80"}) {
    EXPECT_TRUE(TextInjector::type_text_with_pacing(app(), text, std::nullopt, 32, 0).has_value());
  }
  // Even with secure input on, or no key tap at all.
  backends_.key_tap->set_secure_input(true);
  EXPECT_TRUE(TextInjector::type_text_with_pacing(app(), " ", std::nullopt, 32, 0).has_value());
  EXPECT_TRUE(TextInjector::type_text_with_pacing(platform::Platform{}, " ", std::nullopt, 32, 0).has_value());
  EXPECT_TRUE(typed().empty());
}

TEST_F(TextInjectorTest, SecureInputRefusesTyping) {
  backends_.key_tap->set_secure_input(true);
  EXPECT_EQ(TextInjector::type_text_with_pacing(app(), "secret", 12, 32, 0),
            std::unexpected(std::string("Secure input is enabled (macOS blocks synthetic typing).")));
  EXPECT_TRUE(typed().empty());
}

TEST_F(TextInjectorTest, TheFirstFailingRunEndsTheTyping) {
  EXPECT_EQ(TextInjector::type_text_with_pacing(platform::Platform{}, "x", std::nullopt, 32, 0),
            std::unexpected(std::string("Synthetic typing is not available.")));

  backends_.key_tap->set_post_failure(platform::kKeyDownEventFailed);
  EXPECT_EQ(TextInjector::type_text_with_pacing(app(), "abcdef", std::nullopt, 2, 5),
            std::unexpected(std::string("Failed to create key down event")));
  EXPECT_TRUE(typed().empty());
  EXPECT_EQ(TextInjector::post_unicode(app(), u"x", std::nullopt),
            std::unexpected(std::string("Failed to create key down event")));
}

TEST_F(TextInjectorTest, ClipboardWritesAndTheirFailureTexts) {
  ASSERT_TRUE(TextInjector::set_clipboard_text(app(), "copied").has_value());
  EXPECT_EQ(backends_.pasteboard->text(), "copied");

  backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::open, "no display"});
  EXPECT_EQ(TextInjector::set_clipboard_text(app(), "x"), std::unexpected(std::string("Clipboard unavailable: no display")));
  backends_.pasteboard->set_write_failure(PasteboardError{PasteboardError::Stage::write, "owner refused"});
  EXPECT_EQ(TextInjector::set_clipboard_text(app(), "x"),
            std::unexpected(std::string("Failed to set clipboard text: owner refused")));
  EXPECT_EQ(TextInjector::set_clipboard_text(platform::Platform{}, "x"),
            std::unexpected(std::string("Clipboard unavailable: no pasteboard")));
  EXPECT_EQ(backends_.pasteboard->writes(), (std::vector<std::string>{"copied"}));
}

TEST(Utf16Units, EncodesAstralCharactersAsPairsAndRepairsInvalidBytes) {
  EXPECT_EQ(utf16_units("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(utf16_units("a\xFFz"), u"a\uFFFDz");
}

}  // namespace
}  // namespace orvix::core::text
