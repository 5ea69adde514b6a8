#include "platform/headless/web_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "platform/headless/headless_shell.h"
#include "support/test_support.h"
#include "web_socket_frames.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using base::Json;

constexpr std::string_view kPage =
    "<!doctype html><html lang=\"en\"><head><title>t</title></head><body>page</body></html>";
constexpr std::string_view kScript = "console.log('app');";
// What the provider gives for the stored Brotli stream; the host passes it on unread.
constexpr std::string_view kScriptBrotli = "stored brotli stream of app.js";

// Polls until the condition holds or the limit passes; the limit only guards against a hang.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A plain TCP connection to the host that writes exactly what a test gives it.
class RawConnection {
 public:
  // A small `receive_buffer` makes a client that soon stops taking what the host sends.
  RawConnection(const std::string& address, uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Reads what arrives within `wait`; false once the host closed the connection.
  bool read_for(std::chrono::milliseconds wait) {
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(wait.count())) <= 0) return true;
    char chunk[65536];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    received_.append(chunk, static_cast<size_t>(got));
    return true;
  }
  // Waits for the host to close the connection; false when it stays open past the limit.
  bool wait_closed(std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!read_for(100ms)) return true;
    }
    return false;
  }
  // Reads until `count` answers are in; false when they do not come.
  bool wait_for_bodies(size_t count) {
    return eventually([&] {
      read_for(50ms);
      return bodies().size() >= count;
    });
  }
  // The bodies of the answers received so far, in order (Content-Length framed).
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
      size_t head_end = received_.find("\r\n\r\n", at);
      if (head_end == std::string::npos) break;
      std::string head = received_.substr(at, head_end - at);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t length_at = head.find("content-length:");
      if (length_at == std::string::npos) break;
      size_t length = std::stoul(head.substr(length_at + 15));
      if (received_.size() < head_end + 4 + length) break;
      out.push_back(received_.substr(head_end + 4, length));
      at = head_end + 4 + length;
    }
    return out;
  }
  const std::string& received() const { return received_; }

  // The head of the first answer, once it is in.
  std::string head() const { return received_.substr(0, received_.find("\r\n\r\n")); }
  // The payloads of the WebSocket frames after the handshake's head, in order (the host's frames
  // are unmasked).
  std::vector<std::pair<uint8_t, std::string>> frames() const {
    std::vector<std::pair<uint8_t, std::string>> out;
    size_t at = received_.find("\r\n\r\n");
    if (at == std::string::npos) return out;
    at += 4;
    while (at + 2 <= received_.size()) {
      uint8_t opcode = static_cast<uint8_t>(received_[at]) & 0x0F;
      uint64_t length = static_cast<uint8_t>(received_[at + 1]) & 0x7F;
      size_t start = at + 2;
      if (length == 126) {
        if (received_.size() < at + 4) break;
        length = (uint64_t(uint8_t(received_[at + 2])) << 8) | uint8_t(received_[at + 3]);
        start = at + 4;
      } else if (length == 127) {
        if (received_.size() < at + 10) break;
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | uint8_t(received_[at + i]);
        start = at + 10;
      }
      if (received_.size() < start + length) break;
      out.emplace_back(opcode, received_.substr(start, length));
      at = start + length;
    }
    return out;
  }
  bool wait_for_frames(size_t count) {
    return eventually([&] {
      read_for(50ms);
      return frames().size() >= count;
    });
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// One page's event stream, read on a thread of its own.
class StreamReader {
 public:
  StreamReader(std::string address, uint16_t port, std::string cookie, std::string window) {
    thread_ = std::thread([this, address, port, cookie, window] {
      httplib::Client client(address, port);
      client.set_read_timeout(30, 0);
      httplib::Headers headers{{"Cookie", cookie}};
      client.Get(("/__orvix/events?window=" + window).c_str(), headers,
                 [this](const char* data, size_t size) {
                   std::lock_guard<std::mutex> hold(mutex_);
                   text_.append(data, size);
                   changed_.notify_all();
                   return !stop_.load();
                 });
      std::lock_guard<std::mutex> hold(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~StreamReader() {
    stop_ = true;
    thread_.join();
  }

  // The JSON messages received so far.
  std::vector<Json> messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Json> out;
    size_t at = 0;
    while ((at = text_.find("data: ", at)) != std::string::npos) {
      size_t end = text_.find("\n", at);
      if (end == std::string::npos) break;
      out.push_back(Json::parse(text_.substr(at + 6, end - at - 6)));
      at = end;
    }
    return out;
  }
  bool wait_for_messages(size_t count) {
    return eventually([&] { return messages().size() >= count; });
  }
  bool wait_until_ended() {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, 15s, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

WindowDefinition window_definition(std::string label, std::string url = "index.html") {
  WindowDefinition definition;
  definition.label = std::move(label);
  definition.url = std::move(url);
  definition.inner_size = LogicalSize{900, 760};
  return definition;
}

class WebHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = std::make_shared<HeadlessWindowHost>();
    auto main = window_definition("main");
    main.document_start_scripts = {"window.__mainStarted = 1;"};
    ASSERT_TRUE(windows_->create_window(main));
    windows_->set_command_handler([this](Invocation& invocation) {
      ++handled_;
      if (invocation.command == "hold") {
        // Answered later, by the test.
        std::lock_guard<std::mutex> hold(mutex_);
        held_.push_back(invocation.respond);
        return true;
      }
      if (invocation.command != "core_request") return false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        invocations_.push_back(invocation.window_label + " " + invocation.command + " " +
                               base::to_compact_json(invocation.args));
        local_.push_back(invocation.local_content);
        handler_thread_ = std::this_thread::get_id();
      }
      std::string method = invocation.args.value("method", "");
      if (method == "ping") {
        invocation.respond(Json("pong"));
      } else {
        invocation.respond(std::unexpected("Unknown method: " + method));
      }
      return true;
    });
  }

  void start(WebHostOptions options = {}) {
    std::map<std::string, ServedAsset> files{
        {"/index.html", {"text/html", std::string(kPage)}},
        {"/assets/app.js", {"text/javascript", std::string(kScript)}},
    };
    options.assets = [files](std::string_view path, bool brotli_ok) -> std::optional<ServedAsset> {
      if (brotli_ok && path == "/assets/app.js") return ServedAsset{"text/javascript", std::string(kScriptBrotli), true};
      auto found = files.find(std::string(path));
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
    options.secret_file = dir_ / "support" / "web-host.secret";
    options.log = [this](std::string line) {
      std::lock_guard<std::mutex> hold(mutex_);
      log_.push_back(std::move(line));
    };
    options.keepalive_interval = 100ms;
    auto started = WebHost::start(windows_, std::move(options));
    ASSERT_TRUE(started) << started.error();
    host_ = std::move(*started);
    std::string url = host_->window_url("main");
    secret_ = url.substr(url.find("orvix_secret=") + 13);
  }

  httplib::Client client() {
    httplib::Client client(host_->address(), host_->port());
    client.set_read_timeout(15, 0);
    return client;
  }
  std::string authority() const { return host_->address() + ":" + std::to_string(host_->port()); }
  std::string cookie() const { return host_->cookie_name() + "=" + secret_; }
  httplib::Headers with_cookie(httplib::Headers more = {}) const {
    more.emplace("Cookie", cookie());
    return more;
  }
  std::string own_origin() const { return host_->origin(); }

  // A call the page makes: POST with this host's Origin and the cookie.
  Json post(const std::string& path, const Json& body, httplib::Headers more = {}) {
    more.emplace("Origin", own_origin());
    auto response = client().Post(path.c_str(), with_cookie(more), base::to_compact_json(body), "application/json");
    EXPECT_TRUE(response);
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    return Json::parse(response->body);
  }

  // The raw request of one page call.
  std::string raw_call(const std::string& command, const Json& args) {
    std::string body = base::to_compact_json(Json{{"window", "main"}, {"command", command}, {"args", args}});
    return "POST /__orvix/invoke HTTP/1.1\r\nHost: " + authority() + "\r\nOrigin: " + own_origin() +
           "\r\nCookie: " + cookie() + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The handshake of the page's WebSocket, with the host's Origin unless `origin` says otherwise.
  std::string socket_handshake(const std::string& window = "main", std::optional<std::string> origin = {}) {
    std::string text = "GET /__orvix/socket?window=" + window + " HTTP/1.1\r\nHost: " + authority() +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: " + cookie() + "\r\n";
    std::string named = origin.value_or(own_origin());
    if (!named.empty()) text += "Origin: " + named + "\r\n";
    return text + "\r\n";
  }
  static std::string socket_call(int id, const std::string& command, const Json& args) {
    return testing::client_frame(0x81, base::to_compact_json(Json{{"id", id}, {"command", command}, {"args", args}}));
  }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }
  size_t held_count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return held_.size();
  }
  void answer_held(size_t index, Json value) {
    std::function<void(std::expected<Json, std::string>)> respond;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      respond = held_.at(index);
    }
    respond(std::move(value));
  }

  ::orvix::testing::TempDir dir_;
  std::shared_ptr<HeadlessWindowHost> windows_;
  std::unique_ptr<WebHost> host_;
  std::string secret_;
  std::atomic<int> handled_{0};
  std::mutex mutex_;
  std::vector<std::string> invocations_;
  std::vector<bool> local_;
  std::vector<std::function<void(std::expected<Json, std::string>)>> held_;
  std::thread::id handler_thread_;
  std::vector<std::string> log_;
};

TEST_F(WebHostTest, ListensOnALoopbackAddressOfItsOwnAndWritesTheAddressToAPrivateFile) {
  start();
  EXPECT_EQ(secret_.size(), 64u);
  EXPECT_EQ(secret_.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Cookies are kept per host: not 127.0.0.1, where any other local server may listen.
  EXPECT_TRUE(is_loopback_address(host_->address()));
  EXPECT_NE(host_->address(), "127.0.0.1");
  EXPECT_FALSE(host_->address().starts_with("127.0."));
  EXPECT_EQ(host_->origin(), "http://" + authority());

  auto file = dir_ / "support" / "web-host.secret";
  EXPECT_EQ(::orvix::testing::read_text(file), host_->window_url("main") + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  // Pages live under a path of the launch's own.
  const std::string launch = host_->launch_path();
  EXPECT_EQ(launch.size(), 33u);
  EXPECT_EQ(launch.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(host_->window_url("main", "#/settings"),
            host_->origin() + launch + "/w/main/?orvix_secret=" + secret_ + "#/settings");
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(secret_), std::string::npos) << line;

  // Nothing answers on 127.0.0.1 at this port.
  RawConnection elsewhere("127.0.0.1", host_->port());
  EXPECT_FALSE(elsewhere.connected());
}

TEST_F(WebHostTest, TwoLaunchesGetDifferentSecretsAddressesAndPorts) {
  start();
  auto second = WebHost::start(windows_, WebHostOptions{});
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->origin(), host_->origin());
  EXPECT_NE((*second)->launch_path(), host_->launch_path());
  EXPECT_NE((*second)->window_url("main"), host_->window_url("main"));
}

struct Refusal {
  std::string name;
  std::string method;  // GET, POST or OPTIONS
  std::string path;
  bool cookie;
  httplib::Headers headers;
  std::string reason;
};

TEST_F(WebHostTest, RefusesAMissingSecretAForeignHostAndAForeignOriginWith403) {
  start();
  const std::string port = std::to_string(host_->port());
  const std::string other_port = std::to_string(host_->port() == 65535 ? 1 : host_->port() + 1);
  const std::string with_secret = "/w/main/?orvix_secret=" + secret_;
  const std::string wrong(64, 'a');
  const Json ping{{"window", "main"}, {"command", "core_request"},
                  {"args", {{"method", "ping"}, {"params", Json::object()}}}};

  std::vector<Refusal> cases = {
      {"no secret", "GET", "/w/main/", false, {}, "missing secret"},
      {"no secret for a file", "GET", "/assets/app.js", false, {}, "missing secret"},
      {"wrong secret in the query", "GET", "/w/main/?orvix_secret=" + wrong, false, {}, "wrong secret"},
      {"wrong secret in the cookie", "GET", "/w/main/", false, {{"Cookie", host_->cookie_name() + "=" + wrong}},
       "wrong secret"},
      {"secret under another port's cookie", "GET", "/w/main/", false,
       {{"Cookie", "orvix_secret_" + other_port + "=" + secret_}}, "missing secret"},
      {"foreign Host", "GET", with_secret, false, {{"Host", "evil.example:" + port}}, "wrong Host header"},
      {"foreign Host on the same address", "GET", with_secret, false, {{"Host", "evil.example"}},
       "wrong Host header"},
      {"127.0.0.1 as Host", "GET", with_secret, false, {{"Host", "127.0.0.1:" + port}}, "wrong Host header"},
      {"localhost as Host", "GET", with_secret, false, {{"Host", "localhost:" + port}}, "wrong Host header"},
      {"another port in Host", "GET", with_secret, false, {{"Host", host_->address() + ":" + other_port}},
       "wrong Host header"},
      {"Host without port", "GET", with_secret, false, {{"Host", host_->address()}}, "wrong Host header"},
      {"foreign Origin", "GET", "/w/main/", true, {{"Origin", "http://evil.example"}}, "foreign Origin"},
      {"127.0.0.1 as Origin", "GET", "/assets/app.js", true, {{"Origin", "http://127.0.0.1:" + port}},
       "foreign Origin"},
      {"opaque Origin", "GET", "/w/main/", true, {{"Origin", "null"}}, "foreign Origin"},
      {"https Origin", "GET", "/w/main/", true, {{"Origin", "https://" + authority()}}, "foreign Origin"},
      {"invoke from a foreign Origin", "POST", "/__orvix/invoke", true, {{"Origin", "http://evil.example"}},
       "foreign Origin"},
      {"invoke without Origin", "POST", "/__orvix/invoke", true, {}, "missing Origin"},
      {"invoke without secret", "POST", "/__orvix/invoke", false, {{"Origin", own_origin()}}, "missing secret"},
      {"preflight from a foreign Origin", "OPTIONS", "/__orvix/invoke", true,
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, "foreign Origin"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t logged = log_lines().size();
    httplib::Headers headers = c.cookie ? with_cookie(c.headers) : c.headers;
    auto http = client();
    httplib::Result response =
        c.method == "GET"    ? http.Get(c.path.c_str(), headers)
        : c.method == "POST" ? http.Post(c.path.c_str(), headers, base::to_compact_json(ping), "application/json")
                             : http.Options(c.path.c_str(), headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(response->has_header("Set-Cookie"));
    EXPECT_EQ(response->body.find("page"), std::string::npos);
    EXPECT_EQ(response->body.find("pong"), std::string::npos);

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_NE(lines.back().find("web host: refused " + c.method), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(": " + c.reason), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().find(secret_), std::string::npos) << lines.back();
  }
  // Nothing of the app ran for any of them.
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(WebHostTest, APageAskedForWithoutTheSecretSaysHowToOpenTheApp) {
  start();
  struct Case {
    std::string name;
    std::string path;
    httplib::Headers headers;
    bool page;
  };
  std::vector<Case> cases = {
      {"a navigation", "/w/main/", {{"Sec-Fetch-Dest", "document"}, {"Accept", "text/html"}}, true},
      {"a bookmark in an older browser", "/w/main/#/history", {{"Accept", "text/html,*/*"}}, true},
      {"a wrong secret", "/w/main/?orvix_secret=" + std::string(64, 'b'), {{"Sec-Fetch-Dest", "document"}}, true},
      {"a script", "/assets/app.js", {{"Sec-Fetch-Dest", "script"}, {"Accept", "*/*"}}, false},
      {"the event stream", "/__orvix/events?window=main", {{"Accept", "text/html"}}, false},
      {"a plain client", "/w/main/", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    if (c.page) {
      EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(response->body.find("Open Orvix from the app"), std::string::npos);
      EXPECT_NE(response->body.find("start Orvix again"), std::string::npos);
      EXPECT_NE(response->body.find((dir_ / "support" / "web-host.secret").string()), std::string::npos);
      EXPECT_EQ(response->body.find("__ORVIX_SHELL__"), std::string::npos);
    } else {
      EXPECT_EQ(response->body, "Forbidden\n");
    }
  }
  // A foreign Host is refused plainly, page or not.
  auto foreign = client().Get("/w/main/", {{"Host", "evil.example"}, {"Sec-Fetch-Dest", "document"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->body, "Forbidden\n");
}

TEST_F(WebHostTest, ARefusedPathIsLoggedEscapedAndCut) {
  start();
  const std::string target = "/w/main/\x1b[31m\xff" + std::string(5000, 'a');
  const size_t logged = log_lines().size();
  RawConnection connection(host_->address(), host_->port());
  ASSERT_TRUE(connection.send("GET " + target + " HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return log_lines().size() > logged; }));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), logged + 1);
  const std::string& line = lines.back();
  EXPECT_TRUE(line.starts_with("web host: refused GET /w/main/\\u{1b}[31m\\x{ff}aaa")) << line;
  EXPECT_NE(line.find("…(" + std::to_string(target.size()) + " bytes) from 127.0.0.1: missing secret"), std::string::npos)
      << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_LT(line.size(), 400u);
}

TEST_F(WebHostTest, ServesThePageWithTheBridgeFirstInHeadAndSetsThePrivateCookie) {
  start();
  const std::string launch = host_->launch_path();
  auto response = client().Get((launch + "/w/main/?orvix_secret=" + secret_).c_str());
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The browser sends the cookie back under the launch path alone: never to a page that another
  // server on this address (at another port) serves, wherever that page points.
  EXPECT_EQ(response->get_header_value("Set-Cookie"),
            host_->cookie_name() + "=" + secret_ + "; Path=" + launch + "; HttpOnly; SameSite=Strict");
  EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(response->get_header_value("Referrer-Policy"), "same-origin");
  EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));

  const std::string& page = response->body;
  const std::string head = "<!doctype html><html lang=\"en\"><head><script>";
  ASSERT_EQ(page.substr(0, head.size()), head);
  size_t bridge = page.find("__ORVIX_SHELL__");
  size_t window_script = page.find("window.__mainStarted = 1;");
  size_t title = page.find("<title>t</title>");
  ASSERT_NE(bridge, std::string::npos);
  ASSERT_NE(window_script, std::string::npos);
  ASSERT_NE(title, std::string::npos);
  EXPECT_LT(bridge, window_script);
  EXPECT_LT(window_script, title);
  EXPECT_NE(page.find("var label = \"main\";"), std::string::npos);
  // Its endpoints and its icon are under the launch path too.
  EXPECT_NE(page.find("var base = \"" + launch + "/\";"), std::string::npos);
  const std::string icon = "<link rel=\"icon\" href=\"" + launch + "/favicon.ico\">";
  EXPECT_EQ(page.find("</script>"), page.find("</script>" + icon + "<title>"));  // one element, closed once

  // The page's own later requests carry only the cookie.
  auto file = client().Get((launch + "/w/main/assets/app.js").c_str(), with_cookie());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, kScript);
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(file->has_header("Set-Cookie"));
}

TEST_F(WebHostTest, FilesOtherThanPagesMayBeCachedAndComeBrotliEncodedToClientsThatAcceptIt) {
  start();
  struct Case {
    std::string accept_encoding;
    bool brotli;
  };
  for (const Case& c : std::vector<Case>{{"gzip, deflate, br, zstd", true}, {"br;q=0.5", true}, {"gzip", false},
                                         {"br;q=0", false}, {"", false}}) {
    SCOPED_TRACE(c.accept_encoding);
    httplib::Headers headers = with_cookie();
    if (!c.accept_encoding.empty()) headers.emplace("Accept-Encoding", c.accept_encoding);
    auto http = client();
    http.set_decompress(false);
    auto file = http.Get("/assets/app.js", headers);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->get_header_value("Content-Encoding"), c.brotli ? "br" : "");
    EXPECT_EQ(file->body, c.brotli ? kScriptBrotli : kScript);
    EXPECT_EQ(file->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(file->get_header_value("Vary"), "Accept-Encoding");

    auto page = http.Get("/w/main/", headers);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  }
}

TEST_F(WebHostTest, TheIconIsServedAtFaviconIco) {
  WebHostOptions options;
  options.favicon = ServedAsset{"image/x-icon", std::string("\0\0\1\0icon", 8), false};
  start(std::move(options));
  auto icon = client().Get("/favicon.ico", with_cookie());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/x-icon");
  EXPECT_EQ(icon->body, std::string("\0\0\1\0icon", 8));
}

TEST_F(WebHostTest, WithoutAnIconFaviconIcoIsNotFound) {
  start();
  auto icon = client().Get("/favicon.ico", with_cookie());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
}

TEST_F(WebHostTest, MapsPathsToWindowsPagesAndFiles) {
  auto hud = window_definition("hud");
  hud.document_start_scripts = {"document.documentElement.dataset.window = 'hud';"};
  ASSERT_TRUE(windows_->create_window(hud));
  start();

  auto hud_page = client().Get("/w/hud/", with_cookie());
  ASSERT_TRUE(hud_page);
  EXPECT_EQ(hud_page->status, 200);
  EXPECT_NE(hud_page->body.find("var label = \"hud\";"), std::string::npos);
  EXPECT_NE(hud_page->body.find("dataset.window = 'hud'"), std::string::npos);
  EXPECT_EQ(hud_page->body.find("__mainStarted"), std::string::npos);

  // A page outside a window folder belongs to the default window.
  auto root_page = client().Get("/index.html", with_cookie());
  ASSERT_TRUE(root_page);
  EXPECT_EQ(root_page->status, 200);
  EXPECT_NE(root_page->body.find("var label = \"main\";"), std::string::npos);

  auto in_folder = client().Get("/w/main/assets/app.js", with_cookie());
  ASSERT_TRUE(in_folder);
  EXPECT_EQ(in_folder->body, kScript);

  auto folder = client().Get("/w/main?x=1", with_cookie());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 308);
  EXPECT_EQ(folder->get_header_value("Location"), "/w/main/?x=1");

  for (std::string path : {"/w/nope/", "/w/../", "/assets/missing.js", "/__orvix/other", "/__orvix/window"}) {
    auto missing = client().Get(path.c_str(), with_cookie());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << path;
  }
  auto put = client().Put("/w/main/", with_cookie({{"Origin", own_origin()}}), "x", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
}

TEST_F(WebHostTest, InvokeReachesTheCommandHandlerAndCarriesItsAnswerBack) {
  start();
  struct Case {
    Json body;
    Json answer;
  };
  std::vector<Case> cases = {
      {{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", "ping"}, {"params", Json::object()}}}},
       {{"ok", true}, {"value", "pong"}}},
      {{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", "nope"}, {"params", Json::object()}}}},
       {{"ok", false}, {"error", "Unknown method: nope"}}},
      {{{"window", "main"}, {"command", "other_command"}, {"args", Json::object()}},
       {{"ok", false}, {"error", "Command other_command not found"}}},
      {{{"window", "ghost"}, {"command", "core_request"}, {"args", Json::object()}},
       {{"ok", false}, {"error", "window ghost not found"}}},
      {{{"command", "core_request"}}, {{"ok", false}, {"error", "The call needs a window and a command."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(post("/__orvix/invoke", c.body), c.answer);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  EXPECT_EQ(invocations_, (std::vector<std::string>{R"(main core_request {"method":"ping","params":{}})",
                                                    R"(main core_request {"method":"nope","params":{}})"}));

  auto broken = client().Post("/__orvix/invoke", with_cookie({{"Origin", own_origin()}}), "{not json",
                              "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_EQ(Json::parse(broken->body)["ok"], false);
}

TEST_F(WebHostTest, OnlyTheAppsOwnPagesCallAsLocalContent) {
  ASSERT_TRUE(windows_->create_window(window_definition("remote", "https://example.com/page")));
  start();
  auto call = [&](const std::string& window, httplib::Headers headers) {
    Json body{{"window", window}, {"command", "core_request"}, {"args", {{"method", "ping"}}}};
    return post("/__orvix/invoke", body, std::move(headers));
  };
  call("main", {});
  call("main", {{"Referer", own_origin() + "/w/main/#/settings"}});
  call("main", {{"Referer", "http://elsewhere.example/page"}});
  call("main", {{"Referer", own_origin() + ".evil.example/"}});
  call("remote", {{"Referer", own_origin() + "/w/remote/"}});
  std::lock_guard<std::mutex> hold(mutex_);
  EXPECT_EQ(local_, (std::vector<bool>{true, true, false, false, false}));
}

TEST_F(WebHostTest, PageCallsRunOnTheShellsMainThreadWhenGivenAShell) {
  auto shell = std::make_shared<HeadlessShell>();
  std::thread loop([&] { shell->run(); });
  ASSERT_TRUE(shell->wait_until_running(5s));
  std::thread::id loop_thread = loop.get_id();

  WebHostOptions options;
  options.shell = shell;
  start(std::move(options));
  Json ping{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", "ping"}, {"params", Json::object()}}}};
  EXPECT_EQ(post("/__orvix/invoke", ping), (Json{{"ok", true}, {"value", "pong"}}));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    EXPECT_EQ(handler_thread_, loop_thread);
  }

  // Once the loop has ended, a call is answered at once that it was not taken.
  shell->exit(0);
  loop.join();
  EXPECT_EQ(post("/__orvix/invoke", ping), (Json{{"ok", false}, {"error", "The app did not take the call in time."}}));
}

TEST_F(WebHostTest, ACallTheMainThreadDoesNotTakeInTimeIsAnsweredSo) {
  auto shell = std::make_shared<HeadlessShell>();  // its loop never runs
  WebHostOptions options;
  options.shell = shell;
  options.main_thread_timeout = 200ms;
  start(std::move(options));
  Json ping{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", "ping"}}}};
  EXPECT_EQ(post("/__orvix/invoke", ping), (Json{{"ok", false}, {"error", "The app did not take the call in time."}}));
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(WebHostTest, ACallThatGetsNoAnswerIsAnsweredAfterTheTimeLimitAndTheConnectionGoesOn) {
  WebHostOptions options;
  options.call_timeout = 300ms;
  start(std::move(options));
  RawConnection connection(host_->address(), host_->port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send(raw_call("hold", Json::object())));
  ASSERT_TRUE(connection.wait_for_bodies(1));
  EXPECT_EQ(Json::parse(connection.bodies()[0]),
            (Json{{"ok", false}, {"error", "The app did not answer the call in time."}}));

  // The late answer is dropped; the same connection takes the next call.
  answer_held(0, Json("late"));
  ASSERT_TRUE(connection.send(raw_call("core_request", {{"method", "ping"}})));
  ASSERT_TRUE(connection.wait_for_bodies(2));
  EXPECT_EQ(Json::parse(connection.bodies()[1]), (Json{{"ok", true}, {"value", "pong"}}));
}

TEST_F(WebHostTest, PipelinedCallsOnOneConnectionAreAllAnsweredInOrder) {
  start();
  RawConnection connection(host_->address(), host_->port());
  ASSERT_TRUE(connection.connected());
  // The first waits for its answer; the four behind it must wait their turn, not overtake it.
  std::string requests = raw_call("hold", Json::object());
  for (int i = 1; i <= 4; ++i) requests += raw_call("core_request", {{"method", "call_" + std::to_string(i)}});
  ASSERT_TRUE(connection.send(requests));
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  connection.read_for(100ms);
  EXPECT_TRUE(connection.bodies().empty());
  answer_held(0, Json("first"));
  ASSERT_TRUE(connection.wait_for_bodies(5));
  auto bodies = connection.bodies();
  EXPECT_EQ(Json::parse(bodies[0]), (Json{{"ok", true}, {"value", "first"}}));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(Json::parse(bodies[i]), (Json{{"ok", false}, {"error", "Unknown method: call_" + std::to_string(i)}}));
  }
}

TEST_F(WebHostTest, AHeadThatDripsInIsCutAtTheTimeLimitWhileOthersAreServed) {
  WebHostOptions options;
  options.head_timeout = 500ms;
  start(std::move(options));
  RawConnection drip(host_->address(), host_->port());
  ASSERT_TRUE(drip.connected());
  ASSERT_TRUE(drip.send("GET /w/main/ HTTP/1.1\r\nHost: " + authority() + "\r\n"));
  std::atomic<bool> dripping{true};
  std::thread dripper([&] {
    for (int i = 0; dripping && i < 300; ++i) {
      if (!drip.send("X-Drip-" + std::to_string(i) + ": 1\r\n")) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  auto page = client().Get("/w/main/", with_cookie());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(drip.wait_closed());
  dripping = false;
  dripper.join();
}

TEST_F(WebHostTest, AnIdleConnectionIsClosedAfterTheHeadTimeLimitAndAKeptAliveOneServesManyRequests) {
  WebHostOptions options;
  options.head_timeout = 400ms;
  start(std::move(options));
  RawConnection idle(host_->address(), host_->port());
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(idle.wait_closed());

  // Far more than five requests on one connection.
  RawConnection kept(host_->address(), host_->port());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(kept.send(raw_call("core_request", {{"method", "ping"}})));
    ASSERT_TRUE(kept.wait_for_bodies(size_t(i + 1)));
  }
}

TEST_F(WebHostTest, TooManyHeaderFieldsOrTooLargeAHeadAreRefusedBeforeTheCredentials) {
  start();
  {
    // Few enough bytes to fit, too many fields.
    RawConnection many(host_->address(), host_->port());
    std::string head = "GET /w/main/ HTTP/1.1\r\nHost: " + authority() + "\r\n";
    for (int i = 0; i < 150; ++i) head += "A" + std::to_string(i) + ": b\r\n";
    ASSERT_TRUE(many.send(head + "\r\n"));
    EXPECT_TRUE(many.wait_closed());
    EXPECT_NE(many.received().find(" 431 "), std::string::npos) << many.received();
  }
  {
    // A flood of header lines: the host stops reading at its memory limit and closes.
    RawConnection flood(host_->address(), host_->port());
    ASSERT_TRUE(flood.send("GET /w/main/ HTTP/1.1\r\nHost: " + authority() + "\r\n"));
    std::string lines;
    for (int i = 0; i < 10000; ++i) lines += "X-Flood-" + std::to_string(i) + ": " + std::string(20, 'x') + "\r\n";
    flood.send(lines);  // may fail part-way once the host has closed
    EXPECT_TRUE(flood.wait_closed());
    EXPECT_EQ(flood.received().find(" 200 "), std::string::npos);
  }
  auto lines = log_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("web host: refused GET /w/main/ from 127.0.0.1: too many header fields") != std::string::npos;
  }));
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(WebHostTest, IdleConnectionsPastTheLimitMakeRoomForNewOnes) {
  WebHostOptions options;
  options.max_connections = 64;
  options.evict_above = 32;
  start(std::move(options));
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawConnection>(host_->address(), host_->port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(eventually([&] { return host_->connection_count() <= 33; }));
  auto page = client().Get("/w/main/", with_cookie());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The oldest went first.
  EXPECT_TRUE(idle.front()->wait_closed());
}

TEST_F(WebHostTest, CallsOverThePagesWebSocketAreAnsweredByIdInTheOrderTheirAnswersCome) {
  start();
  RawConnection socket(host_->address(), host_->port());
  ASSERT_TRUE(socket.send(socket_handshake()));
  ASSERT_TRUE(eventually([&] {
    socket.read_for(50ms);
    return socket.received().find("\r\n\r\n") != std::string::npos;
  }));
  EXPECT_NE(socket.head().find("HTTP/1.1 101"), std::string::npos) << socket.head();
  EXPECT_NE(socket.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);

  // Three at once: the first waits for its answer, the other two are answered first.
  ASSERT_TRUE(socket.send(socket_call(1, "hold", Json::object()) + socket_call(2, "core_request", {{"method", "ping"}}) +
                          socket_call(3, "nothing", Json::object())));
  ASSERT_TRUE(socket.wait_for_frames(2));
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  answer_held(0, Json("held"));
  ASSERT_TRUE(socket.wait_for_frames(3));
  auto frames = socket.frames();
  std::vector<Json> answers;
  for (const auto& [opcode, payload] : frames) {
    EXPECT_EQ(opcode, 0x1);
    answers.push_back(Json::parse(payload));
  }
  EXPECT_EQ(answers, (std::vector<Json>{{{"id", 2}, {"ok", true}, {"value", "pong"}},
                                        {{"id", 3}, {"ok", false}, {"error", "Command nothing not found"}},
                                        {{"id", 1}, {"ok", true}, {"value", "held"}}}));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    EXPECT_EQ(invocations_, (std::vector<std::string>{R"(main core_request {"method":"ping"})"}));
    EXPECT_EQ(local_, (std::vector<bool>{true}));
  }

  // A ping is answered, a close is echoed and ends the socket; a broken message is refused.
  ASSERT_TRUE(socket.send(testing::client_frame(0x89, "are you there") + testing::client_frame(0x81, "{not json")));
  ASSERT_TRUE(socket.wait_for_frames(5));
  frames = socket.frames();
  EXPECT_EQ(frames[3], (std::pair<uint8_t, std::string>{0xA, "are you there"}));
  EXPECT_EQ(Json::parse(frames[4].second), (Json{{"id", nullptr}, {"ok", false}, {"error", "The call needs a command."}}));
  ASSERT_TRUE(socket.send(testing::client_frame(0x88, std::string("\x03\xe8", 2))));
  EXPECT_TRUE(socket.wait_closed());
  EXPECT_EQ(socket.frames().back(), (std::pair<uint8_t, std::string>{0x8, std::string("\x03\xe8", 2)}));
}

TEST_F(WebHostTest, AWebSocketNeedsTheSecretAndThisHostsOrigin) {
  start();
  struct Case {
    std::string name;
    std::optional<std::string> origin;
    bool cookie;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{"no Origin", std::string(), true, "missing Origin"},
                                         {"a foreign Origin", std::string("http://evil.example"), true, "foreign Origin"},
                                         {"no secret", std::nullopt, false, "missing secret"}}) {
    SCOPED_TRACE(c.name);
    RawConnection socket(host_->address(), host_->port());
    std::string handshake = socket_handshake("main", c.origin);
    if (!c.cookie) handshake.replace(handshake.find("Cookie: "), std::string("Cookie: " + cookie() + "\r\n").size(), "");
    ASSERT_TRUE(socket.send(handshake));
    EXPECT_TRUE(socket.wait_closed());
    EXPECT_NE(socket.head().find(" 403 "), std::string::npos) << socket.head();
    EXPECT_NE(log_lines().back().find("refused GET /__orvix/socket from 127.0.0.1: " + c.reason), std::string::npos)
        << log_lines().back();
  }
  RawConnection plain(host_->address(), host_->port());
  ASSERT_TRUE(plain.send("GET /__orvix/socket?window=main HTTP/1.1\r\nHost: " + authority() + "\r\nOrigin: " +
                         own_origin() + "\r\nCookie: " + cookie() + "\r\n\r\n"));
  EXPECT_TRUE(plain.wait_closed());
  EXPECT_NE(plain.head().find(" 400 "), std::string::npos) << plain.head();
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(WebHostTest, AnOpenWebSocketIsNotCutAsAnIdleConnectionAndStoppingClosesIt) {
  WebHostOptions options;
  options.head_timeout = 200ms;
  start(std::move(options));
  RawConnection socket(host_->address(), host_->port());
  ASSERT_TRUE(socket.send(socket_handshake()));
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(socket.send(socket_call(7, "core_request", {{"method", "ping"}})));
  ASSERT_TRUE(socket.wait_for_frames(1));
  EXPECT_EQ(Json::parse(socket.frames()[0].second), (Json{{"id", 7}, {"ok", true}, {"value", "pong"}}));
  host_->stop();
  EXPECT_TRUE(socket.wait_closed());
  EXPECT_EQ(socket.frames().back().first, 0x8);
}

TEST_F(WebHostTest, StoppingAnswersTheCallsStillWaiting) {
  start();
  RawConnection connection(host_->address(), host_->port());
  ASSERT_TRUE(connection.send(raw_call("hold", Json::object())));
  ASSERT_TRUE(eventually([&] { return held_count() == 1; }));
  host_->stop();
  EXPECT_TRUE(connection.wait_closed());
  // Answered before the connection went, or the connection went: never left hanging.
  for (const auto& body : connection.bodies()) {
    EXPECT_EQ(Json::parse(body), (Json{{"ok", false}, {"error", "The app is shutting down."}}));
  }
  answer_held(0, Json("late"));  // harmless after the stop
}

TEST_F(WebHostTest, EmittedEventsReachEveryOpenPageOfTheirWindow) {
  ASSERT_TRUE(windows_->create_window(window_definition("hud")));
  start();
  StreamReader first(host_->address(), host_->port(), cookie(), "main");
  StreamReader second(host_->address(), host_->port(), cookie(), "main");
  StreamReader hud(host_->address(), host_->port(), cookie(), "hud");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 3; }));

  Json state{{"type", "state"}, {"state", "listening"}};
  ASSERT_TRUE(windows_->emit_all("orvix-core-event", state));
  ASSERT_TRUE(windows_->headless_window("main")->web_view().emit("only-main", Json{{"n", 1}}));
  ASSERT_TRUE(windows_->headless_window("main")->web_view().eval("document.title = 'x';"));

  Json event{{"kind", "event"}, {"event", "orvix-core-event"}, {"payload", state}};
  Json only_main{{"kind", "event"}, {"event", "only-main"}, {"payload", {{"n", 1}}}};
  Json eval{{"kind", "eval"}, {"script", "document.title = 'x';"}};
  for (StreamReader* page : {&first, &second}) {
    ASSERT_TRUE(page->wait_for_messages(3));
    EXPECT_EQ(page->messages(), (std::vector<Json>{event, only_main, eval}));
  }
  ASSERT_TRUE(hud.wait_for_messages(1));
  EXPECT_EQ(hud.messages(), (std::vector<Json>{event}));
  EXPECT_NE(first.text().find("retry: "), std::string::npos);
  // An idle stream hears a keepalive comment.
  EXPECT_TRUE(eventually([&] { return hud.text().find(": keepalive") != std::string::npos; }));
}

TEST_F(WebHostTest, AWindowCreatedAfterStartIsServedToo) {
  start();
  ASSERT_TRUE(windows_->create_window(window_definition("hud")));
  StreamReader hud(host_->address(), host_->port(), cookie(), "hud");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  ASSERT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
  ASSERT_TRUE(hud.wait_for_messages(1));
  EXPECT_EQ(hud.messages()[0]["payload"], (Json{{"type", "final"}}));
}

TEST_F(WebHostTest, APageThatStopsReadingNeverHoldsUpEmitsAndIsDropped) {
  WebHostOptions options;
  options.event_queue_capacity = 4;
  start(std::move(options));
  // A page that asks for its event stream and then never reads.
  RawConnection stalled(host_->address(), host_->port(), 4096);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send("GET /__orvix/events?window=main HTTP/1.1\r\nHost: " + authority() + "\r\nCookie: " +
                           cookie() + "\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));

  const Json big{{"type", "partial"}, {"text", std::string(16 * 1024, 'x')}};
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(windows_->emit_all("orvix-core-event", big));
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 0; }, 30s));

  // A page that reads is still served afterwards.
  StreamReader page(host_->address(), host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  ASSERT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
  ASSERT_TRUE(page.wait_for_messages(1));
  EXPECT_EQ(page.messages().back()["payload"], (Json{{"type", "final"}}));
}

TEST_F(WebHostTest, StoppingEndsOpenEventStreams) {
  start();
  StreamReader page(host_->address(), host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  host_->stop();
  EXPECT_TRUE(page.wait_until_ended());
  EXPECT_EQ(host_->event_stream_count(), 0u);
  // Emitting after the host stopped is harmless.
  EXPECT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
}

TEST_F(WebHostTest, APageLoadRunsThePageLoadHookWhoseScriptReachesThePage) {
  const std::string marker = "document.documentElement.dataset.runtime = \"desktop\";";
  std::vector<PageLoadEvent> seen;
  windows_->set_page_load_handler([&](WebView& view, PageLoadEvent event) {
    seen.push_back(event);
    if (event == PageLoadEvent::finished) (void)view.eval(marker);
  });
  start();
  StreamReader page(host_->address(), host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));

  EXPECT_EQ(post("/__orvix/page-load", Json{{"window", "main"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(seen, (std::vector<PageLoadEvent>{PageLoadEvent::started, PageLoadEvent::finished}));
  EXPECT_EQ(windows_->headless_window("main")->headless_web_view().page_loads(), 1);
  ASSERT_TRUE(page.wait_for_messages(1));
  EXPECT_EQ(page.messages()[0], (Json{{"kind", "eval"}, {"script", marker}}));
}

TEST_F(WebHostTest, ALaunchPathRoutesAsThePathBelowItAndStaysOutOfTheLog) {
  start();
  const std::string launch = host_->launch_path();
  auto page = client().Get((launch + "/w/main/").c_str(), with_cookie());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto folder = client().Get((launch + "/w/main?x=1").c_str(), with_cookie());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 308);
  EXPECT_EQ(folder->get_header_value("Location"), launch + "/w/main/?x=1");
  EXPECT_EQ(post(launch + "/__orvix/invoke",
                 Json{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", "ping"}}}}),
            (Json{{"ok", true}, {"value", "pong"}}));
  // Another launch's path is no path of this one.
  auto other = client().Get(("/" + std::string(32, '0') + "/w/main/").c_str(), with_cookie());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  auto refused = client().Get((launch + "/w/main/").c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  ASSERT_FALSE(log_lines().empty());
  EXPECT_EQ(log_lines().back(), "web host: refused GET /w/main/ from 127.0.0.1: missing secret");
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(launch.substr(1)), std::string::npos) << line;
}

// A secret sent in the path instead of the query is not written to the log with the refused
// route, in whichever case its letters came, nor when it stood around the launch path, nor one
// sent as the method.
TEST_F(WebHostTest, ASecretSentInThePathStaysOutOfTheLog) {
  start();
  const std::string launch = host_->launch_path();
  std::string upper = secret_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/w/main/" + secret_, "/w/main/[secret]"},
      {"/" + secret_ + "/w/main/", "/[secret]/w/main/"},
      {launch + "/assets/" + secret_ + ".js", "/assets/[secret].js"},
      {"/w/" + upper, "/w/[secret]"},
      {"/w/" + secret_.substr(0, 20) + launch + secret_.substr(20), "/w/[secret]"},
  };
  for (const auto& [target, shown] : cases) {
    SCOPED_TRACE(target);
    const size_t logged = log_lines().size();
    auto refused = client().Get(target.c_str());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back(), "web host: refused GET " + shown + " from 127.0.0.1: missing secret");
    EXPECT_EQ(lines.back().find(secret_.substr(0, 16)), std::string::npos);
    EXPECT_EQ(lines.back().find(upper.substr(0, 16)), std::string::npos);
  }
  // Nor when it was sent as the method, in either case.
  for (const std::string& method : {secret_, upper, "X" + secret_}) {
    SCOPED_TRACE(method);
    const size_t logged = log_lines().size();
    RawConnection connection(host_->address(), host_->port());
    ASSERT_TRUE(connection.send(method + " /w/main/ HTTP/1.1\r\nHost: " + authority() + "\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return log_lines().size() > logged; }));
    const std::string shown = method.starts_with('X') ? "X[secret]" : "[secret]";
    EXPECT_EQ(log_lines().back(), "web host: refused " + shown + " /w/main/ from 127.0.0.1: missing Origin");
  }
}

TEST_F(WebHostTest, AMalformedHeadIsRefusedWith400EvenWithTheSecret) {
  start();
  const std::string page = host_->launch_path() + "/w/main/";
  const std::string host = "Host: " + authority() + "\r\n";
  const std::string secret = "Cookie: " + cookie() + "\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string reason;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"an absolute URL", "GET " + own_origin() + page + " HTTP/1.1\r\n" + host + secret,
       "malformed request target"},
      {"an asterisk", "OPTIONS * HTTP/1.1\r\n" + host + secret, "malformed request target"},
      {"a NUL after the method", "GET\0 "s + page + " HTTP/1.1\r\n" + host + secret, "NUL byte in the request head"},
      {"a NUL inside the method", "G\0ET "s + page + " HTTP/1.1\r\n" + host + secret, "NUL byte in the request head"},
      {"a NUL inside Host", "GET " + page + " HTTP/1.1\r\nHost: " + authority() + "\0.evil"s + "\r\n" + secret,
       "NUL byte in the request head"},
      {"a NUL inside another field", "GET " + page + " HTTP/1.1\r\n" + host + secret + "X-Note: a\0b\r\n"s,
       "NUL byte in the request head"},
      {"a NUL inside the query", "GET " + page + "?x=1\0y HTTP/1.1\r\n"s + host + secret,
       "NUL byte in the request head"},
      {"a NUL inside the target", "GET " + page + "\0.js HTTP/1.1\r\n"s + host + secret,
       "NUL byte in the request head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(host_->address(), host_->port());
    ASSERT_TRUE(connection.send(c.head + "\r\n"));
    EXPECT_TRUE(connection.wait_closed());
    // The server's own parser refuses some of these itself; none is ever served.
    EXPECT_TRUE(connection.received().starts_with("HTTP/1.1 400 ")) << connection.received();
    if (connection.received().find("Bad Request\n") != std::string::npos) {
      ASSERT_FALSE(log_lines().empty());
      EXPECT_NE(log_lines().back().find(": " + c.reason), std::string::npos) << log_lines().back();
    }
  }
  EXPECT_EQ(handled_.load(), 0);
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(host_->launch_path()), std::string::npos) << line;

  // What a lenient reading of a well-formed head allows still passes.
  const std::vector<std::pair<std::string, std::string>> fine = {
      {"two spaces after the method", "GET  " + page + " HTTP/1.1\r\n" + host + secret},
      {"bare line feeds", "GET " + page + " HTTP/1.1\n" + "Host: " + authority() + "\nCookie: " + cookie() + "\n"},
      {"blanks around a value", "GET " + page + "?a=1&b HTTP/1.1\r\n" + host + secret + "X-Note:  a b  \r\n"},
  };
  for (const auto& [name, head] : fine) {
    SCOPED_TRACE(name);
    RawConnection connection(host_->address(), host_->port());
    ASSERT_TRUE(connection.send(head + (head.ends_with("\n") && !head.ends_with("\r\n") ? "\n" : "\r\n")));
    ASSERT_TRUE(connection.wait_for_bodies(1));
    EXPECT_TRUE(connection.received().starts_with("HTTP/1.1 200 ")) << connection.received();
  }
  // Two calls in one go: the second's head lies in the buffer behind the first's body.
  RawConnection pipelined(host_->address(), host_->port());
  ASSERT_TRUE(pipelined.send(raw_call("core_request", {{"method", "ping"}}) + raw_call("core_request", {{"method", "ping"}})));
  ASSERT_TRUE(pipelined.wait_for_bodies(2));
  EXPECT_EQ(Json::parse(pipelined.bodies()[1]), (Json{{"ok", true}, {"value", "pong"}}));
}

// Reads the socket's frames until the host closes it; the close frame's code, or 0 when the
// socket stayed open.
int close_code_of(RawConnection& socket) {
  if (!socket.wait_closed()) return 0;
  auto frames = socket.frames();
  if (frames.empty() || frames.back().first != 0x8 || frames.back().second.size() < 2) return -1;
  return (static_cast<uint8_t>(frames.back().second[0]) << 8) | static_cast<uint8_t>(frames.back().second[1]);
}

// The head of a masked frame that announces `length` bytes, without them.
std::string frame_head(uint8_t first_byte, uint64_t length) {
  std::string out(1, static_cast<char>(first_byte));
  out += static_cast<char>(0x80 | 127);
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  return out + "\x11\x22\x33\x44";
}

TEST_F(WebHostTest, AWebSocketFrameOrMessageOverTheCapClosesTheSocket) {
  start();
  const size_t cap = WebHostOptions{}.max_socket_message;
  auto open_socket = [&] {
    auto socket = std::make_unique<RawConnection>(host_->address(), host_->port());
    EXPECT_TRUE(socket->send(socket_handshake()));
    EXPECT_TRUE(eventually([&] {
      socket->read_for(50ms);
      return socket->received().find("\r\n\r\n") != std::string::npos;
    }));
    return socket;
  };
  {
    // A frame that announces more than the cap is refused from its head: none of it is kept.
    auto socket = open_socket();
    ASSERT_TRUE(socket->send(frame_head(0x81, 16 * 1024 * 1024) + std::string(64 * 1024, 'x')));
    EXPECT_EQ(close_code_of(*socket), 1009);
  }
  {
    // Two frames within the cap that make a message over it.
    auto socket = open_socket();
    const std::string half(cap / 2 + 1, 'x');
    ASSERT_TRUE(socket->send(testing::client_frame(0x01, half) + testing::client_frame(0x80, half)));
    EXPECT_EQ(close_code_of(*socket), 1009);
  }
  {
    // A call of the cap's size is answered.
    auto socket = open_socket();
    std::string call = base::to_compact_json(Json{{"id", 1}, {"command", "core_request"}, {"args", {{"method", "ping"}}}});
    call.insert(call.size() - 1, ",\"pad\":\"" + std::string(cap - call.size() - 9, 'p') + "\"");
    ASSERT_EQ(call.size(), cap);
    ASSERT_TRUE(socket->send(testing::client_frame(0x81, call)));
    ASSERT_TRUE(socket->wait_for_frames(1));
    EXPECT_EQ(Json::parse(socket->frames()[0].second), (Json{{"id", 1}, {"ok", true}, {"value", "pong"}}));
  }
}

TEST_F(WebHostTest, AWebSocketMessageThatDoesNotComeWholeInTimeClosesTheSocket) {
  WebHostOptions options;
  options.head_timeout = 300ms;
  start(std::move(options));
  RawConnection socket(host_->address(), host_->port());
  ASSERT_TRUE(socket.send(socket_handshake()));
  // Half a frame, then nothing.
  const std::string call = socket_call(1, "core_request", {{"method", "ping"}});
  ASSERT_TRUE(socket.send(call.substr(0, call.size() / 2)));
  EXPECT_EQ(close_code_of(socket), 1008);
}

TEST_F(WebHostTest, WhenEverySocketSlotIsTakenTheOneLongestWithoutAWholeMessageMakesRoom) {
  WebHostOptions options;
  options.max_event_streams = 2;
  start(std::move(options));
  auto open_socket = [&] {
    auto socket = std::make_unique<RawConnection>(host_->address(), host_->port());
    EXPECT_TRUE(socket->send(socket_handshake()));
    EXPECT_TRUE(eventually([&] {
      socket->read_for(50ms);
      return socket->received().find("\r\n\r\n") != std::string::npos;
    }));
    return socket;
  };
  // A page that calls, and a client that only ever sends part of a frame.
  auto page = open_socket();
  ASSERT_TRUE(page->send(socket_call(1, "core_request", {{"method", "ping"}})));
  ASSERT_TRUE(page->wait_for_frames(1));
  auto partial = open_socket();
  ASSERT_TRUE(partial->send(frame_head(0x81, 1000) + "abc"));
  // Every slot is taken; a new page still gets its socket, and the partial one goes.
  auto newcomer = open_socket();
  EXPECT_NE(newcomer->head().find("HTTP/1.1 101"), std::string::npos) << newcomer->head();
  EXPECT_EQ(close_code_of(*partial), 1013);
  ASSERT_TRUE(newcomer->send(socket_call(2, "core_request", {{"method", "ping"}})));
  ASSERT_TRUE(newcomer->wait_for_frames(1));
  ASSERT_TRUE(page->send(socket_call(3, "core_request", {{"method", "ping"}})));
  ASSERT_TRUE(page->wait_for_frames(2));
  EXPECT_EQ(Json::parse(page->frames()[1].second), (Json{{"id", 3}, {"ok", true}, {"value", "pong"}}));
}

// The process's resident memory, in bytes.
size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(WebHostTest, SocketsSendingPartialFramesHoldNoMemoryAfterTheyClose) {
  WebHostOptions options;
  options.max_event_streams = 32;
  start(std::move(options));
  const size_t before = resident_bytes();
  std::vector<std::unique_ptr<RawConnection>> sockets;
  for (int i = 0; i < 32; ++i) {
    auto socket = std::make_unique<RawConnection>(host_->address(), host_->port());
    ASSERT_TRUE(socket->send(socket_handshake()));
    // Announces 16 MB and sends 4 of them.
    socket->send(frame_head(0x81, 16 * 1024 * 1024) + std::string(4 * 1024 * 1024, 'x'));
    sockets.push_back(std::move(socket));
  }
  // Time for the host to read what it would keep.
  std::this_thread::sleep_for(500ms);
  sockets.clear();
  // Once every socket is gone, their buffers are the system's again.
  ASSERT_TRUE(eventually([&] { return resident_bytes() < before + 48 * 1024 * 1024; }, 20s))
      << (resident_bytes() - before) / (1024 * 1024) << " MB more than before";
}

TEST(WebHostPageTest, InjectsTheScriptFirstInHead) {
  struct Case {
    std::string html;
    std::string script;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"<html><head><title>a</title></head></html>", "x()",
       "<html><head><script>x()</script><title>a</title></head></html>"},
      {"<!DOCTYPE html><HTML><HEAD data-a=\"1\">t</HEAD></HTML>", "x()",
       "<!DOCTYPE html><HTML><HEAD data-a=\"1\"><script>x()</script>t</HEAD></HTML>"},
      {"<html><header>h</header><head>t</head>", "x()",
       "<html><header>h</header><head><script>x()</script>t</head>"},
      {"<html lang=en><body>b</body></html>", "x()", "<html lang=en><script>x()</script><body>b</body></html>"},
      {"just text", "x()", "<script>x()</script>just text"},
      {"<head></head>", "s = '</script><!-- </SCRIPT>'",
       "<head><script>s = '<\\/script><\\!-- <\\/SCRIPT>'</script></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_head_script(c.html, c.script), c.expected);
  EXPECT_EQ(inject_head_script("<head><title>a</title>", "x()", "<link rel=\"icon\" href=\"/i\">"),
            "<head><script>x()</script><link rel=\"icon\" href=\"/i\"><title>a</title>");
}

TEST(WebHostPageTest, TheBridgeNamesItsWindowAsAJsonString) {
  std::string bridge = page_bridge_script("ma\"in", "/0f/", 4096);
  EXPECT_NE(bridge.find("var label = \"ma\\\"in\";"), std::string::npos);
  EXPECT_NE(bridge.find("var base = \"/0f/\";"), std::string::npos);
  EXPECT_NE(bridge.find("var socketLimit = 4096;"), std::string::npos);
  EXPECT_NE(bridge.find("window.__ORVIX_SHELL__"), std::string::npos);
  EXPECT_NE(bridge.find("plugin:event|listen"), std::string::npos);
  EXPECT_EQ(bridge.find('@'), std::string::npos);
}

TEST(WebHostPeerTest, OnlyLoopbackAddressesArePeers) {
  for (std::string address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(address)) << address;
  }
  for (std::string address : {"10.0.0.1", "192.168.1.2", "0.0.0.0", "128.0.0.1", "::", "::ffff:10.0.0.1", "fe80::1",
                              "", "localhost", "127.0.0.1 "}) {
    EXPECT_FALSE(is_loopback_address(address)) << address;
  }
}

TEST(WebHostEncodingTest, BrotliIsAcceptedUnlessRefused) {
  for (std::string value : {"br", "gzip, deflate, br, zstd", "BR", " br ;q=1", "br;q=0.001", "gzip,br;q=0.5"}) {
    EXPECT_TRUE(accepts_brotli(value)) << value;
  }
  for (std::string value : {"", "gzip, deflate", "br;q=0", "br;q=0.000", "brotli", "xbr", "identity"}) {
    EXPECT_FALSE(accepts_brotli(value)) << value;
  }
}

}  // namespace
}  // namespace orvix::platform
