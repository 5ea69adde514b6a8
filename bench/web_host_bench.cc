// The window host's bridge call as a browser makes it: one POST /__orvix/invoke after another on one
// kept-alive connection (the client sets TCP_NODELAY, as browsers do), answered by a command
// handler on the shell's main thread, as in the app. Reports the median call against the 2 ms goal
// ("median_ms", "goal_ms"); "reconnects" counts the connections the host closed on the way.
//
// BM_BridgeCallOverTheWebSocketAgainstAKeptAliveRequest makes the same call over the page's
// WebSocket and as a request on a kept-alive connection, one after the other in each round, and
// reports both medians and their ratio.
//
// The same call from the page in headless Chromium against the running app, and the main page's
// load time, are measured by bench/web_host_page.mjs and bench/bridge_calls.mjs (see bench/README.md).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_windows.h"
#include "platform/headless/web_host.h"

namespace {

namespace platform = orvix::platform;
using Clock = std::chrono::steady_clock;

// A client of one connection that reconnects when the host closes it.
class KeptAliveClient {
 public:
  KeptAliveClient(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}
  ~KeptAliveClient() { close_socket(); }

  // Sends the request and reads one whole answer; the body, or none on a failure.
  std::optional<std::string> call(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !connect_socket()) return std::nullopt;
      if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        if (auto body = read_answer()) return body;
      }
      close_socket();
      ++reconnects_;
    }
    return std::nullopt;
  }
  int reconnects() const { return reconnects_; }

 private:
  bool connect_socket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close_socket();
      return false;
    }
    buffer_.clear();
    return true;
  }
  void close_socket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool fill() {
    char chunk[16384];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  std::optional<std::string> read_answer() {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    std::string head = buffer_.substr(0, head_end);
    std::string lowered = head;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = lowered.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    size_t length = std::stoul(head.substr(at + 17));
    bool closing = lowered.find("\r\nconnection: close") != std::string::npos;
    while (buffer_.size() < head_end + 4 + length) {
      if (!fill()) return std::nullopt;
    }
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    if (closing) {
      close_socket();
      ++reconnects_;
    }
    return body;
  }

  std::string host_;
  uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
  int reconnects_ = 0;
};

void BM_BridgeCallOnAKeptAliveConnection(benchmark::State& state) {
  auto shell = std::make_shared<platform::HeadlessShell>();
  std::thread loop([shell] { shell->run(); });
  shell->wait_until_running(std::chrono::seconds(5));

  auto windows = std::make_shared<platform::HeadlessWindowHost>();
  platform::WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  windows->create_window(main);
  windows->set_command_handler([](platform::Invocation& invocation) {
    if (invocation.command != "core_request") return false;
    invocation.respond(orvix::base::Json{{"sttProvider", "whisper"}});
    return true;
  });

  platform::WebHostOptions options;
  options.shell = shell;
  auto host = platform::WebHost::start(windows, std::move(options));
  if (!host) {
    state.SkipWithError(host.error().c_str());
    shell->exit(0);
    loop.join();
    return;
  }
  const std::string origin = (*host)->origin();
  const std::string url = (*host)->window_url("main");
  const std::string secret = url.substr(url.find("orvix_secret=") + 13);
  const std::string authority = origin.substr(origin.find("//") + 2);
  const std::string address = authority.substr(0, authority.rfind(':'));
  const std::string body =
      R"({"window":"main","command":"core_request","args":{"method":"get_config","params":{}}})";
  const std::string request = fmt::format(
      "POST /__orvix/invoke HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}={}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      authority, origin, (*host)->cookie_name(), secret, body.size(), body);

  KeptAliveClient client(address, (*host)->port());
  for (int i = 0; i < 20; ++i) client.call(request);  // warm both ends

  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto answer = client.call(request);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer || answer->find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("the bridge call failed");
      break;
    }
    state.SetIterationTime(took);
    samples.push_back(took * 1000.0);
  }
  (*host)->stop();
  shell->exit(0);
  loop.join();
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["goal_ms"] = 2.0;
  state.counters["reconnects"] = client.reconnects();
}

BENCHMARK(BM_BridgeCallOnAKeptAliveConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The page's WebSocket as a browser opens it: the handshake, then masked text frames.
class SocketClient {
 public:
  SocketClient(const std::string& host, uint16_t port, const std::string& handshake) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    if (::send(fd_, handshake.data(), handshake.size(), MSG_NOSIGNAL) != ssize_t(handshake.size())) return;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    open_ = buffer_.starts_with("HTTP/1.1 101");
    buffer_.erase(0, end + 4);
  }
  ~SocketClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return open_; }

  // Sends one text message and reads the one text frame that answers it.
  std::optional<std::string> call(const std::string& text) {
    std::string frame(1, static_cast<char>(0x81));
    if (text.size() < 126) {
      frame += static_cast<char>(0x80 | text.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return std::nullopt;
    std::optional<std::string> answer;
    while (!(answer = take_frame())) {
      if (!fill()) return std::nullopt;
    }
    return answer;
  }

 private:
  // The payload of the first whole (unmasked) frame in the buffer, taken off it.
  std::optional<std::string> take_frame() {
    if (buffer_.size() < 2) return std::nullopt;
    uint64_t length = static_cast<uint8_t>(buffer_[1]) & 0x7F;
    size_t at = 2;
    if (length == 126) {
      if (buffer_.size() < 4) return std::nullopt;
      length = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
      at = 4;
    } else if (length == 127) {
      if (buffer_.size() < 10) return std::nullopt;
      length = 0;
      for (size_t i = 2; i < 10; ++i) length = (length << 8) | uint8_t(buffer_[i]);
      at = 10;
    }
    if (buffer_.size() < at + length) return std::nullopt;
    std::string payload = buffer_.substr(at, length);
    buffer_.erase(0, at + length);
    return payload;
  }
  bool fill() {
    char chunk[16384];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool open_ = false;
  std::string buffer_;
};

void BM_BridgeCallOverTheWebSocketAgainstAKeptAliveRequest(benchmark::State& state) {
  auto shell = std::make_shared<platform::HeadlessShell>();
  std::thread loop([shell] { shell->run(); });
  shell->wait_until_running(std::chrono::seconds(5));

  auto windows = std::make_shared<platform::HeadlessWindowHost>();
  platform::WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  windows->create_window(main);
  windows->set_command_handler([](platform::Invocation& invocation) {
    if (invocation.command != "core_request") return false;
    invocation.respond(orvix::base::Json{{"sttProvider", "whisper"}});
    return true;
  });
  platform::WebHostOptions options;
  options.shell = shell;
  auto host = platform::WebHost::start(windows, std::move(options));
  if (!host) {
    state.SkipWithError(host.error().c_str());
    shell->exit(0);
    loop.join();
    return;
  }
  const std::string origin = (*host)->origin();
  const std::string url = (*host)->window_url("main");
  const std::string secret = url.substr(url.find("orvix_secret=") + 13);
  const std::string authority = origin.substr(origin.find("//") + 2);
  const std::string address = authority.substr(0, authority.rfind(':'));
  const std::string cookie = (*host)->cookie_name() + "=" + secret;
  const std::string launch = (*host)->launch_path();
  const std::string args = R"({"method":"get_config","params":{}})";
  const std::string body = R"({"window":"main","command":"core_request","args":)" + args + "}";
  const std::string request = fmt::format(
      "POST {}/__orvix/invoke HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
      launch, authority, origin, cookie, body.size(), body);
  const std::string handshake = fmt::format(
      "GET {}/__orvix/socket?window=main HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nCookie: {}\r\n"
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      launch, authority, origin, cookie);

  KeptAliveClient client(address, (*host)->port());
  SocketClient socket(address, (*host)->port(), handshake);
  if (!socket.open()) {
    state.SkipWithError("the WebSocket did not open");
    (*host)->stop();
    shell->exit(0);
    loop.join();
    return;
  }
  int id = 0;
  auto socket_call = [&] {
    return socket.call(R"({"id":)" + std::to_string(++id) + R"(,"command":"core_request","args":)" + args + "}");
  };
  for (int i = 0; i < 20; ++i) {  // warm both ends
    client.call(request);
    socket_call();
  }

  std::vector<double> over_socket;
  std::vector<double> as_request;
  for (auto _ : state) {
    auto start = Clock::now();
    auto answer = socket_call();
    const double socket_took = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    auto reply = client.call(request);
    const double request_took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer || answer->find("\"ok\":true") == std::string::npos || !reply ||
        reply->find("\"ok\":true") == std::string::npos) {
      state.SkipWithError("a bridge call failed");
      break;
    }
    state.SetIterationTime(socket_took);
    over_socket.push_back(socket_took * 1000.0);
    as_request.push_back(request_took * 1000.0);
  }
  (*host)->stop();
  shell->exit(0);
  loop.join();
  if (over_socket.empty()) return;
  auto median = [](std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double socket_median = median(over_socket);
  const double request_median = median(as_request);
  state.counters["socket_median_ms"] = socket_median;
  state.counters["request_median_ms"] = request_median;
  state.counters["socket_to_request"] = socket_median / request_median;
  state.counters["reconnects"] = client.reconnects();
}

BENCHMARK(BM_BridgeCallOverTheWebSocketAgainstAKeptAliveRequest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

}  // namespace
