// Text from outside (a page, a request line, a failure's message) made safe for one log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvix::base {

// Longest field that a log line quotes from outside text, in bytes after escaping.
inline constexpr size_t kLogFieldMaxBytes = 300;

// The text with every control character (C0, DEL, C1), the line and paragraph separators and the
// backslash escaped (\n, \r, \t, \\, else \u{..}; invalid UTF-8 bytes as \x{..}), so that outside
// text can never start or fake a line of the log.
std::string escape_for_log(std::string_view text);

// escape_for_log, cut to at most `max_bytes` on a character boundary; a cut text ends with
// "…(N bytes)", N the length of the original, so that one request cannot fill the log.
std::string loggable_field(std::string_view text, size_t max_bytes = kLogFieldMaxBytes);

// The text with every occurrence of `secret` replaced by `mask`, ASCII letters matched in either
// case (a secret of hex digits is the same secret in capitals). With an empty mask the removal is
// repeated until no occurrence is left, since taking one out may join another. An empty secret
// changes nothing.
std::string without_secret(std::string_view text, std::string_view secret, std::string_view mask);

}  // namespace orvix::base
