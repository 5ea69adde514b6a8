#include "platform/headless/web_host_events.h"

#include <algorithm>
#include <utility>

#include "base/json_text.h"

namespace orvix::platform::web_host {

EventStreams::EventStreams(std::shared_ptr<HeadlessWindowHost> windows, ConnectionTable& connections,
                           size_t queue_capacity, size_t max_streams, std::chrono::milliseconds keepalive_interval)
    : windows_(std::move(windows)),
      connections_(connections),
      queue_capacity_(queue_capacity),
      max_streams_(max_streams),
      keepalive_interval_(keepalive_interval) {}

void EventStreams::publish(const std::string& window, std::shared_ptr<const std::string> frame) {
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& stream : streams_) {
      if (stream->window == window) targets.push_back(stream);
    }
  }
  for (const auto& stream : targets) {
    bool resume = false;
    bool cut = false;
    {
      std::lock_guard<std::mutex> hold(stream->mutex);
      if (stream->overflowed || stream->stopping) continue;
      if (stream->frames.size() >= queue_capacity_) {
        stream->overflowed = true;
        stream->frames.clear();
        // Not waiting for frames: the server waits for the page to take what it was sent, which
        // may be never; only a suspended stream gets to read its end.
        cut = !stream->suspended;
      } else {
        stream->frames.push_back(frame);
      }
      resume = std::exchange(stream->suspended, false);
    }
    if (resume) MHD_resume_connection(stream->connection);
    if (cut) connections_.cut(stream->identity);
  }
}

// The stream's next bytes; suspends the connection while there are none.
ssize_t EventStreams::read(EventStream& stream, char* buffer, size_t max) {
  std::lock_guard<std::mutex> hold(stream.mutex);
  if (stream.stopping) return MHD_CONTENT_READER_END_OF_STREAM;
  if (stream.out_at >= stream.out.size()) {
    stream.out.clear();
    stream.out_at = 0;
    if (!stream.greeted) {
      stream.greeted = true;
      stream.out = "retry: 1000\n: connected\n\n";
    } else if (stream.overflowed) {
      // The page fell behind; ending the stream lets its EventSource connect afresh.
      return MHD_CONTENT_READER_END_OF_STREAM;
    } else if (!stream.frames.empty()) {
      for (const auto& frame : stream.frames) stream.out += *frame;
      stream.frames.clear();
    } else if (stream.keepalive_due) {
      stream.out = ": keepalive\n\n";
    } else {
      stream.suspended = true;
      MHD_suspend_connection(stream.connection);
      return 0;
    }
    stream.keepalive_due = false;
  }
  size_t n = std::min(max, stream.out.size() - stream.out_at);
  std::copy_n(stream.out.data() + stream.out_at, n, buffer);
  stream.out_at += n;
  stream.last_write = Clock::now();
  return static_cast<ssize_t>(n);
}

MHD_Result EventStreams::serve(MHD_Connection* connection) {
  const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "window");
  std::string label = given ? given : "";
  if (!valid_label(label) || !windows_->headless_window(label)) return send_reply(connection, status_reply(404));
  auto stream = std::make_shared<EventStream>();
  stream->window = label;
  stream->connection = connection;
  stream->identity = connections_.identity_of(connection);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return send_reply(connection, status_reply(503));
    if (streams_.size() >= max_streams_) {
      return send_reply(connection, Reply{503, "text/plain", "Too many open pages\n", {}, false});
    }
    streams_.push_back(stream);
  }
  struct Handle {
    std::weak_ptr<EventStreams> streams;
    std::shared_ptr<EventStream> stream;
  };
  auto* handle = new Handle{weak_from_this(), stream};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 4096,
      [](void* cls, uint64_t, char* buffer, size_t max) {
        return read(*static_cast<Handle*>(cls)->stream, buffer, max);
      },
      handle,
      [](void* cls) {
        auto* owned = static_cast<Handle*>(cls);
        {
          std::lock_guard<std::mutex> hold(owned->stream->mutex);
          owned->stream->stopping = true;
        }
        if (auto streams = owned->streams.lock()) {
          std::lock_guard<std::mutex> hold(streams->mutex_);
          std::erase(streams->streams_, owned->stream);
        }
        delete owned;
      });
  if (response == nullptr) {
    delete handle;
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", "text/event-stream");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_Result queued = MHD_queue_response(connection, 200, response);
  MHD_destroy_response(response);
  return queued;
}

void EventStreams::attach(HeadlessWindow& window) {
  std::weak_ptr<EventStreams> weak = weak_from_this();
  std::string label = window.label();
  auto frame = [](const base::Json& message) {
    return std::make_shared<const std::string>("data: " + base::to_compact_json(message) + "\n\n");
  };
  WebViewSink sink;
  sink.on_emit = [weak, label, frame](const std::string& event, const base::Json& payload) {
    if (auto streams = weak.lock()) {
      streams->publish(label, frame({{"kind", "event"}, {"event", event}, {"payload", payload}}));
    }
  };
  sink.on_eval = [weak, label, frame](const std::string& script) {
    if (auto streams = weak.lock()) streams->publish(label, frame({{"kind", "eval"}, {"script", script}}));
  };
  window.headless_web_view().set_sink(std::move(sink));
}

void EventStreams::send_keepalives(Clock::time_point now) {
  std::vector<std::shared_ptr<EventStream>> open;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    open = streams_;
  }
  for (const auto& stream : open) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> stream_hold(stream->mutex);
      if (stream->suspended && now - stream->last_write >= keepalive_interval_) {
        stream->keepalive_due = true;
        stream->suspended = false;
        resume = true;
      }
    }
    if (resume) MHD_resume_connection(stream->connection);
  }
}

void EventStreams::stop() {
  std::vector<std::shared_ptr<EventStream>> open;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    open = streams_;
  }
  for (const auto& stream : open) {
    bool resume = false;
    {
      std::lock_guard<std::mutex> hold(stream->mutex);
      stream->stopping = true;
      resume = std::exchange(stream->suspended, false);
    }
    if (resume) MHD_resume_connection(stream->connection);
  }
}

size_t EventStreams::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return streams_.size();
}

size_t EventStreams::count(std::string_view window) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<size_t>(
      std::count_if(streams_.begin(), streams_.end(), [&](const auto& stream) { return stream->window == window; }));
}

}  // namespace orvix::platform::web_host
