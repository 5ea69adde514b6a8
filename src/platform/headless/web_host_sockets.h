// The pages' WebSockets (GET /__orvix/socket?window=L): one per page, each read and written by a
// thread of its own, carrying the page's calls {id, command, args} and their answers
// {id, ok, value} or {id, ok: false, error}, answered as they come.
#pragma once

#include <microhttpd.h>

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

  // Queues a frame; a page that lets answers pile up past `limit` is disconnected.
  void send(std::string bytes, size_t limit);
  // Queues the last frame; the socket closes once it is written.
  void close_soon(std::string last_frame);
  void signal() const;
};

class SocketSessions : public std::enable_shared_from_this<SocketSessions> {
 public:
  // `max_message`: one message at most, and what a socket may hold unsent.
  SocketSessions(std::shared_ptr<HeadlessWindowHost> windows, std::shared_ptr<CallQueue> calls,
                 ConnectionTable& connections, size_t max_sessions, size_t max_message);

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

  const std::shared_ptr<HeadlessWindowHost> windows_;
  const std::shared_ptr<CallQueue> calls_;
  ConnectionTable& connections_;
  const size_t max_sessions_;
  const size_t max_message_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<SocketSession>> sessions_;
  std::condition_variable sessions_ended_;
  bool stopping_ = false;
};

}  // namespace orvix::platform::web_host
