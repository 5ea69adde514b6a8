// The window host's bridge call as a browser makes it: one POST /__orvix/invoke after another on one
// kept-alive connection (the client sets TCP_NODELAY, as browsers do), answered by a command
// handler on the shell's main thread, as in the app. Reports the median call against the 2 ms goal
// ("median_ms", "goal_ms"); "reconnects" counts the connections the host closed on the way.
//
// The same call from the page in headless Chromium against the running app, and the main page's
// load time, are measured by bench/web_host_page.mjs (see bench/README.md).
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

}  // namespace
