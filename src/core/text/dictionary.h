// The user dictionary's match keys and the built-in "developer" preset.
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

}  // namespace orvix::core::text
