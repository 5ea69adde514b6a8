// The key under which a final transcript is compared with the filler phrases that recognisers
// invent for silence ("thanks", "thank you").
#pragma once

#include <string>
#include <string_view>

namespace orvix::core::speech::transcript_filters {

// Trimmed, ASCII-lower-cased, without leading quotes (" ' `) and without any trailing mix of
// quotes, "!", "." and "?", with inner white space runs made one blank. Commas, colons, ellipsis
// characters, typographic quotes and leading full stops stay.
std::string normalize_discard_key(std::string_view transcript);

}  // namespace orvix::core::speech::transcript_filters
