// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding), strict on decoding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix::base {

std::string base64_encode(std::string_view bytes);
// Refuses a length that is not a multiple of 4, characters outside the alphabet and padding
// anywhere but at the end.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace orvix::base
