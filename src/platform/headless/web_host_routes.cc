#include "platform/headless/web_host_routes.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "base/log_text.h"
#include "platform/headless/web_host_page.h"

namespace orvix::platform::web_host {

Router::Router(const WebHostOptions& options, std::shared_ptr<HeadlessWindowHost> windows,
               const Credentials& credentials, ConnectionTable& connections, CallQueue& calls, EventStreams& events,
               SocketSessions& sockets)
    : options_(options),
      windows_(std::move(windows)),
      credentials_(credentials),
      open_the_app_page_(open_the_app_page(options.secret_file)),
      connections_(connections),
      calls_(calls),
      events_(events),
      sockets_(sockets) {}

void Router::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

MHD_Result Router::handle(MHD_Connection* connection, std::string_view path, std::string_view method,
                          std::string_view version, const char* upload, size_t* upload_size, void** context) {
  auto* request = static_cast<Request*>(*context);
  if (request == nullptr) return begin(connection, path, method, version, context);
  if (*upload_size > 0) {
    if (request->body.size() + *upload_size > options_.max_body) {
      request->too_large = true;
      request->body.clear();
    } else if (!request->too_large) {
      request->body.append(upload, *upload_size);
    }
    *upload_size = 0;
    return MHD_YES;
  }
  if (request->kind == Request::Kind::other) return MHD_YES;
  if (!request->call) return calls_.start(connection, *request);
  return calls_.answer(connection, *request);
}

// The head is in: limits first, then its form and the credentials, then the route.
MHD_Result Router::begin(MHD_Connection* connection, std::string_view target, std::string_view method,
                         std::string_view version, void** context) {
  connections_.request_began(connection);
  auto* request = new Request;
  *context = request;

  const std::optional<std::string_view> within = credentials_.within_launch_path(target);
  const std::string_view path = within.value_or(target);
  const std::string_view prefix = within ? std::string_view(credentials_.launch_path) : std::string_view();
  // The launch path stays out of the log (an absolute target may hold it too), and so does the
  // secret wherever it was sent: in the path, as the method, or in a header a reason quotes (a
  // query never reaches the log); the host keeps both out of every quoted field. A reader of a
  // refusal learns only the route.
  const auto refuse = [&](std::string_view why) {
    log(fmt::format("web host: refused {} {} from {}: {}", base::loggable_field(method), base::loggable_field(path),
                    base::loggable_field(peer_address(connection)), base::loggable_field(why)));
  };

  Headers headers = gather(connection, MHD_HEADER_KIND);
  if (headers.fields.size() > options_.max_header_fields) {
    refuse("too many header fields");
    return send_reply(connection, Reply{431, "text/plain", "Too many header fields\n", {}, true});
  }
  if (std::string malformed = malformed_head(connection, method, target, version); !malformed.empty()) {
    refuse(malformed);
    return send_reply(connection, Reply{400, "text/plain", "Bad Request\n", {}, true});
  }

  Verdict verdict = check_request(credentials_, connection, method, path, headers);
  if (!verdict.refused.empty()) {
    refuse(verdict.refused);
    const bool page = asks_for_page(method, path, headers) &&
                      (verdict.refused == "missing secret" || verdict.refused == "wrong secret");
    return send_reply(connection, page ? Reply{403, "text/html; charset=utf-8", open_the_app_page_, {}, true}
                                       : Reply{403, "text/plain", "Forbidden\n", {}, true});
  }

  if (method == "POST" && (path == kInvokePath || path == kPageLoadPath)) {
    request->kind = path == kInvokePath ? Request::Kind::invoke : Request::Kind::page_load;
    // A page of this origin names itself in the Referer (the pages ask for "same-origin").
    std::string_view referer = headers.value("Referer");
    const std::string& own_origin = credentials_.own_origin;
    request->page_url = std::string(referer);
    if (!referer.empty() && !(referer.starts_with(own_origin) &&
                              (referer.size() == own_origin.size() || referer[own_origin.size()] == '/'))) {
      request->local_content = false;
    }
    return MHD_YES;
  }
  if (method == "GET" || method == "HEAD") {
    if (path == kEventsPath) return events_.serve(connection);
    if (path == kSocketPath) return sockets_.accept(connection, headers, *request);
    if (path.starts_with(kApiPrefix)) return send_reply(connection, status_reply(404));
    return serve_asset(connection, path, prefix, headers, verdict.set_cookie);
  }
  if (path.starts_with(kApiPrefix)) return send_reply(connection, status_reply(404));
  return send_reply(connection,
                    Reply{405, "text/plain", "Method Not Allowed\n", {{"Allow", "GET, HEAD, POST"}}, false});
}

// With `set_cookie` (the secret came in the address) the answer sets the cookie that carries it.
MHD_Result Router::serve_asset(MHD_Connection* connection, std::string_view path, std::string_view prefix,
                               const Headers& headers, bool set_cookie) {
  auto send = [&](Reply reply) {
    if (set_cookie) reply.headers.emplace_back("Set-Cookie", credentials_.set_cookie());
    return send_reply(connection, std::move(reply));
  };
  if (path == "/favicon.ico") {
    if (!options_.favicon) return send(status_reply(404));
    return send(Reply{200, options_.favicon->mime_type, options_.favicon->bytes,
                      {{"Cache-Control", "private, max-age=86400"}}, false});
  }

  std::string label = options_.default_window;
  std::string asset_path(path);
  if (path.starts_with(kWindowPrefix)) {
    std::string_view rest = path.substr(kWindowPrefix.size());
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    auto window = valid_label(name) ? windows_->headless_window(std::string(name)) : nullptr;
    if (!window) return send(status_reply(404));
    label = std::string(name);
    if (slash == std::string_view::npos) {
      // Relative references of the page resolve against the folder.
      std::string target = std::string(prefix) + std::string(path) + "/";
      Headers query = gather(connection, MHD_GET_ARGUMENT_KIND);
      for (size_t i = 0; i < query.fields.size(); ++i) {
        target += i == 0 ? '?' : '&';
        target += query.fields[i].first;
        if (!query.fields[i].second.empty()) {
          target += '=';
          target += query.fields[i].second;
        }
      }
      return send(Reply{308, "", "", {{"Location", target}}, false});
    }
    asset_path = std::string(rest.substr(slash));
    if (asset_path == "/") {
      const std::string& page = window->definition().url;
      asset_path = page.empty() ? "/" : (page.front() == '/' ? page : "/" + page);
    }
  }

  const bool brotli_ok = accepts_brotli(headers.value("Accept-Encoding"));
  std::optional<ServedAsset> asset = options_.assets ? options_.assets(asset_path, brotli_ok) : std::nullopt;
  if (!asset) return send(status_reply(404));
  if (asset->mime_type.starts_with("text/html")) {
    std::string scripts = page_bridge_script(label, std::string(prefix) + "/", options_.max_socket_message);
    if (auto window = windows_->headless_window(label)) {
      for (const auto& script : window->headless_web_view().document_start_scripts()) {
        scripts += ";\n";
        scripts += script;
        scripts += "\n";
      }
    }
    // The bridge now comes before the page's own <meta charset>, out of the browser's first
    // look for it; the UI's pages are UTF-8.
    std::string type = asset->mime_type;
    if (type.find("charset") == std::string::npos) type += "; charset=utf-8";
    // The icon comes from under the launch path as well: at /favicon.ico, where a browser looks
    // without it, the cookie does not go.
    const std::string icon = fmt::format("<link rel=\"icon\" href=\"{}/favicon.ico\">", prefix);
    return send(Reply{200, type, inject_head_script(asset->bytes, scripts, icon), {{"Referrer-Policy", "same-origin"}},
                      false});
  }
  // Within one launch a file never changes, and the next launch has another origin.
  Reply reply{200, asset->mime_type, std::move(asset->bytes),
              {{"Cache-Control", "private, max-age=31536000, immutable"}, {"Vary", "Accept-Encoding"}}};
  if (asset->brotli) reply.headers.emplace_back("Content-Encoding", "br");
  return send(std::move(reply));
}

}  // namespace orvix::platform::web_host
