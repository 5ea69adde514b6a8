// The HUD file server over loopback, spoken to byte for byte through a raw socket: the statuses
// and bodies, the content types, the log lines, and the limits that keep one client from holding
// the HUD (idle connections, foreign Host names, links out of the folder).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/native_hud_static_server.h"
#include "core/controller/controller.h"
#include "platform/headless/headless_platform.h"
#include "support/test_support.h"

namespace orvix::app::native_hud_static_server {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using orvix::testing::read_text;
using orvix::testing::write_text;

struct Reply {
  std::string status;  // "200 OK"
  std::vector<std::string> head;  // every header line after the status line, in order
  std::string body;
  bool empty = true;  // the server closed without a byte
};

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // A server that never answers fails the test instead of hanging it.
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

std::string read_all(int fd) {
  std::string bytes;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

Reply parse(const std::string& bytes) {
  Reply reply;
  reply.empty = bytes.empty();
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  std::istringstream head(bytes.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.starts_with("HTTP/1.1 ")) reply.status = line.substr(9);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reply.head.push_back(line);
  }
  reply.body = bytes.substr(end + 4);
  return reply;
}

class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "hud-dist";
    fs::create_directories(root_ / "assets" / "folder");
    write_text(root_ / "index.html", "<!doctype html><title>HUD</title>");
    write_text(root_ / "assets" / "app.js", "console.log(1);");
    write_text(root_ / "assets" / "my%20file.js", "spaced");
    write_text(root_ / "a..b.js", "dots");
    write_text(root_ / "logo.PNG", "png?");
    write_text(root_ / "style.css", "body{}");
    write_text(home_.path() / "secret.txt", "outside");
    auto server = HudFileServer::start(root_);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", server_->port()); }

  // Sends the bytes, closes the sending side when asked, and reads the whole answer.
  Reply send(const std::string& bytes, bool close_write = false) {
    const int fd = connect_to(server_->port());
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_write) ::shutdown(fd, SHUT_WR);
    Reply reply = parse(read_all(fd));
    ::close(fd);
    return reply;
  }

  Reply get(const std::string& target) {
    return send(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: test\r\n\r\n", target, host()));
  }

  std::vector<std::string> log_lines() {
    const fs::path log = home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log";
    std::vector<std::string> lines;
    if (!fs::exists(log)) return lines;
    std::istringstream text(read_text(log));
    for (std::string line; std::getline(text, line);) {
      const size_t end = line.find("] ");
      if (end != std::string::npos) lines.push_back(line.substr(end + 2));
    }
    return lines;
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  fs::path root_;
  std::unique_ptr<HudFileServer> server_;
};

TEST_F(StaticServerTest, ServesFilesWithTheirTypeAndTheFixedHead) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>HUD</title>"},
      {"/index.html?x=1#top", "text/html; charset=utf-8", "<!doctype html><title>HUD</title>"},
      {"/assets/app.js", "text/javascript; charset=utf-8", "console.log(1);"},
      {"//assets/app.js", "text/javascript; charset=utf-8", "console.log(1);"},
      {"/a..b.js", "text/javascript; charset=utf-8", "dots"},
      {"/assets/my%20file.js", "text/javascript; charset=utf-8", "spaced"},
      {"/logo.PNG", "application/octet-stream", "png?"},
      {"/style.css", "text/css; charset=utf-8", "body{}"},
  };
  for (const Case& c : cases) {
    const Reply reply = get(c.target);
    EXPECT_EQ(reply.status, "200 OK") << c.target;
    EXPECT_EQ(reply.head, (std::vector<std::string>{"Content-Type: " + c.type,
                                                    fmt::format("Content-Length: {}", c.body.size()),
                                                    "Cache-Control: no-store", "Connection: close"}))
        << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(StaticServerTest, RefusesWhatItDoesNotServe) {
  struct Case {
    std::string request_line;
    std::string status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"HEAD / HTTP/1.1", "405 Method Not Allowed", "Method Not Allowed"},
      {"get / HTTP/1.1", "405 Method Not Allowed", "Method Not Allowed"},
      {"POST /index.html HTTP/1.1", "405 Method Not Allowed", "Method Not Allowed"},
      {"GET /// HTTP/1.1", "400 Bad Request", "Bad Request"},
      {"GET /assets/../secret HTTP/1.1", "400 Bad Request", "Bad Request"},
      {"GET /.. HTTP/1.1", "400 Bad Request", "Bad Request"},
      {"GET /nothing.js HTTP/1.1", "404 Not Found", "Not Found"},
      {"GET /assets/folder HTTP/1.1", "500 Internal Server Error", "Internal Server Error"},
  };
  for (const Case& c : cases) {
    const Reply reply = send(fmt::format("{}\r\nHost: {}\r\n\r\n", c.request_line, host()));
    EXPECT_EQ(reply.status, c.status) << c.request_line;
    EXPECT_EQ(reply.body, c.body) << c.request_line;
    EXPECT_EQ(reply.head.at(0), "Content-Type: text/plain; charset=utf-8") << c.request_line;
    EXPECT_EQ(reply.head.at(1), fmt::format("Content-Length: {}", c.body.size())) << c.request_line;
  }
}

TEST_F(StaticServerTest, AGetWithoutTargetServesTheIndexAndHeadersMayEndWithTheStream) {
  Reply reply = send(fmt::format("GET\r\nHost: {}\r\n\r\n", host()));
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body, "<!doctype html><title>HUD</title>");
  // No blank line: the end of the stream ends the headers.
  reply = send(fmt::format("GET /assets/app.js HTTP/1.1\r\nHost: {}\r\n", host()), true);
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body, "console.log(1);");
}

TEST_F(StaticServerTest, AnEarlyCloseGetsNothingAndTheNextClientIsServed) {
  const int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // Bytes that are not UTF-8 in the request line: closed without an answer too.
  EXPECT_TRUE(send("GET /\xff\xfe HTTP/1.1\r\n\r\n", true).empty);
  EXPECT_EQ(get("/").status, "200 OK");
}

TEST_F(StaticServerTest, AnIdleConnectionDoesNotHoldTheNextOne) {
  const int idle = connect_to(server_->port());
  ASSERT_GE(idle, 0);
  (void)::send(idle, "GET / HT", 8, MSG_NOSIGNAL);  // and then nothing
  const Reply reply = get("/assets/app.js");
  EXPECT_EQ(reply.status, "200 OK");
  // The idle one was given up on without an answer.
  EXPECT_EQ(read_all(idle), "");
  ::close(idle);
}

TEST_F(StaticServerTest, ManyIdleConnectionsDoNotHoldUpTheHudPage) {
  // More than the server holds at once: the oldest make room, the rest wait side by side.
  std::vector<int> idle;
  for (size_t i = 0; i < kMaxConnections + 4; ++i) {
    const int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    (void)::send(fd, "GET / HT", 8, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  // Answered now, not after each idle one's time limit in turn.
  const Reply reply = get("/assets/app.js");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body, "console.log(1);");
  for (int fd : idle) {
    EXPECT_EQ(read_all(fd), "");
    ::close(fd);
  }
}

TEST_F(StaticServerTest, OversizedRequestLinesAndHeadersAreCutOff) {
  EXPECT_TRUE(send("GET /" + std::string(kMaxRequestLineBytes + 10, 'a') + " HTTP/1.1\r\n\r\n").empty);
  std::string many = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host());
  for (size_t i = 0; i <= kMaxHeaderLines; ++i) many += fmt::format("X-{}: y\r\n", i);
  EXPECT_TRUE(send(many + "\r\n").empty);
  EXPECT_EQ(get("/").status, "200 OK");
}

TEST_F(StaticServerTest, OnlyItsOwnHostIsAnswered) {
  for (const std::string& header :
       {std::string("Host: evil.example\r\n"), fmt::format("Host: localhost:{}\r\n", server_->port()),
        std::string("Host: 127.0.0.1\r\n"), std::string(""),
        fmt::format("Host: {}\r\nHost: evil.example\r\n", host())}) {
    const Reply reply = send("GET / HTTP/1.1\r\n" + header + "\r\n");
    EXPECT_EQ(reply.status, "403 Forbidden") << header;
    EXPECT_EQ(reply.body, "Forbidden") << header;
  }
}

TEST_F(StaticServerTest, ALinkOutOfTheFolderIsNotFollowed) {
  fs::create_symlink(home_.path() / "secret.txt", root_ / "leak.js");
  fs::create_directory_symlink(home_.path(), root_ / "up");
  EXPECT_EQ(get("/leak.js").status, "404 Not Found");
  EXPECT_EQ(get("/up/secret.txt").status, "404 Not Found");
  // A link that stays inside is an ordinary file.
  fs::create_symlink(root_ / "a..b.js", root_ / "inside.js");
  EXPECT_EQ(get("/inside.js").body, "dots");
}

TEST_F(StaticServerTest, LogsEveryFileAskedForAndTheMissingOnes) {
  (void)get("/assets/app.js");
  (void)get("/nothing.js");
  (void)send("HEAD / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  fs::create_symlink(home_.path() / "secret.txt", root_ / "leak.js");
  (void)get("/leak.js");
  (void)send("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"native-hud-static: request assets/app.js",
                                                   "native-hud-static: request nothing.js",
                                                   "native-hud-static: missing nothing.js",
                                                   "native-hud-static: request leak.js",
                                                   "native-hud-static: refused leak.js (outside the HUD folder)",
                                                   "native-hud-static: refused host evil.example"}));
}

TEST(StaticServerContentType, FollowsTheLastExtensionExactly) {
  EXPECT_EQ(content_type("a/b/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("x.json"), "application/json; charset=utf-8");
  EXPECT_EQ(content_type("icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type("icon.png"), "image/png");
  EXPECT_EQ(content_type("icon.PNG"), "application/octet-stream");
  EXPECT_EQ(content_type(".js"), "application/octet-stream");
  EXPECT_EQ(content_type("README"), "application/octet-stream");
  EXPECT_EQ(content_type("x.js.map"), "application/octet-stream");
  EXPECT_EQ(content_type("bad\xff.js"), "application/octet-stream");
}

TEST(StaticServerUrl, ComesFromTheResourceFolderAndIsFixedOnceStarted) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  auto backends = platform::make_headless_backends();
  platform::Platform app = backends.platform();
  const fs::path resources = home.path() / "Resources";
  app.shell->manage(
      std::make_shared<core::controller::ResourceDirectory>(core::controller::ResourceDirectory{resources}));
  EXPECT_EQ(resource_hud_dir(app).error(), "hud-dist resource dir missing");
  EXPECT_EQ(bundled_hud_url(app), std::nullopt);  // tried again next time

  fs::create_directories(resources / "resources" / "hud-dist");
  write_text(resources / "resources" / "hud-dist" / "index.html", "hud");
  const auto url = bundled_hud_url(app);
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->starts_with("http://127.0.0.1:")) << *url;
  EXPECT_TRUE(url->ends_with("/index.html")) << *url;
  EXPECT_EQ(bundled_hud_url(app), url);
  const uint16_t port = static_cast<uint16_t>(std::stoi(url->substr(17, url->size() - 17 - 11)));
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string request = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(parse(read_all(fd)).body, "hud");
  ::close(fd);
}

}  // namespace
}  // namespace orvix::app::native_hud_static_server
