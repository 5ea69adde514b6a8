// Text from outside (a page, a request line, a failure's message) made safe for one log line.
#pragma once

#include <cstddef>
#include <cstdint>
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
// "…(N bytes)", N the length of the original, so that one request cannot fill the log. The
// secrets kept out of the log (below) are masked first, so that no cut leaves a part of one (N
// counts the masked text).
std::string loggable_field(std::string_view text, size_t max_bytes = kLogFieldMaxBytes);

// The text with every occurrence of `secret` replaced by `mask`, ASCII letters matched in either
// case (a secret of hex digits is the same secret in capitals). With an empty mask the removal is
// repeated until no occurrence is left, since taking one out may join another. An empty secret
// changes nothing.
std::string without_secret(std::string_view text, std::string_view secret, std::string_view mask);

// While one lives, every loggable_field takes `secret` out of its text as without_secret does
// (those alive in the order they were made): a secret the process holds for a while, such as the
// web host's, stays out of every log line that quotes outside text, whichever part writes it.
class KeptOutOfLog {
 public:
  KeptOutOfLog(std::string secret, std::string mask);
  ~KeptOutOfLog();
  KeptOutOfLog(const KeptOutOfLog&) = delete;
  KeptOutOfLog& operator=(const KeptOutOfLog&) = delete;

 private:
  uint64_t id_;
};

}  // namespace orvix::base
