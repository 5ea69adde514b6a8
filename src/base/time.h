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
// None for malformed text and for times the clock cannot hold (before 1678 or after 2262).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// A point in time as whole seconds and nanoseconds since the Unix epoch, for any year RFC 3339
// can write (the clock type itself only spans about 1678 to 2262).
struct UnixInstant {
  int64_t seconds = 0;
  int64_t nanos = 0;  // 0 to 999'999'999
  auto operator<=>(const UnixInstant&) const = default;
};
std::optional<UnixInstant> parse_rfc3339_instant(std::string_view text);
UnixInstant to_unix_instant(SystemTime time);

// Milliseconds since the Unix epoch.
int64_t unix_millis(SystemTime time);

}  // namespace orvix::base
