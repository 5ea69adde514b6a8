// The pages' event streams (Server-Sent Events): what the app emits to a window, and the scripts
// it evaluates there, reach every open page of that window. A page that does not read is never
// waited for: past its queue's capacity its stream is ended and its EventSource connects afresh
// (its connection is cut at once when the server is still waiting to send it what it has).
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless_windows.h"
#include "platform/headless/web_host_connections.h"
#include "platform/headless/web_host_http.h"

namespace orvix::platform::web_host {

// One open event stream (one page of one window).
struct EventStream {
  std::string window;
  MHD_Connection* connection = nullptr;
  ConnectionTable::Identity identity;
  std::mutex mutex;
  std::deque<std::shared_ptr<const std::string>> frames;
  std::string out;  // taken from the frames, not yet sent
  size_t out_at = 0;
  bool greeted = false;
  bool overflowed = false;
  bool stopping = false;
  bool suspended = false;
  bool keepalive_due = false;
  Clock::time_point last_write = Clock::now();
};

class EventStreams : public std::enable_shared_from_this<EventStreams> {
 public:
  EventStreams(std::shared_ptr<HeadlessWindowHost> windows, ConnectionTable& connections, size_t queue_capacity,
               size_t max_streams, std::chrono::milliseconds keepalive_interval);

  // GET /__orvix/events?window=L
  MHD_Result serve(MHD_Connection* connection);
  // Routes the window's emitted events and evaluated scripts to its open pages.
  void attach(HeadlessWindow& window);
  // Wakes the idle streams whose keepalive is due.
  void send_keepalives(Clock::time_point now);
  // Ends every stream; no stream is opened after it.
  void stop();

  size_t count() const;
  size_t count(std::string_view window) const;

 private:
  void publish(const std::string& window, std::shared_ptr<const std::string> frame);
  static ssize_t read(EventStream& stream, char* buffer, size_t max);

  const std::shared_ptr<HeadlessWindowHost> windows_;
  ConnectionTable& connections_;
  const size_t queue_capacity_;
  const size_t max_streams_;
  const std::chrono::milliseconds keepalive_interval_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool stopping_ = false;
};

}  // namespace orvix::platform::web_host
