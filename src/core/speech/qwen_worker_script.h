// The Qwen worker's Python program, kept in the executable and passed with "-c".
#pragma once

#include <string_view>

namespace orvix::core::speech::qwen_worker {

// Loads the model once, writes one ready line, then answers one JSON line per request line on
// standard input until "shutdown" or the end of input.
std::string_view worker_script();

}  // namespace orvix::core::speech::qwen_worker
