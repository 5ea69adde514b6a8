// The window host's TCP connections, known from their start to their close: which are in a
// request, which became WebSockets, and the time limit on a request head. Past a high-water mark
// the connection that has waited longest without a request makes room for a newcomer.
#pragma once

#include <microhttpd.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

#include "platform/headless/web_host_http.h"

namespace orvix::platform::web_host {

// One TCP connection.
struct Connection {
  int fd = -1;
  ino_t inode = 0;  // the socket's; tells a reused descriptor from this one
  Clock::time_point idle_since;  // start, or the end of the previous answer
  bool in_request = false;       // a whole head came and its answer is not done
  bool upgraded = false;         // a WebSocket now: no more heads to wait for
  bool cut = false;
};

class ConnectionTable {
 public:
  explicit ConnectionTable(size_t evict_above) : evict_above_(evict_above) {}

  // The server's connection notifications; `context` is the connection's socket context.
  void started(MHD_Connection* connection, void** context);
  void closed(void** context);

  void request_began(MHD_Connection* connection);
  void request_ended(MHD_Connection* connection);
  void mark_upgraded(MHD_Connection* connection);

  // Tells one connection from any other for as long as it is open; on the server's thread.
  struct Identity {
    int fd = -1;
    ino_t inode = 0;
  };
  Identity identity_of(MHD_Connection* connection);
  // Ends the connection from any thread, if it is still open.
  void cut(const Identity& identity);

  // Cuts every connection that has waited longer than `head_timeout` for a whole head.
  void cut_slow_heads(Clock::time_point now, std::chrono::milliseconds head_timeout);
  size_t count() const;

 private:
  static Connection* record_of(MHD_Connection* connection);
  static void cut(Connection& record);

  const size_t evict_above_;
  mutable std::mutex mutex_;
  std::set<Connection*> connections_;
};

}  // namespace orvix::platform::web_host
