#include "core/text/cleanup.h"

#include <gtest/gtest.h>

#include <string>

namespace orvix::core::text {
namespace {

struct Switches {
  bool grammar = false;
  bool fillers = false;
  bool punct = false;
  bool tone = false;
};

TextCleaner cleaner(Switches s) { return TextCleaner{true, s.grammar, s.fillers, s.punct, s.tone}; }

struct ProcessCase {
  const char* name;
  Switches switches;
  std::string input;
  std::string expected;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class TextCleanerProcess : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(TextCleanerProcess, Cleans) {
  const ProcessCase& c = GetParam();
  EXPECT_EQ(cleaner(c.switches).process(c.input), c.expected);
}

constexpr Switches kNone{};
constexpr Switches kGrammar{.grammar = true};
constexpr Switches kFillers{.fillers = true};
constexpr Switches kPunct{.punct = true};
constexpr Switches kTone{.tone = true};
constexpr Switches kAll{true, true, true, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, TextCleanerProcess,
    ::testing::Values(
        // Every rule off still normalises white space.
        ProcessCase{"no_rules_trims", kNone, "  hello  ", "hello"},
        ProcessCase{"no_rules_collapses_unicode_space", kNone, "a\u3000\u00a0 b\n\tc", "a b c"},
        ProcessCase{"no_rules_keeps_fillers", kNone, "um i dont like it", "um i dont like it"},
        ProcessCase{"empty", kAll, "", ""},
        ProcessCase{"whitespace_only", kAll, " \t\n\u2003 ", ""},
        // English smart punctuation.
        ProcessCase{"punct_sentences", kPunct, "hello world. how are you", "Hello world. How are you."},
        ProcessCase{"punct_digit_keeps_flag", kPunct, "3.5 km", "3.5 Km."},
        ProcessCase{"punct_abbreviation", kPunct, "e.g. this", "E.G. This."},
        ProcessCase{"punct_keeps_question", kPunct, "is it ok?", "Is it ok?"},
        ProcessCase{"punct_non_ascii_final_gets_period", kPunct, "hello world\u3002", "Hello world\u3002."},
        ProcessCase{"punct_off_leaves_case", kNone, "hello world", "hello world"},
        // Mixed text: only a final period, no capitals.
        ProcessCase{"punct_mixed", kPunct, "hello 안녕하세요 bye", "hello 안녕하세요 bye."},
        // Korean ending rule.
        ProcessCase{"punct_korean_question", kPunct, "밥 먹었니", "밥 먹었니?"},
        ProcessCase{"punct_korean_statement", kPunct, "정말 좋아요", "정말 좋아요."},
        ProcessCase{"punct_korean_exclaim", kPunct, "정말 좋아요!", "정말 좋아요!"},
        ProcessCase{"punct_korean_formal_question", kPunct, "있습니까", "있습니까?"},
        // English fillers.
        ProcessCase{"fillers_like_anywhere", kFillers, "I like pizza", "I pizza"},
        ProcessCase{"fillers_english", kFillers, "Um so uhh you know it is basically done hmmm",
                    "so it is done"},
        ProcessCase{"fillers_case_insensitive", kFillers, "ACTUALLY Kind Of fine", "fine"},
        ProcessCase{"fillers_whole_words_only", kFillers, "likely umbrella ummx", "likely umbrella ummx"},
        // A word boundary is Unicode-aware: an accented letter continues the word.
        ProcessCase{"fillers_unicode_word_boundary", kFillers, "likeé café um", "likeé café"},
        ProcessCase{"fillers_off", kNone, "um like", "um like"},
        // Korean fillers.
        ProcessCase{"fillers_korean_adjacent", kFillers, "음 음 안녕", "음 안녕"},
        ProcessCase{"fillers_korean", kFillers, "그러니까 오늘은 저기 회의가 있어요", "오늘은 회의가 있어요"},
        ProcessCase{"fillers_korean_inside_word", kFillers, "음악을 들어요", "음악을 들어요"},
        // Mixed: English fillers, then Korean ones.
        ProcessCase{"fillers_mixed", kFillers, "um 음 ok 좋아", "ok 좋아"},
        // English grammar.
        ProcessCase{"grammar_contraction", kGrammar, "i dont know", "i don't know"},
        ProcessCase{"grammar_id", kGrammar, "my ID card", "my I'd card"},
        ProcessCase{"grammar_spacing", kGrammar, "hello ,world", "hello, world"},
        ProcessCase{"grammar_all_words", kGrammar, "Cant wont im ive", "can't won't I'm I've"},
        ProcessCase{"grammar_english_decimal", kGrammar, "pi is 3.5", "pi is 3.5"},
        ProcessCase{"grammar_off", kNone, "i dont know ,ok", "i dont know ,ok"},
        // Korean grammar.
        ProcessCase{"grammar_korean", kGrammar, "됬어요 되요 웬지 몇일 학생이였어 할께", "됐어요 돼요 왠지 며칠 학생이었어 할게"},
        ProcessCase{"grammar_korean_spacing", kGrammar, "안녕 .반가워", "안녕. 반가워"},
        // Mixed text gets the Korean rules after the English ones.
        ProcessCase{"grammar_mixed_decimal", kGrammar, "3.5", "3. 5"},
        // English tone.
        ProcessCase{"tone_abbreviations", kTone, "thx u", "thanks you"},
        ProcessCase{"tone_please", kTone, "PLS send it", "please send it"},
        ProcessCase{"tone_greeting", kTone, "Hey there", "Hi there"},
        ProcessCase{"tone_hey_alone", kTone, "hey", "hey"},
        ProcessCase{"tone_korean", kTone, "이거 해줘 고마워 미안해 물 줘", "이거 해주세요 감사합니다 죄송합니다 물 주세요"},
        // Mixed text gets the English tone rules, never the Korean ones.
        ProcessCase{"tone_mixed", kTone, "ok 해줘요 thx", "ok 해줘요 thanks"},
        ProcessCase{"tone_off", kNone, "hey thx u", "hey thx u"},
        // Everything together. The removed filler leaves a leading space, so "hey" is no
        // longer at the start when the tone rule looks for it.
        ProcessCase{"all_english", kAll, "  um hey i dont know ,really  ", "Hey i don't know, really."},
        ProcessCase{"all_korean", kAll, "음 이거 됬니", "이거 됐니?"}),
    [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

// A sentence starts with its first letter, whatever its script: a word of another script before
// a Latin one is no sentence start, and only a first ASCII letter changes its case. (The texts
// hold enough ASCII letters to be English, where the capitals apply.)
INSTANTIATE_TEST_SUITE_P(
    SentenceStartInAnyScript, TextCleanerProcess,
    ::testing::Values(ProcessCase{"cyrillic", kPunct, "Привет world, how are you", "Привет world, how are you."},
                      ProcessCase{"cyrillic_lower", kPunct, "привет world, how are you", "привет world, how are you."},
                      ProcessCase{"greek", kPunct, "γεια σου world, how are you", "γεια σου world, how are you."},
                      ProcessCase{"hebrew", kPunct, "שלום world, how are you", "שלום world, how are you."},
                      ProcessCase{"arabic", kPunct, "مرحبا world, how are you", "مرحبا world, how are you."},
                      ProcessCase{"han", kPunct, "你好 world, how are you", "你好 world, how are you."},
                      ProcessCase{"kana", kPunct, "こんにちは world, how are you", "こんにちは world, how are you."},
                      ProcessCase{"hangul", kPunct, "안녕 world, how are you", "안녕 world, how are you."},
                      ProcessCase{"latin_accented", kPunct, "élan is the word", "élan is the word."},
                      // After a sentence end the next one starts with its own first letter.
                      ProcessCase{"cyrillic_second_sentence", kPunct, "hello there. Привет world and more",
                                  "Hello there. Привет world and more."},
                      ProcessCase{"ascii_second_sentence", kPunct, "Привет world. how are you",
                                  "Привет world. How are you."},
                      // Digits, quotes and spaces are no letters: the next letter starts the sentence.
                      ProcessCase{"quote_then_ascii", kPunct, "\"hello\" she said", "\"Hello\" she said."},
                      ProcessCase{"everything_on", kAll, "Привет world, um how are you", "Привет world, how are you."}),
    [](const ::testing::TestParamInfo<ProcessCase>& info) { return std::string(info.param.name); });

TEST(TextCleaner, DisabledReturnsTextUnchanged) {
  TextCleaner disabled{false, true, true, true, true};
  EXPECT_EQ(disabled.process("  hello  "), "  hello  ");
  EXPECT_EQ(disabled.process("um i dont"), "um i dont");
}

TEST(TextCleaner, RepairsInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(cleaner(kAll).process("hello \xff world"), "Hello \xEF\xBF\xBD world.");
}

TEST(TextCleanerLanguage, CountsHangulAgainstAsciiLetters) {
  EXPECT_EQ(detect_language(""), CleanupLanguage::Mixed);
  EXPECT_EQ(detect_language("12345"), CleanupLanguage::Mixed);
  EXPECT_EQ(detect_language("안녕하 abcdefg"), CleanupLanguage::English);
  EXPECT_EQ(detect_language("안녕하 abcdef"), CleanupLanguage::Mixed);
  EXPECT_EQ(detect_language("안녕하 a"), CleanupLanguage::Korean);
  EXPECT_EQ(detect_language("ㄱㄴㄷ"), CleanupLanguage::Korean);  // compatibility jamo count too
  EXPECT_EQ(detect_language("café"), CleanupLanguage::English);
}

TEST(TextCleanerSummary, ListsRulesInOrder) {
  EXPECT_EQ((TextCleaner{false, true, true, true, true}.summary()), "Off");
  EXPECT_EQ((TextCleaner{true, false, false, false, false}.summary()), "On (no rules)");
  EXPECT_EQ((TextCleaner{true, false, false, false, true}.summary()), "On (Tone)");
  EXPECT_EQ((TextCleaner{true, true, false, true, false}.summary()), "On (Grammar, Punct)");
  EXPECT_EQ((TextCleaner{true, true, true, true, true}.summary()), "On (Grammar, Filler, Punct, Tone)");
}

TEST(TextCleanerSteps, WorkOnTheirOwn) {
  EXPECT_EQ(normalize_whitespace("\u2028 a  b \u3000"), "a b");
  EXPECT_EQ(remove_fillers_english("I like pizza"), "I  pizza");
  EXPECT_EQ(remove_fillers_korean("음 안녕"), " 안녕");
  EXPECT_EQ(ensure_terminal_punctuation("   "), "   ");
  EXPECT_EQ(ensure_terminal_punctuation("done!"), "done!");
  EXPECT_EQ(ensure_terminal_punctuation("done"), "done.");
  EXPECT_EQ(fix_grammar_english("wait ,what"), "wait, what");
  EXPECT_EQ(fix_grammar_korean("a,1"), "a, 1");
}

}  // namespace
}  // namespace orvix::core::text
