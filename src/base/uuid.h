#pragma once

#include <string>

namespace orvix::base {

// A random version-4 UUID in lower-case hyphenated text.
std::string uuid_v4();

// True for the lower- or upper-case hyphenated form of any UUID.
bool is_uuid_text(const std::string& text);

}  // namespace orvix::base
