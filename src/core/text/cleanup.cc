#include "core/text/cleanup.h"

namespace orvix::core::text {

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

std::string TextCleaner::process(std::string_view text) const { return std::string(text); }

}  // namespace orvix::core::text
