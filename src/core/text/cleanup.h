// The rule-based transcript cleanup with its five switches. The rules themselves are not built
// yet: process returns the text unchanged; summary is complete.
#pragma once

#include <string>
#include <string_view>

namespace orvix::core::text {

struct TextCleaner {
  bool enabled = true;
  bool fix_grammar = true;
  bool remove_fillers = true;
  bool smart_punctuation = true;
  bool professional_tone = false;

  // "Off"; "On (no rules)"; or "On ({})" with Grammar, Filler, Punct, Tone (those on) joined by ", ".
  std::string summary() const;
  std::string process(std::string_view text) const;
};

}  // namespace orvix::core::text
