#include "platform/headless/web_host_sockets.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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
                               ConnectionTable& connections, SocketLimits limits)
    : windows_(std::move(windows)), calls_(std::move(calls)), connections_(connections), limits_(limits) {}

namespace {

// Close codes (RFC 6455, 7.4.1).
const std::string kGoingAway("\x03\xe9", 2);        // 1001: the host stops
const std::string kProtocolError("\x03\xea", 2);    // 1002
const std::string kPolicyViolation("\x03\xf0", 2);  // 1008: a message too slow to come
const std::string kTooBig("\x03\xf1", 2);           // 1009
const std::string kTryAgainLater("\x03\xf5", 2);    // 1013: the slot went to a newer page

// Buffers past this size go back to the allocator once empty, and to the system once the socket
// has closed.
constexpr size_t kKeptBuffer = 64 * 1024;

void release_if_large(std::string& buffer) {
  if (buffer.empty() && buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

}  // namespace

bool SocketSessions::make_room() {
  size_t live = 0;
  SocketSession* victim = nullptr;
  for (const auto& session : sessions_) {
    if (session->evicted) continue;
    ++live;
    // A socket that never sent a whole message goes first, then the one idle longest.
    if (victim == nullptr || (!session->whole_message_seen && victim->whole_message_seen) ||
        (session->whole_message_seen == victim->whole_message_seen && session->last_message < victim->last_message)) {
      victim = session.get();
    }
  }
  if (live < limits_.max_sessions) return true;
  if (victim == nullptr) return false;
  victim->evicted = true;
  victim->close_soon(web_socket::frame(web_socket::kClose, kTryAgainLater));
  return true;
}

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
    if (!make_room()) return send_reply(connection, Reply{503, "text/plain", "Too many open pages\n", {}, true});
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
    std::string().swap(session->out);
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
  std::string text;  // the message so far, of frames taken whole
  bool in_message = false;
  // When the first byte of a message that is not whole yet came; none between messages.
  std::optional<Clock::time_point> pending_since;
  size_t largest = 0;  // the most the buffers held
  std::string chunk(65536, '\0');
  const auto close_with = [&](const std::string& code) {
    session.close_soon(web_socket::frame(web_socket::kClose, code));
    std::string().swap(in);
    std::string().swap(text);
    in_message = false;
    pending_since.reset();
  };
  const auto run = [&] {
    for (;;) {
      // Whole frames first.
      bool closing;
      {
        std::lock_guard<std::mutex> hold(session.mutex);
        closing = session.closing;
      }
      while (!closing) {
        auto frame = web_socket::take_frame(in, limits_.max_message);
        if (!frame) {
          close_with(frame.error() == web_socket::kFrameTooLarge ? kTooBig : kProtocolError);
          break;
        }
        if (!*frame) break;
        const web_socket::Frame& f = **frame;
        if (f.opcode == web_socket::kPing) {
          session.send(web_socket::frame(web_socket::kPong, f.payload), limits_.max_unsent);
        } else if (f.opcode == web_socket::kClose) {
          session.close_soon(web_socket::frame(web_socket::kClose, f.payload.substr(0, 2)));
          break;
        } else if (f.opcode == web_socket::kText || f.opcode == web_socket::kBinary ||
                   f.opcode == web_socket::kContinuation) {
          const bool continuation = f.opcode == web_socket::kContinuation;
          if (continuation != in_message) {
            close_with(kProtocolError);
            break;
          }
          if (text.size() + f.payload.size() > limits_.max_message) {
            close_with(kTooBig);
            break;
          }
          text += f.payload;
          in_message = !f.fin;
          if (f.fin) {
            {
              std::lock_guard<std::mutex> hold(mutex_);
              session.whole_message_seen = true;
              session.last_message = Clock::now();
            }
            message(open, std::exchange(text, {}));
          }
        }
      }
      largest = std::max(largest, in.capacity() + text.capacity());
      release_if_large(in);
      if (in.empty() && !in_message) {
        pending_since.reset();
      } else if (!pending_since) {
        pending_since = Clock::now();
      }

      bool writing;
      {
        std::lock_guard<std::mutex> hold(session.mutex);
        closing = session.closing;
        writing = !session.out.empty();
        largest = std::max(largest, session.out.capacity());
        release_if_large(session.out);
      }
      if (closing && !writing) return;
      int wait = -1;
      if (pending_since && !closing) {
        const auto left = *pending_since + limits_.message_time - Clock::now();
        if (left <= Clock::duration::zero()) {
          // A message that does not come whole in time holds the socket's memory for nothing.
          close_with(kPolicyViolation);
          continue;
        }
        wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      pollfd polls[2] = {{session.fd, static_cast<short>((closing ? 0 : POLLIN) | (writing ? POLLOUT : 0)), 0},
                         {session.wake, POLLIN, 0}};
      if (::poll(polls, 2, wait) < 0) {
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
        if (got > 0 && !closing) in.append(chunk.data(), static_cast<size_t>(got));
      }
    }
  };
  run();
  // What a large message took goes back to the system, not only to this thread's arena.
  std::string().swap(in);
  std::string().swap(text);
  if (largest > kKeptBuffer) ::malloc_trim(0);
}

// One call from the page: {id, command, args}; answered {id, ok, value} or {id, ok: false, error}.
void SocketSessions::message(const std::shared_ptr<SocketSession>& session, const std::string& text) {
  auto body = base::parse_json_strict(text);
  base::Json id = body && body->is_object() && body->contains("id") ? (*body)["id"] : base::Json(nullptr);
  std::weak_ptr<SocketSession> weak_session = session;
  const size_t limit = limits_.max_unsent;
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
  for (const auto& session : sessions_) session->close_soon(web_socket::frame(web_socket::kClose, kGoingAway));
  sessions_ended_.wait(hold, [this] { return sessions_.empty(); });
}

}  // namespace orvix::platform::web_host
