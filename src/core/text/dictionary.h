// The user dictionary: match keys, the built-in "developer" preset, and applying both to a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace orvix::core::text {

// Trimmed, ASCII letters lower-cased, white-space runs joined by single spaces; a blank text
// gives the empty key.
std::string normalize_key(std::string_view text);

namespace developer_entries {
// The preset's ENTRIES: six entries built once on first use and never changed.
const std::vector<settings::DictionaryEntry>& entries();
}  // namespace developer_entries

// Replaces dictionary keys in `text`. The preset is used only when `preset` is exactly
// "developer"; user entries override preset entries (and earlier user entries) with the same
// normalised key, and a blank replacement turns a key off. Keys match ignoring case, with any
// white space between their words, and only where not touching an ASCII letter or digit; longer
// keys are applied first. Never fails: a key whose pattern cannot be built is skipped.
std::string apply_dictionary(std::string_view text, std::string_view preset,
                             const std::vector<settings::DictionaryEntry>& user_entries);

}  // namespace orvix::core::text
