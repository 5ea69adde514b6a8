#include "app/native_hud_static_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/native_hud_log.h"
#include "base/files.h"
#include "base/log_text.h"
#include "base/unicode.h"
#include "core/controller/controller.h"

namespace orvix::app::native_hud_static_server {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The request head, read through one buffer against one deadline: a client that drips bytes
// cannot hold the server longer than an idle one.
class HeadReader {
 public:
  HeadReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  enum class Outcome { line, end, failed };

  // One line up to and including its line feed (or up to the end of the stream), at most `limit`
  // bytes, valid UTF-8. `end` when the stream ends before any byte.
  Outcome read_line(size_t limit, std::string& line) {
    line.clear();
    while (true) {
      const size_t newline = buffer_.find('\n', pos_);
      if (newline != std::string::npos) {
        if (newline + 1 - pos_ > limit) return Outcome::failed;
        line.assign(buffer_, pos_, newline + 1 - pos_);
        pos_ = newline + 1;
        return base::is_valid_utf8(line) ? Outcome::line : Outcome::failed;
      }
      if (buffer_.size() - pos_ > limit) return Outcome::failed;
      if (eof_) {
        if (pos_ == buffer_.size()) return Outcome::end;
        line.assign(buffer_, pos_, std::string::npos);
        pos_ = buffer_.size();
        return base::is_valid_utf8(line) ? Outcome::line : Outcome::failed;
      }
      if (!fill()) return Outcome::failed;
    }
  }

 private:
  bool fill() {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) return true;
    if (polled <= 0) return false;
    char chunk[8192];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    if (got == 0) {
      eof_ = true;
      return true;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    if (at > start) out.push_back(text.substr(start, at - start));
  }
  return out;
}

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  return value;
}

// The Host header's value when the line is one.
std::optional<std::string_view> host_value(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (base::ascii_lower(line.substr(0, colon)) != "host") return std::nullopt;
  return trim_header_value(line.substr(colon + 1));
}

// Whether `inner` is `root` or below it, component by component.
bool stays_inside(const fs::path& root, const fs::path& inner) {
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// The HUD's page and its assets are a few MiB at most.
constexpr size_t kMaxServedFileBytes = size_t{64} << 20;

// A file opened without following a link; none when there is nothing to open. Anything but a
// regular file of at most kMaxServedFileBytes gives its failure without a wait.
std::optional<std::expected<std::string, base::ReadFailure>> read_whole(const fs::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  return base::read_regular_fd(fd.get(), kMaxServedFileBytes);
}

}  // namespace

void log_server(std::string_view message) { native_hud_log::append("native-hud-static", message); }

std::string content_type(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!base::is_valid_utf8(name)) return "application/octet-stream";
  const std::string extension = path.filename().extension().string();
  const std::string_view bare = extension.empty() ? std::string_view() : std::string_view(extension).substr(1);
  if (bare == "html") return "text/html; charset=utf-8";
  if (bare == "js") return "text/javascript; charset=utf-8";
  if (bare == "css") return "text/css; charset=utf-8";
  if (bare == "json") return "application/json; charset=utf-8";
  if (bare == "png") return "image/png";
  if (bare == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

namespace {

// The whole response; the connection stays open for its owner to close.
void write_response(int fd, std::string_view status, std::string_view type, std::string_view body) {
  std::string message = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      status, type, body.size());
  message.append(body);
  size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t wrote = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
}

void respond_text(int fd, std::string_view status, std::string_view body) {
  write_response(fd, status, "text/plain; charset=utf-8", body);
}

// Serves one request on the connected socket; never closes it.
void serve_request(int fd, const fs::path& root, uint16_t port) {
  // A client that stops reading must not hold the server either.
  const timeval send_limit{static_cast<time_t>(kReadTimeout.count() / 1000),
                           static_cast<suseconds_t>((kReadTimeout.count() % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);

  HeadReader reader(fd, Clock::now() + kReadTimeout);
  std::string request_line;
  if (reader.read_line(kMaxRequestLineBytes, request_line) != HeadReader::Outcome::line) {
    return;
  }
  const auto parts = words(request_line);
  const std::string method = parts.empty() ? std::string() : std::string(parts[0]);
  const std::string target = parts.size() > 1 ? std::string(parts[1]) : std::string("/");

  size_t header_bytes = 0;
  size_t header_lines = 0;
  std::optional<std::string> host;
  bool hosts_disagree = false;
  std::string line;
  while (true) {
    const auto read = reader.read_line(kMaxHeaderBytes - header_bytes, line);
    if (read == HeadReader::Outcome::failed) {
      return;
    }
    if (read == HeadReader::Outcome::end || line == "\r\n") break;
    header_bytes += line.size();
    if (++header_lines > kMaxHeaderLines || header_bytes >= kMaxHeaderBytes) {
      return;
    }
    if (auto value = host_value(line)) {
      if (host && *host != *value) hosts_disagree = true;
      host = std::string(*value);
    }
  }

  const std::string own_host = fmt::format("127.0.0.1:{}", port);
  if (!host || hosts_disagree || *host != own_host) {
    log_server(fmt::format("refused host {}", base::loggable_field(host.value_or(""))));
    respond_text(fd, "403 Forbidden", "Forbidden");
    return;
  }
  if (method != "GET") {
    respond_text(fd, "405 Method Not Allowed", "Method Not Allowed");
    return;
  }

  std::string_view path = target;
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  std::string file;
  if (path.empty() || path == "/") {
    file = "index.html";
  } else {
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) {
      respond_text(fd, "400 Bad Request", "Bad Request");
      return;
    }
    file = std::string(path);
  }
  for (size_t start = 0; start <= file.size();) {
    const size_t slash = std::min(file.find('/', start), file.size());
    if (std::string_view(file).substr(start, slash - start) == "..") {
      respond_text(fd, "400 Bad Request", "Bad Request");
      return;
    }
    start = slash + 1;
  }

  const std::string logged = base::loggable_field(file);
  log_server(fmt::format("request {}", logged));
  const fs::path joined = root / file;
  const auto real = real_path(joined);
  const auto real_root = real_path(root);
  if (!real || !real_root) {
    log_server(fmt::format("missing {}", logged));
    respond_text(fd, "404 Not Found", "Not Found");
    return;
  }
  if (!stays_inside(*real_root, *real)) {
    log_server(fmt::format("refused {} (outside the HUD folder)", logged));
    respond_text(fd, "404 Not Found", "Not Found");
    return;
  }
  const auto bytes = read_whole(*real);
  if (!bytes) {
    log_server(fmt::format("missing {}", logged));
    respond_text(fd, "404 Not Found", "Not Found");
    return;
  }
  if (!*bytes) {
    respond_text(fd, "500 Internal Server Error", "Internal Server Error");
    return;
  }
  write_response(fd, "200 OK", content_type(joined), **bytes);
}

}  // namespace

void respond(int fd, std::string_view status, std::string_view type, std::string_view body) {
  write_response(fd, status, type, body);
  ::close(fd);
}

void handle_connection(int fd, const fs::path& root, uint16_t port) {
  serve_request(fd, root, port);
  ::close(fd);
}

struct HudFileServer::Impl {
  int listener = -1;
  int wake[2] = {-1, -1};
  uint16_t port = 0;
  fs::path root;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // The connections being served, oldest first, each on a thread of its own. A connection's
  // descriptor is closed under the mutex once it leaves the list, so that the accept loop never
  // shuts down a descriptor that has since been reused.
  std::mutex mutex;
  std::condition_variable drained;
  std::list<int> open;

  void loop() {
    while (!stopping.load()) {
      pollfd ready[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int polled = ::poll(ready, 2, -1);
      if (polled < 0) continue;
      if (ready[1].revents != 0) break;
      if ((ready[0].revents & POLLIN) == 0) continue;
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;  // a failed accept is ignored
      serve(connection);
    }
  }

  // Serves the connection beside the others; past kMaxConnections the oldest one is cut.
  void serve(int connection) {
    std::list<int>::iterator entry;
    {
      std::lock_guard hold(mutex);
      if (open.size() >= kMaxConnections) ::shutdown(open.front(), SHUT_RDWR);
      entry = open.insert(open.end(), connection);
    }
    const auto done = [this, entry] {
      std::lock_guard hold(mutex);
      ::close(*entry);
      open.erase(entry);
      drained.notify_all();
    };
    try {
      std::thread([this, connection, done] {
        serve_request(connection, root, port);
        done();
      }).detach();
    } catch (const std::system_error&) {
      done();
    }
  }

  // Cuts the connections still open and waits for their threads to let go.
  void drain() {
    std::unique_lock hold(mutex);
    for (int fd : open) ::shutdown(fd, SHUT_RDWR);
    drained.wait(hold, [this] { return open.empty(); });
  }

  ~Impl() {
    if (listener >= 0) ::close(listener);
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

HudFileServer::HudFileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HudFileServer::~HudFileServer() { stop(); }

std::expected<std::unique_ptr<HudFileServer>, std::string> HudFileServer::start(fs::path root) {
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(root);
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listener, 16) != 0) {
    return std::unexpected(fmt::format("bind 127.0.0.1:0: {}", std::strerror(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(fmt::format("local address: {}", std::strerror(errno)));
  }
  impl->port = ntohs(address.sin_port);
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->loop(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::unique_ptr<HudFileServer>(new HudFileServer(std::move(impl)));
}

uint16_t HudFileServer::port() const { return impl_->port; }

std::string HudFileServer::url() const { return fmt::format("http://127.0.0.1:{}/index.html", impl_->port); }

void HudFileServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stopping.store(true);
  const char byte = 1;
  (void)!::write(impl_->wake[1], &byte, 1);
  impl_->thread.join();
  impl_->drain();
}

std::expected<std::string, std::string> start_server(fs::path root) {
  auto server = HudFileServer::start(std::move(root));
  if (!server) return std::unexpected(server.error());
  const std::string url = (*server)->url();
  // Runs until the process ends; there is no stop or restart.
  (void)server->release();
  return url;
}

std::expected<fs::path, std::string> resource_hud_dir(const platform::Platform& app) {
  auto resources = core::controller::resolve_resource_directory(app);
  if (!resources) return std::unexpected(std::string("hud-dist resource dir missing"));
  const fs::path dir = *resources / "resources" / "hud-dist";
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::unexpected(std::string("hud-dist resource dir missing"));
  return dir;
}

std::optional<std::string> bundled_hud_url(const platform::Platform& app) {
  static std::mutex once;
  static std::optional<std::string> base_url;
  std::lock_guard hold(once);
  if (base_url) return base_url;
  auto root = resource_hud_dir(app);
  if (!root) return std::nullopt;
  auto url = start_server(std::move(*root));
  if (!url) return std::nullopt;
  base_url = *url;
  return base_url;
}

}  // namespace orvix::app::native_hud_static_server
