// UTC timestamps in RFC 3339 form with milliseconds and "Z", as every stored and logged time uses.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::base {

using SystemTime = std::chrono::system_clock::time_point;

// 2026-03-01T08:15:42.051Z; the fraction is truncated to milliseconds, never rounded.
std::string format_rfc3339_millis(SystemTime time);
std::string now_rfc3339_millis();

// Reads any RFC 3339 date-time (fraction of any length, "Z" or a numeric offset, "t"/"z" accepted).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// Milliseconds since the Unix epoch.
int64_t unix_millis(SystemTime time);

}  // namespace orvix::base
