// Reads a child's output stream line by line on a thread of its own: the loop that the readers of
// long-lived children (a worker's standard error, an app server's JSON lines) share.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/process.h"

namespace orvix::base {

struct LineReaderOptions {
  // Bytes taken from the stream per read.
  size_t buffer_bytes = 8192;
  // A line that grows past this without a line feed is handed on in pieces of this size, so that
  // a stream without line feeds cannot take all memory.
  size_t max_line_bytes = 64 * 1024 * 1024;
};

enum class LineReadEnd {
  kEndOfStream,  // every writer closed the stream
  kReadError,    // read() failed
  kStopped,      // `stop` was set and nothing was left to read
  kRefused,      // the callback asked to stop
};

// Reads `fd` until one of the ends above; the caller keeps ownership of the descriptor. Each line
// goes to `on_line` without its line feed and without a carriage return just before it; the
// unfinished rest at the end of the stream counts as a last line. `on_line` returns false to end
// the loop. `stop` (may be null) ends the loop once nothing is ready to be read: something outside
// the child's process group may hold the stream open after the child has gone.
LineReadEnd read_lines(int fd, const CancelFlag* stop, const std::function<bool(std::string_view line)>& on_line,
                       LineReaderOptions options = {});

}  // namespace orvix::base
