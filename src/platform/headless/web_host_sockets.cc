#include "platform/headless/web_host_sockets.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/json_text.h"
#include "platform/headless/web_socket.h"

namespace orvix::platform::web_host {

void SocketSession::send(std::string bytes, size_t limit) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (gone || closing) return;
    if (out.size() + bytes.size() > limit) {
      closing = true;
      out.clear();
    } else {
      out += bytes;
    }
  }
  signal();
}

void SocketSession::close_soon(std::string last_frame) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (gone || closing) return;
    closing = true;
    out += last_frame;
  }
  signal();
}

void SocketSession::signal() const {
  uint64_t one = 1;
  if (wake >= 0) (void)::write(wake, &one, sizeof one);
}

SocketSessions::SocketSessions(std::shared_ptr<HeadlessWindowHost> windows, std::shared_ptr<CallQueue> calls,
                               ConnectionTable& connections, size_t max_sessions, size_t max_message)
    : windows_(std::move(windows)),
      calls_(std::move(calls)),
      connections_(connections),
      max_sessions_(max_sessions),
      max_message_(max_message) {}

MHD_Result SocketSessions::accept(MHD_Connection* connection, const Headers& headers, Request& request) {
  const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "window");
  std::string label = given ? given : "";
  if (!valid_label(label) || !windows_->headless_window(label)) return send_reply(connection, status_reply(404));
  std::string upgrade = lower(headers.value("Upgrade"));
  std::string connection_header = lower(headers.value("Connection"));
  std::string_view key = headers.value("Sec-WebSocket-Key");
  if (upgrade != "websocket" || connection_header.find("upgrade") == std::string::npos || key.empty() ||
      headers.value("Sec-WebSocket-Version") != "13") {
    return send_reply(connection, Reply{400, "text/plain", "A WebSocket handshake is needed\n", {}, true});
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return send_reply(connection, Reply{503, "", "", {}, true});
    if (sessions_.size() >= max_sessions_) {
      return send_reply(connection, Reply{503, "text/plain", "Too many open pages\n", {}, true});
    }
  }
  request.kind = Request::Kind::socket;
  request.window = label;
  MHD_Response* response = MHD_create_response_for_upgrade(
      [](void* cls, MHD_Connection* upgraded, void* context, const char* extra, size_t extra_size, MHD_socket fd,
         MHD_UpgradeResponseHandle* handle) {
        static_cast<SocketSessions*>(cls)->opened(upgraded, *static_cast<Request*>(context),
                                                  std::string(extra ? extra : "", extra_size), fd, handle);
      },
      this);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Upgrade", "websocket");
  MHD_add_response_header(response, "Connection", "Upgrade");
  MHD_add_response_header(response, "Sec-WebSocket-Accept", web_socket::accept_value(key).c_str());
  MHD_Result queued = MHD_queue_response(connection, 101, response);
  MHD_destroy_response(response);
  return queued;
}

// On the server's thread, right after the handshake: hands the socket to a thread of its own.
void SocketSessions::opened(MHD_Connection* connection, const Request& request, std::string already_read, int fd,
                            MHD_UpgradeResponseHandle* handle) {
  connections_.mark_upgraded(connection);
  auto session = std::make_shared<SocketSession>();
  session->window = request.window;
  session->local_content = request.local_content;
  session->fd = fd;
  session->handle = handle;
  session->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool refused;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    refused = stopping_ || session->wake < 0;
    if (!refused) sessions_.push_back(session);
  }
  if (refused) {
    if (session->wake >= 0) ::close(session->wake);
    MHD_upgrade_action(handle, MHD_UPGRADE_ACTION_CLOSE);
    return;
  }
  try {
    std::thread([self = shared_from_this(), session, already_read = std::move(already_read)]() mutable {
      self->serve(session, std::move(already_read));
      self->ended(session);
    }).detach();
  } catch (const std::system_error&) {
    ended(session);
  }
}

void SocketSessions::ended(const std::shared_ptr<SocketSession>& session) {
  {
    std::lock_guard<std::mutex> hold(session->mutex);
    session->gone = true;
  }
  MHD_upgrade_action(session->handle, MHD_UPGRADE_ACTION_CLOSE);
  ::close(session->wake);
  std::lock_guard<std::mutex> hold(mutex_);
  std::erase(sessions_, session);
  sessions_ended_.notify_all();
}

// Reads frames and answers calls until the page or the host closes the socket.
void SocketSessions::serve(const std::shared_ptr<SocketSession>& open, std::string in) {
  SocketSession& session = *open;
  std::string text;
  bool in_message = false;
  std::string chunk(65536, '\0');
  auto protocol_error = [&] { session.close_soon(web_socket::frame(web_socket::kClose, std::string("\x03\xea", 2))); };
  for (;;) {
    // Whole frames first.
    for (;;) {
      auto frame = web_socket::take_frame(in, max_message_);
      if (!frame) {
        protocol_error();
        in.clear();
        break;
      }
      if (!*frame) break;
      const web_socket::Frame& f = **frame;
      if (f.opcode == web_socket::kPing) {
        session.send(web_socket::frame(web_socket::kPong, f.payload), max_message_);
      } else if (f.opcode == web_socket::kClose) {
        session.close_soon(web_socket::frame(web_socket::kClose, f.payload.substr(0, 2)));
      } else if (f.opcode == web_socket::kText || f.opcode == web_socket::kBinary ||
                 f.opcode == web_socket::kContinuation) {
        const bool continuation = f.opcode == web_socket::kContinuation;
        if (continuation != in_message || text.size() + f.payload.size() > max_message_) {
          protocol_error();
          break;
        }
        text += f.payload;
        in_message = !f.fin;
        if (f.fin) message(open, std::exchange(text, {}));
      }
    }

    bool closing;
    bool writing;
    {
      std::lock_guard<std::mutex> hold(session.mutex);
      closing = session.closing;
      writing = !session.out.empty();
    }
    if (closing && !writing) return;
    pollfd polls[2] = {{session.fd, static_cast<short>((closing ? 0 : POLLIN) | (writing ? POLLOUT : 0)), 0},
                       {session.wake, POLLIN, 0}};
    if (::poll(polls, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polls[1].revents & POLLIN) {
      uint64_t count;
      (void)::read(session.wake, &count, sizeof count);
    }
    if (polls[0].revents & (POLLERR | POLLNVAL)) return;
    if (polls[0].revents & POLLOUT) {
      std::lock_guard<std::mutex> hold(session.mutex);
      ssize_t sent = ::send(session.fd, session.out.data(), session.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      if (sent > 0) session.out.erase(0, static_cast<size_t>(sent));
    }
    if (polls[0].revents & (POLLIN | POLLHUP)) {
      ssize_t got = ::recv(session.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got == 0) return;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      if (got > 0) in.append(chunk.data(), static_cast<size_t>(got));
    }
  }
}

// One call from the page: {id, command, args}; answered {id, ok, value} or {id, ok: false, error}.
void SocketSessions::message(const std::shared_ptr<SocketSession>& session, const std::string& text) {
  auto body = base::parse_json_strict(text);
  base::Json id = body && body->is_object() && body->contains("id") ? (*body)["id"] : base::Json(nullptr);
  std::weak_ptr<SocketSession> weak_session = session;
  const size_t limit = max_message_;
  auto deliver = [weak_session, id, limit](Answer answer) {
    auto open = weak_session.lock();
    if (!open) return;
    base::Json reply = base::Json::object();
    reply["id"] = id;
    reply["ok"] = answer.ok;
    if (answer.ok) {
      reply["value"] = std::move(answer.value);
    } else {
      reply["error"] = std::move(answer.error);
    }
    open->send(web_socket::frame(web_socket::kText, base::to_compact_json(reply)), limit);
  };
  if (!body || !body->is_object() || !body->contains("command") || !(*body)["command"].is_string()) {
    deliver(failed("The call needs a command."));
    return;
  }
  calls_->invoke_for_socket(std::move(deliver), session->window, (*body)["command"].get<std::string>(),
                            body->contains("args") ? (*body)["args"] : base::Json::object(), session->local_content);
}

void SocketSessions::stop() {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  for (const auto& session : sessions_) {
    session->close_soon(web_socket::frame(web_socket::kClose, std::string("\x03\xe9", 2)));
  }
  sessions_ended_.wait(hold, [this] { return sessions_.empty(); });
}

}  // namespace orvix::platform::web_host
