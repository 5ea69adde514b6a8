// The pages' WebSockets (GET /__orvix/socket?window=L): one per page, each read and written by a
// thread of its own, carrying the page's calls {id, command, args} and their answers
// {id, ok, value} or {id, ok: false, error}, answered as they come.
//
// No client can take more than its share: a frame and a message are capped, a message must be
// whole within a time limit of its first byte, and a socket's buffers go back to the system once it
// is closed. Sockets are capped too; when every slot is taken, the socket that has gone longest
// without a whole message (one that never sent one first) is closed for the newcomer, so that a
// page of the app always gets its socket.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/headless/headless_windows.h"
#include "platform/headless/web_host_calls.h"
#include "platform/headless/web_host_connections.h"
#include "platform/headless/web_host_http.h"

namespace orvix::platform::web_host {

struct SocketLimits {
  size_t max_sessions = 32;
  size_t max_message = 1024 * 1024;  // one frame, and one message of frames
  size_t max_unsent = 16 * 1024 * 1024;
  std::chrono::milliseconds message_time{10000};  // from a message's first byte to its end
};

// One page's WebSocket.
struct SocketSession {
  std::string window;
  bool local_content = true;
  int fd = -1;
  MHD_UpgradeResponseHandle* handle = nullptr;
  int wake = -1;  // an eventfd: something to send, or time to stop
  std::mutex mutex;
  std::string out;  // frames not yet written
  bool closing = false;  // write what is queued, then close
  bool gone = false;
  // Under the sessions' mutex: the socket's standing when a newcomer needs its slot.
  bool whole_message_seen = false;
  Clock::time_point last_message = Clock::now();  // or the socket's start
  bool evicted = false;  // closing, its slot given to a newer socket

  // Queues a frame; a page that lets answers pile up past `limit` is disconnected.
  void send(std::string bytes, size_t limit);
  // Queues the last frame; the socket closes once it is written.
  void close_soon(std::string last_frame);
  void signal() const;
};

class SocketSessions : public std::enable_shared_from_this<SocketSessions> {
 public:
  SocketSessions(std::shared_ptr<HeadlessWindowHost> windows, std::shared_ptr<CallQueue> calls,
                 ConnectionTable& connections, SocketLimits limits);

  // The handshake: a GET that asks for a WebSocket of a window the host has.
  MHD_Result accept(MHD_Connection* connection, const Headers& headers, Request& request);
  // Closes every socket and waits until they are all gone; none is opened after it.
  void stop();

 private:
  void opened(MHD_Connection* connection, const Request& request, std::string already_read, int fd,
              MHD_UpgradeResponseHandle* handle);
  void ended(const std::shared_ptr<SocketSession>& session);
  void serve(const std::shared_ptr<SocketSession>& session, std::string in);
  void message(const std::shared_ptr<SocketSession>& session, const std::string& text);
  // Under `mutex_`: closes the socket that has gone longest without a whole message when every
  // slot is taken; false when none can give its slot up.
  bool make_room();

  const std::shared_ptr<HeadlessWindowHost> windows_;
  const std::shared_ptr<CallQueue> calls_;
  ConnectionTable& connections_;
  const SocketLimits limits_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<SocketSession>> sessions_;
  std::condition_variable sessions_ended_;
  bool stopping_ = false;
};

}  // namespace orvix::platform::web_host
