#include "core/text/cleanup.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace orvix::core::text {
namespace {

// RE2's \s and \b are ASCII-only; dictated text needs Unicode White_Space and Unicode word
// boundaries, so white space is spelled out as a class and word boundaries are checked by hand.
constexpr std::string_view kSpace = R"([\t-\r\x{85}\p{Z}])";

std::string with_space_class(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += kSpace;
      ++i;
    } else if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      out += pattern.substr(i, 2);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::unique_ptr<RE2> compile(std::string_view pattern, bool case_insensitive) {
  RE2::Options options;
  options.set_case_sensitive(!case_insensitive);
  options.set_log_errors(false);
  return std::make_unique<RE2>(with_space_class(pattern), options);
}

// Unicode \w: Alphabetic, marks, decimal digits, connector punctuation and the join controls.
bool is_word_char(char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

// Start of the code point that ends just before `pos`.
size_t previous_char_start(std::string_view text, size_t pos) {
  size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool word_before(std::string_view text, size_t pos) {
  if (pos == 0) return false;
  size_t start = previous_char_start(text, pos);
  return is_word_char(base::next_char(text, start));
}

bool word_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return false;
  return is_word_char(base::next_char(text, pos));
}

bool is_boundary(std::string_view text, size_t pos) { return word_before(text, pos) != word_at(text, pos); }

// Replaces every non-overlapping match of "\b(core)\b", left to right, by `replacement` (no
// group references). The cores used here match whole words of one fixed length per start, so the
// leftmost match at a start is the only one a backtracking \b search could accept there.
std::string replace_words(std::string_view text, const RE2& core, std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  re2::StringPiece match;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() && core.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    if (!match.empty() && is_boundary(text, start) && is_boundary(text, end)) {
      out.append(text.substr(copied, start - copied));
      out.append(replacement);
      copied = end;
      pos = end;
      continue;
    }
    // Retry from the next code point.
    pos = start;
    if (pos >= text.size()) break;
    base::next_char(text, pos);
  }
  out.append(text.substr(copied));
  return out;
}

// Plain regular-expression replacement; "\1" and "\2" insert groups.
std::string replace_all(std::string_view text, const RE2& re, std::string_view rewrite) {
  std::string out(text);
  RE2::GlobalReplace(&out, re, re2::StringPiece(rewrite.data(), rewrite.size()));
  return out;
}

std::string replace_literal(std::string_view text, std::string_view find, std::string_view replacement) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(replacement);
    copied = at + find.size();
  }
  out.append(text.substr(copied));
  return out;
}

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

bool ends_with_terminal(std::string_view text) {
  const char last = text.back();
  return last == '.' || last == '?' || last == '!';
}

const std::vector<std::unique_ptr<RE2>>& english_filler_patterns() {
  static const auto* patterns = [] {
    auto* list = new std::vector<std::unique_ptr<RE2>>();
    list->push_back(compile("um+|uh+|erm+|hmm+|like", true));
    list->push_back(compile("you know|i mean|basically|actually|kind of|sort of", true));
    return list;
  }();
  return *patterns;
}

constexpr std::array<std::string_view, 9> kKoreanFillers = {"음",   "어", "그니까", "그러니까", "저기",
                                                            "뭐지", "뭐랄까", "아",   "에"};

const std::vector<std::unique_ptr<RE2>>& korean_filler_patterns() {
  static const auto* patterns = [] {
    auto* list = new std::vector<std::unique_ptr<RE2>>();
    for (const std::string_view word : kKoreanFillers) {
      const std::string quoted = RE2::QuoteMeta(re2::StringPiece(word.data(), word.size()));
      list->push_back(compile("(^|\\s)" + quoted + "(\\s|$)", false));
    }
    return list;
  }();
  return *patterns;
}

// The first letter after a sentence end is upper-cased when it is an ASCII letter. A letter of any
// other script starts the sentence just the same (it is left as it is): "Привет world" is one
// sentence, and its second word no sentence start.
std::string capitalize_sentences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool capitalize = true;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = base::next_char(text, pos);
    if (capitalize && c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out.append(text.substr(start, pos - start));
    }
    if (capitalize && u_isalpha(static_cast<UChar32>(c))) capitalize = false;
    if (c == '.' || c == '!' || c == '?') capitalize = true;
  }
  return out;
}

constexpr std::array<std::string_view, 5> kKoreanQuestionEndings = {"까요", "나요", "습니까", "니", "냐"};

std::string korean_ending(std::string_view text) {
  if (is_blank(text) || ends_with_terminal(text)) return std::string(text);
  if (text.size() >= 3) {
    for (const std::string_view ending : kKoreanQuestionEndings) {
      if (text.ends_with(ending)) return std::string(text) + "?";
    }
  }
  return std::string(text) + ".";
}

std::string tone_english(std::string_view text) {
  std::string out(text);
  out = replace_words(out, *compile("pls", true), "please");
  out = replace_words(out, *compile("thx", true), "thanks");
  out = replace_words(out, *compile("u", true), "you");
  const std::string lowered = base::to_lower(out);
  if (lowered.size() > 3 && lowered.starts_with("hey ") && out.size() >= 4) return "Hi " + out.substr(4);
  return out;
}

std::string tone_korean(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRules = {{
      {"해줘", "해주세요"},
      {"줘", "주세요"},
      {"고마워", "감사합니다"},
      {"미안해", "죄송합니다"},
  }};
  std::string out(text);
  for (const auto& [find, replacement] : kRules) out = replace_literal(out, find, replacement);
  return out;
}

}  // namespace

CleanupLanguage detect_language(std::string_view text) {
  size_t hangul = 0;
  size_t latin = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = base::next_char(text, pos);
    if ((c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF)) {
      ++hangul;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++latin;
    }
  }
  if (hangul == 0 && latin == 0) return CleanupLanguage::Mixed;
  if (hangul > 2 * latin) return CleanupLanguage::Korean;
  if (latin > 2 * hangul) return CleanupLanguage::English;
  return CleanupLanguage::Mixed;
}

std::string normalize_whitespace(std::string_view text) {
  static const auto* runs = compile("\\s+", false).release();
  return replace_all(base::trim(text), *runs, " ");
}

std::string remove_fillers_english(std::string_view text) {
  std::string out(text);
  for (const auto& pattern : english_filler_patterns()) out = replace_words(out, *pattern, "");
  return out;
}

std::string remove_fillers_korean(std::string_view text) {
  std::string out(text);
  for (const auto& pattern : korean_filler_patterns()) out = replace_all(out, *pattern, " ");
  return out;
}

std::string ensure_terminal_punctuation(std::string_view text) {
  if (is_blank(text) || ends_with_terminal(text)) return std::string(text);
  return std::string(text) + ".";
}

std::string fix_grammar_english(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kWords = {{
      {"dont", "don't"},
      {"cant", "can't"},
      {"wont", "won't"},
      {"im", "I'm"},
      {"ive", "I've"},
      {"id", "I'd"},
  }};
  std::string out(text);
  for (const auto& [word, replacement] : kWords) out = replace_words(out, *compile(word, true), replacement);
  out = replace_all(out, *compile("\\s+([,.!?])", false), "\\1");
  out = replace_all(out, *compile("([,.!?])([A-Za-z])", false), "\\1 \\2");
  return out;
}

std::string fix_grammar_korean(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSpellings = {{
      {"됬", "됐"},
      {"되요", "돼요"},
      {"웬지", "왠지"},
      {"몇일", "며칠"},
      {"이였", "이었"},
      {"할께", "할게"},
  }};
  std::string out(text);
  for (const auto& [find, replacement] : kSpellings) out = replace_literal(out, find, replacement);
  out = replace_all(out, *compile("\\s+([,.!?])", false), "\\1");
  out = replace_all(out, *compile("([,.!?])([가-힣A-Za-z0-9])", false), "\\1 \\2");
  return out;
}

std::string TextCleaner::summary() const {
  if (!enabled) return "Off";
  std::string rules;
  const auto add = [&](bool on, const char* label) {
    if (!on) return;
    if (!rules.empty()) rules += ", ";
    rules += label;
  };
  add(fix_grammar, "Grammar");
  add(remove_fillers, "Filler");
  add(smart_punctuation, "Punct");
  add(professional_tone, "Tone");
  if (rules.empty()) return "On (no rules)";
  return "On (" + rules + ")";
}

std::string TextCleaner::process(std::string_view input) const {
  if (!enabled) return std::string(input);
  // The patterns need well-formed UTF-8; a transcript with stray bytes is repaired first.
  const std::string repaired = base::is_valid_utf8(input) ? std::string(input) : base::utf8_lossy(input);
  const CleanupLanguage language = detect_language(repaired);
  std::string text = normalize_whitespace(repaired);

  if (remove_fillers) {
    switch (language) {
      case CleanupLanguage::Korean: text = remove_fillers_korean(text); break;
      case CleanupLanguage::English: text = remove_fillers_english(text); break;
      case CleanupLanguage::Mixed: text = remove_fillers_korean(remove_fillers_english(text)); break;
    }
  }
  if (smart_punctuation) {
    switch (language) {
      case CleanupLanguage::Korean: text = korean_ending(text); break;
      case CleanupLanguage::English: text = ensure_terminal_punctuation(capitalize_sentences(text)); break;
      case CleanupLanguage::Mixed: text = ensure_terminal_punctuation(text); break;
    }
  }
  if (fix_grammar) {
    switch (language) {
      case CleanupLanguage::Korean: text = fix_grammar_korean(text); break;
      case CleanupLanguage::English: text = fix_grammar_english(text); break;
      case CleanupLanguage::Mixed: text = fix_grammar_korean(fix_grammar_english(text)); break;
    }
  }
  if (professional_tone) {
    text = language == CleanupLanguage::Korean ? tone_korean(text) : tone_english(text);
  }
  return normalize_whitespace(text);
}

}  // namespace orvix::core::text
