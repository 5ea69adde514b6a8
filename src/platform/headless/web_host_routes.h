// The window host's request handler: limits on the head first, then its form and the credentials
// (see web_host_auth.h), then the route to the calls, the event streams, the WebSocket or a file.
// A path under the launch path is routed as the path below it; outside it, a request that brings
// the secret itself (a client other than a browser) is served the same.
#pragma once

#include <microhttpd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/headless/headless_windows.h"
#include "platform/headless/web_host.h"
#include "platform/headless/web_host_auth.h"
#include "platform/headless/web_host_calls.h"
#include "platform/headless/web_host_connections.h"
#include "platform/headless/web_host_events.h"
#include "platform/headless/web_host_sockets.h"

namespace orvix::platform::web_host {

class Router {
 public:
  // Everything is the host's and outlives the router; `credentials` is filled in once the host
  // listens.
  Router(const WebHostOptions& options, std::shared_ptr<HeadlessWindowHost> windows, const Credentials& credentials,
         ConnectionTable& connections, CallQueue& calls, EventStreams& events, SocketSessions& sockets);

  // The server's access handler; `*context` is the request's (a Request once its head is in).
  MHD_Result handle(MHD_Connection* connection, std::string_view path, std::string_view method,
                    std::string_view version, const char* upload, size_t* upload_size, void** context);

 private:
  MHD_Result begin(MHD_Connection* connection, std::string_view path, std::string_view method,
                   std::string_view version, void** context);
  // `prefix`: the launch path the request came under, or empty.
  MHD_Result serve_asset(MHD_Connection* connection, std::string_view path, std::string_view prefix,
                         const Headers& headers, bool set_cookie);
  void log(const std::string& line) const;

  const WebHostOptions& options_;
  const std::shared_ptr<HeadlessWindowHost> windows_;
  const Credentials& credentials_;
  const std::string open_the_app_page_;
  ConnectionTable& connections_;
  CallQueue& calls_;
  EventStreams& events_;
  SocketSessions& sockets_;
};

}  // namespace orvix::platform::web_host
