#include "base/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvix::base {

namespace {

// Without an event descriptor to sleep on, a stop is noticed this often.
constexpr int kStopPollMs = 100;

}  // namespace

LineReadEnd read_lines(int fd, const CancelFlag* stop, const std::function<bool(std::string_view line)>& on_line,
                       LineReaderOptions options) {
  const size_t max_line = options.max_line_bytes > 0 ? options.max_line_bytes : 1;
  std::vector<char> buffer(options.buffer_bytes > 0 ? options.buffer_bytes : 1);
  std::string pending;
  bool refused = false;

  // Hands on every finished line in `pending` (and, at the end, the rest); false once refused.
  const auto flush = [&](bool at_end) {
    size_t start = 0;
    for (size_t end; !refused && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      refused = !on_line(line);
    }
    pending.erase(0, start);
    while (!refused && pending.size() >= max_line) {
      refused = !on_line(std::string_view(pending).substr(0, max_line));
      pending.erase(0, max_line);
    }
    if (!refused && at_end && !pending.empty()) {
      std::string_view line(pending);
      if (line.back() == '\r') line.remove_suffix(1);
      refused = !on_line(line);
      pending.clear();
    }
    return !refused;
  };

  const int stop_fd = stop != nullptr ? stop->wait_fd() : -1;
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    const int timeout = stop != nullptr && stop_fd < 0 ? kStopPollMs : -1;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      flush(true);
      return refused ? LineReadEnd::kRefused : LineReadEnd::kReadError;
    }
    // The stream is read before a stop is obeyed, so that what was written is not lost.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      if (stop != nullptr && stop->is_set()) {
        flush(true);
        return refused ? LineReadEnd::kRefused : LineReadEnd::kStopped;
      }
      continue;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      const LineReadEnd end = n == 0 ? LineReadEnd::kEndOfStream : LineReadEnd::kReadError;
      flush(true);
      return refused ? LineReadEnd::kRefused : end;
    }
    pending.append(buffer.data(), static_cast<size_t>(n));
    if (!flush(false)) return LineReadEnd::kRefused;
  }
}

}  // namespace orvix::base
