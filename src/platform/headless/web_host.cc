#include "platform/headless/web_host.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/log_text.h"
#include "base/process.h"
#include "platform/headless/web_host_auth.h"
#include "platform/headless/web_host_calls.h"
#include "platform/headless/web_host_connections.h"
#include "platform/headless/web_host_events.h"
#include "platform/headless/web_host_routes.h"
#include "platform/headless/web_host_sockets.h"

namespace orvix::platform {

using web_host::Clock;

// The host's parts, and the server and the housekeeping thread that drive them.
struct WebHost::State {
  std::shared_ptr<HeadlessWindowHost> windows;
  WebHostOptions options;
  web_host::Credentials credentials;
  // The launch path (as a path, then as a name) and the secret stay out of every log line,
  // wherever a page sent them: in a refused request's path or method, or as the name of a call's
  // method that the core logs.
  std::vector<std::unique_ptr<base::KeptOutOfLog>> kept_out_of_log;
  std::string address;
  web_host::ConnectionTable connections;
  std::shared_ptr<web_host::CallQueue> calls;
  std::shared_ptr<web_host::EventStreams> events;
  std::shared_ptr<web_host::SocketSessions> sockets;
  std::unique_ptr<web_host::Router> router;
  MHD_Daemon* daemon = nullptr;
  std::once_flag stop_once;

  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_done = false;
  std::thread housekeeper;

  State(std::shared_ptr<HeadlessWindowHost> windows_in, WebHostOptions options_in)
      : windows(std::move(windows_in)),
        options(std::move(options_in)),
        connections(options.evict_above),
        calls(std::make_shared<web_host::CallQueue>(windows, options.shell, options.main_thread_timeout,
                                                    options.call_timeout)),
        events(std::make_shared<web_host::EventStreams>(windows, connections, options.event_queue_capacity,
                                                        options.max_event_streams, options.keepalive_interval)),
        sockets(std::make_shared<web_host::SocketSessions>(
            windows, calls, connections,
            web_host::SocketLimits{options.max_event_streams, options.max_socket_message, options.max_body,
                                   options.head_timeout})),
        router(std::make_unique<web_host::Router>(options, windows, credentials, connections, *calls, *events,
                                                  *sockets)) {}

  ~State() { stop(); }

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  std::string window_url(std::string_view label, std::string_view fragment) const {
    std::string url = fmt::format("{}{}/w/{}/?{}={}", credentials.own_origin, credentials.launch_path, label,
                                  kWebHostSecretParam, credentials.secret);
    if (!fragment.empty()) {
      if (fragment.front() != '#') url += '#';
      url += fragment;
    }
    return url;
  }

  // Answers the waiting calls, ends the streams, closes every WebSocket (the server needs them
  // back before it stops), then stops the server.
  void stop() {
    std::call_once(stop_once, [this] {
      calls->stop();
      events->stop();
      sockets->stop();
      {
        std::lock_guard<std::mutex> hold(housekeeping_mutex);
        housekeeping_done = true;
      }
      housekeeping_wake.notify_all();
      if (housekeeper.joinable()) housekeeper.join();
      if (daemon != nullptr) MHD_stop_daemon(daemon);
      daemon = nullptr;
    });
  }

  // Time limits: heads that take too long, calls without an answer, idle streams' keepalives.
  void housekeeping() {
    const auto tick = std::chrono::milliseconds(200);
    std::unique_lock<std::mutex> hold(housekeeping_mutex);
    while (!housekeeping_wake.wait_for(hold, tick, [this] { return housekeeping_done; })) {
      const auto now = Clock::now();
      connections.cut_slow_heads(now, options.head_timeout);
      calls->answer_late(now);
      events->send_keepalives(now);
    }
  }
};

namespace {

// The server's callbacks; `cls` is the host's state.
MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char* upload, size_t* upload_size, void** context) {
  return static_cast<WebHost::State*>(cls)->router->handle(connection, url ? url : "", method ? method : "",
                                                           version ? version : "", upload, upload_size, context);
}

void on_completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
  delete static_cast<web_host::Request*>(*context);
  *context = nullptr;
  static_cast<WebHost::State*>(cls)->connections.request_ended(connection);
}

void on_connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
  auto& connections = static_cast<WebHost::State*>(cls)->connections;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    connections.started(connection, context);
  } else {
    connections.closed(context);
  }
}

// Paths and query values reach the handler as sent: the asset lookup decodes paths itself, and
// the secret and window labels have nothing to decode.
size_t keep_escapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// Enough descriptors for every connection the host may hold, where the system allows it.
void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::start(
    std::shared_ptr<HeadlessWindowHost> windows, WebHostOptions options) {
  if (!windows) return std::unexpected("web host: no window host");
  base::ignore_sigpipe();  // a page that goes away mid-answer must not end the process

  auto state = std::make_shared<State>(std::move(windows), std::move(options));
  state->credentials.secret = web_host::random_hex(32);
  const std::string launch = web_host::random_hex(16);
  if (state->credentials.secret.empty() || launch.empty()) {
    return std::unexpected("web host: no random bytes for the secret");
  }
  state->credentials.launch_path = "/" + launch;
  const std::pair<std::string_view, std::string_view> kept_out[] = {
      {state->credentials.launch_path, ""}, {launch, ""}, {state->credentials.secret, "[secret]"}};
  for (const auto& [secret, mask] : kept_out) {
    state->kept_out_of_log.push_back(std::make_unique<base::KeptOutOfLog>(std::string(secret), std::string(mask)));
  }
  const WebHostOptions& o = state->options;
  raise_descriptor_limit(o.max_connections + 256);

  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_ALLOW_UPGRADE | MHD_USE_TURBO;
  auto listen_on = [&](const std::string& address) -> MHD_Daemon* {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(o.port);
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return nullptr;
    State* s = state.get();
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_request, s,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, o.listen_backlog,
        MHD_OPTION_CONNECTION_LIMIT, o.max_connections,
        // Every local peer comes from 127.0.0.1: a lower cap per address would lock the user's
        // browser out together with whoever floods the host.
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, o.max_connections,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, o.connection_memory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(o.idle_timeout.count()),
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, s,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, s,
        MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
        MHD_OPTION_END);
  };
  std::string address = o.address.empty() ? web_host::random_loopback_address() : o.address;
  if (!is_loopback_address(address)) return std::unexpected("web host: " + address + " is not a loopback address");
  state->daemon = listen_on(address);
  if (state->daemon == nullptr && o.address.empty() && address != "127.0.0.1") {
    state->log(fmt::format("web host: cannot listen on {}; using 127.0.0.1", address));
    address = "127.0.0.1";
    state->daemon = listen_on(address);
  }
  if (state->daemon == nullptr) return std::unexpected("web host: cannot listen on " + address);
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(state->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state->address = address;
  state->credentials.port = bound != nullptr ? bound->port : o.port;
  state->credentials.authority = fmt::format("{}:{}", state->address, state->credentials.port);
  state->credentials.own_origin = "http://" + state->credentials.authority;

  if (!o.secret_file.empty()) {
    const auto& file = o.secret_file;
    std::expected<void, std::string> written;
    if (file.has_parent_path()) written = base::create_private_dirs(file.parent_path());
    if (written) written = base::write_file_atomic(file, state->window_url(o.default_window, "") + "\n", 0600);
    if (!written) {
      MHD_stop_daemon(state->daemon);
      state->daemon = nullptr;
      return std::unexpected("web host: cannot write the secret file: " + written.error());
    }
  }

  state->housekeeper = std::thread([s = state.get()] { s->housekeeping(); });
  for (const auto& window : state->windows->windows()) {
    if (auto headless = state->windows->headless_window(window->label())) state->events->attach(*headless);
  }
  std::weak_ptr<web_host::EventStreams> events = state->events;
  state->windows->set_window_created_observer([events](HeadlessWindow& window) {
    if (auto alive = events.lock()) alive->attach(window);
  });
  std::unique_ptr<WebHost> host(new WebHost(state));
  state->log(fmt::format("web host: serving on {}", host->origin()));
  return host;
}

WebHost::WebHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebHost::~WebHost() { stop(); }

void WebHost::stop() {
  if (state_) state_->stop();
}

uint16_t WebHost::port() const { return state_->credentials.port; }

std::string WebHost::address() const { return state_->address; }

std::string WebHost::origin() const { return state_->credentials.own_origin; }

std::string WebHost::window_url(std::string_view label, std::string_view fragment) const {
  return state_->window_url(label, fragment);
}

std::string WebHost::launch_path() const { return state_->credentials.launch_path; }

std::string WebHost::cookie_name() const { return state_->credentials.cookie_name(); }

size_t WebHost::event_stream_count() const { return state_->events->count(); }

size_t WebHost::event_stream_count(std::string_view window) const { return state_->events->count(window); }

size_t WebHost::connection_count() const { return state_->connections.count(); }

void WebHost::attach(HeadlessWindow& window) { state_->events->attach(window); }

}  // namespace orvix::platform
