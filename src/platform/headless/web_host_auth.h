// Who may use the window host: the launch's secret and path, and every check a request passes
// before any handler runs (a well-formed head, the peer, the Host and Origin headers, the secret
// as a cookie or in the address).
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/headless/web_host_http.h"

namespace orvix::platform::web_host {

// `bytes` random bytes as hex digits, from the system's random source; empty when it has none.
std::string random_hex(size_t bytes);
// 127.a.b.c with a and c at least 1, so never 127.0.x.x (127.0.0.1, the resolver's 127.0.0.53,
// the host name's 127.0.1.1) nor a .0 or .255 address; "127.0.0.1" when no random bytes.
std::string random_loopback_address();

// The launch's credentials and the address they belong to.
struct Credentials {
  std::string secret;       // 64 hex digits
  std::string launch_path;  // "/" and 32 hex digits: where the pages live, and the cookie's Path
  uint16_t port = 0;
  std::string authority;   // "ADDRESS:PORT"
  std::string own_origin;  // "http://ADDRESS:PORT"

  // "orvix_secret_PORT"
  std::string cookie_name() const;
  // The Set-Cookie value a page load that brought the secret in its address answers with: the
  // browser sends the cookie back only under the launch path, so never to a page of another
  // server on this address, whose port a browser does not tell apart.
  std::string set_cookie() const;
  // The path under the launch path ("/w/main/" for "/LAUNCH/w/main/"); none for a path outside.
  std::optional<std::string_view> within_launch_path(std::string_view path) const;
};

// Why the head is malformed, or empty: a target that is not a path (an absolute URL, "*"), or a
// NUL byte in the method, the target or a header field, which the server's parser would take
// for the end of that part. `version` is the request line's protocol text.
std::string malformed_head(MHD_Connection* connection, std::string_view method, std::string_view url,
                           std::string_view version);

struct Verdict {
  std::string refused;      // empty: the request may pass; else why not
  bool set_cookie = false;  // the secret came in the address: the answer sets the cookie
};

// The checks, in order: the peer is on the loopback interface; exactly one Host, naming this
// host; no Origin but this host's own, and one on every call that is not a GET or HEAD and on a
// WebSocket handshake; then the secret, in the cookie or the address. `route` is the path under
// the launch path (or the path, outside it).
Verdict check_request(const Credentials& credentials, MHD_Connection* connection, std::string_view method,
                      std::string_view route, const Headers& headers);

// Whether a refused request is a browser asking for a page, which gets the page that says how
// to open the app rather than a bare refusal.
bool asks_for_page(std::string_view method, std::string_view path, const Headers& headers);

}  // namespace orvix::platform::web_host
