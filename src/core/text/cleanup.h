// The rule-based transcript cleanup: removes spoken fillers, adds sentence punctuation, mends a few
// common word forms and the spacing around punctuation, and softens the tone, for Korean and
// English text. Plain text in, plain text out; no state between calls; never fails.
#pragma once

#include <string>
#include <string_view>

namespace orvix::core::text {

enum class CleanupLanguage { Korean, English, Mixed };

// Hangul code points H against ASCII letters L: none of either is Mixed; H > 2L Korean; L > 2H
// English; anything else Mixed.
CleanupLanguage detect_language(std::string_view text);

struct TextCleaner {
  bool enabled = true;
  bool fix_grammar = true;
  bool remove_fillers = true;
  bool smart_punctuation = true;
  bool professional_tone = false;

  // "Off"; "On (no rules)"; or "On ({})" with Grammar, Filler, Punct, Tone (those on) joined by ", ".
  std::string summary() const;
  // A disabled cleaner returns the text untouched (not even trimmed).
  std::string process(std::string_view text) const;
};

// The single steps of process, each usable on its own.
// Trims Unicode white space at both ends and turns every inner run of it into one space.
std::string normalize_whitespace(std::string_view text);
// Removes English fillers, leaving the spaces around them for a later normalisation.
std::string remove_fillers_english(std::string_view text);
// Replaces each Korean filler word standing between white space or text edges by one space.
std::string remove_fillers_korean(std::string_view text);
// Appends "." unless the text is blank or already ends in ".", "?" or "!".
std::string ensure_terminal_punctuation(std::string_view text);
std::string fix_grammar_english(std::string_view text);
std::string fix_grammar_korean(std::string_view text);

}  // namespace orvix::core::text
