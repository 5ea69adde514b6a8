#include "platform/headless/web_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "platform/headless/headless_shell.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using base::Json;

constexpr std::string_view kPage =
    "<!doctype html><html lang=\"en\"><head><title>t</title></head><body>page</body></html>";
constexpr std::string_view kScript = "console.log('app');";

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

// One page's event stream, read on a thread of its own.
class StreamReader {
 public:
  StreamReader(uint16_t port, std::string cookie, std::string window) {
    thread_ = std::thread([this, port, cookie, window] {
      httplib::Client client("127.0.0.1", port);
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

WindowDefinition window_definition(std::string label) {
  WindowDefinition definition;
  definition.label = std::move(label);
  definition.url = "index.html";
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
      if (invocation.command != "core_request") return false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        invocations_.push_back(invocation.window_label + " " + invocation.command + " " +
                               base::to_compact_json(invocation.args));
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
    options.assets = [files](std::string_view path) -> std::optional<ServedAsset> {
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
    httplib::Client client("127.0.0.1", host_->port());
    client.set_read_timeout(15, 0);
    return client;
  }
  std::string cookie() const { return host_->cookie_name() + "=" + secret_; }
  httplib::Headers with_cookie(httplib::Headers more = {}) const {
    more.emplace("Cookie", cookie());
    return more;
  }
  std::string own_origin() const { return host_->origin(); }

  // A call the page makes: POST with this host's Origin and the cookie.
  Json post(const std::string& path, const Json& body) {
    auto response = client().Post(path.c_str(), with_cookie({{"Origin", own_origin()}}),
                                  base::to_compact_json(body), "application/json");
    EXPECT_TRUE(response);
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    return Json::parse(response->body);
  }

  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }

  testing::TempDir dir_;
  std::shared_ptr<HeadlessWindowHost> windows_;
  std::unique_ptr<WebHost> host_;
  std::string secret_;
  std::atomic<int> handled_{0};
  std::mutex mutex_;
  std::vector<std::string> invocations_;
  std::thread::id handler_thread_;
  std::vector<std::string> log_;
};

TEST_F(WebHostTest, WritesTheSecretToAPrivateFileAndPutsItInTheWindowUrl) {
  start();
  EXPECT_EQ(secret_.size(), 64u);
  EXPECT_EQ(secret_.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto file = dir_ / "support" / "web-host.secret";
  EXPECT_EQ(testing::read_text(file), secret_ + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  EXPECT_EQ(host_->window_url("main", "#/settings"),
            host_->origin() + "/w/main/?orvix_secret=" + secret_ + "#/settings");
  EXPECT_EQ(host_->origin(), "http://127.0.0.1:" + std::to_string(host_->port()));
  for (const auto& line : log_lines()) EXPECT_EQ(line.find(secret_), std::string::npos) << line;
}

TEST_F(WebHostTest, TwoLaunchesGetDifferentSecretsAndPorts) {
  start();
  WebHostOptions other;
  auto second = WebHost::start(windows_, std::move(other));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port(), host_->port());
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
      {"wrong secret in the query", "GET", "/w/main/?orvix_secret=" + wrong, false, {},
       "wrong secret"},
      {"wrong secret in the cookie", "GET", "/w/main/", false,
       {{"Cookie", host_->cookie_name() + "=" + wrong}}, "wrong secret"},
      {"secret under another port's cookie", "GET", "/w/main/", false,
       {{"Cookie", "orvix_secret_" + other_port + "=" + secret_}}, "missing secret"},
      {"foreign Host", "GET", with_secret, false, {{"Host", "evil.example:" + port}},
       "wrong Host header"},
      {"foreign Host on the same address", "GET", with_secret, false,
       {{"Host", "evil.example"}}, "wrong Host header"},
      {"another port in Host", "GET", with_secret, false, {{"Host", "127.0.0.1:" + other_port}},
       "wrong Host header"},
      {"Host without port", "GET", with_secret, false, {{"Host", "127.0.0.1"}},
       "wrong Host header"},
      {"foreign Origin", "GET", "/w/main/", true, {{"Origin", "http://evil.example"}},
       "foreign Origin"},
      {"another loopback port as Origin", "GET", "/assets/app.js", true,
       {{"Origin", "http://127.0.0.1:" + other_port}}, "foreign Origin"},
      {"opaque Origin", "GET", "/w/main/", true, {{"Origin", "null"}}, "foreign Origin"},
      {"https Origin", "GET", "/w/main/", true, {{"Origin", "https://127.0.0.1:" + port}},
       "foreign Origin"},
      {"invoke from a foreign Origin", "POST", "/__orvix/invoke", true,
       {{"Origin", "http://evil.example"}}, "foreign Origin"},
      {"invoke without Origin", "POST", "/__orvix/invoke", true, {}, "missing Origin"},
      {"invoke without secret", "POST", "/__orvix/invoke", false, {{"Origin", own_origin()}},
       "missing secret"},
      {"preflight from a foreign Origin", "OPTIONS", "/__orvix/invoke", true,
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
       "foreign Origin"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t logged = log_lines().size();
    httplib::Headers headers = c.cookie ? with_cookie(c.headers) : c.headers;
    auto http = client();
    httplib::Result response =
        c.method == "GET"    ? http.Get(c.path.c_str(), headers)
        : c.method == "POST" ? http.Post(c.path.c_str(), headers, base::to_compact_json(ping),
                                         "application/json")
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

TEST_F(WebHostTest, ServesThePageWithTheBridgeFirstInHeadAndSetsThePrivateCookie) {
  start();
  auto response = client().Get(("/w/main/?orvix_secret=" + secret_).c_str());
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 200);
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response->get_header_value("Set-Cookie"),
            host_->cookie_name() + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store");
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
  EXPECT_EQ(page.find("</script>"), page.find("</script><title>"));  // one element, closed once

  // The page's own later requests carry only the cookie.
  auto file = client().Get("/assets/app.js", with_cookie());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, kScript);
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(file->has_header("Set-Cookie"));

  // localhost names this host too.
  auto by_name = client().Get(
      "/assets/app.js", with_cookie({{"Host", "localhost:" + std::to_string(host_->port())},
                                     {"Origin", "http://localhost:" + std::to_string(host_->port())}}));
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->status, 200);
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

  for (std::string path : {"/w/nope/", "/w/../", "/assets/missing.js", "/__orvix/other"}) {
    auto missing = client().Get(path.c_str(), with_cookie());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << path;
  }
}

TEST_F(WebHostTest, InvokeReachesTheCommandHandlerAndCarriesItsAnswerBack) {
  start();
  struct Case {
    Json body;
    Json answer;
  };
  std::vector<Case> cases = {
      {{{"window", "main"}, {"command", "core_request"},
        {"args", {{"method", "ping"}, {"params", Json::object()}}}},
       {{"ok", true}, {"value", "pong"}}},
      {{{"window", "main"}, {"command", "core_request"},
        {"args", {{"method", "nope"}, {"params", Json::object()}}}},
       {{"ok", false}, {"error", "Unknown method: nope"}}},
      {{{"window", "main"}, {"command", "other_command"}, {"args", Json::object()}},
       {{"ok", false}, {"error", "command other_command not found"}}},
      {{{"window", "ghost"}, {"command", "core_request"}, {"args", Json::object()}},
       {{"ok", false}, {"error", "window ghost not found"}}},
      {{{"command", "core_request"}}, {{"ok", false}, {"error", "The call needs a window and a command."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(post("/__orvix/invoke", c.body), c.answer);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  EXPECT_EQ(invocations_, (std::vector<std::string>{
                              R"(main core_request {"method":"ping","params":{}})",
                              R"(main core_request {"method":"nope","params":{}})"}));

  auto broken = client().Post("/__orvix/invoke", with_cookie({{"Origin", own_origin()}}),
                              "{not json", "application/json");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_EQ(Json::parse(broken->body)["ok"], false);
}

TEST_F(WebHostTest, PageCallsRunOnTheShellsMainThreadWhenGivenAShell) {
  auto shell = std::make_shared<HeadlessShell>();
  std::thread loop([&] { shell->run(); });
  ASSERT_TRUE(shell->wait_until_running(5s));
  std::thread::id loop_thread = loop.get_id();

  WebHostOptions options;
  options.shell = shell;
  start(std::move(options));
  Json ping{{"window", "main"}, {"command", "core_request"},
            {"args", {{"method", "ping"}, {"params", Json::object()}}}};
  EXPECT_EQ(post("/__orvix/invoke", ping), (Json{{"ok", true}, {"value", "pong"}}));
  {
    std::lock_guard<std::mutex> hold(mutex_);
    EXPECT_EQ(handler_thread_, loop_thread);
  }

  // Once the loop has ended, a call is answered at once that it was not taken.
  shell->exit(0);
  loop.join();
  EXPECT_EQ(post("/__orvix/invoke", ping),
            (Json{{"ok", false}, {"error", "The app did not take the call in time."}}));
}

TEST_F(WebHostTest, EmittedEventsReachEveryOpenPageOfTheirWindow) {
  ASSERT_TRUE(windows_->create_window(window_definition("hud")));
  start();
  StreamReader first(host_->port(), cookie(), "main");
  StreamReader second(host_->port(), cookie(), "main");
  StreamReader hud(host_->port(), cookie(), "hud");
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
}

TEST_F(WebHostTest, AWindowCreatedAfterStartIsServedToo) {
  start();
  ASSERT_TRUE(windows_->create_window(window_definition("hud")));
  StreamReader hud(host_->port(), cookie(), "hud");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  ASSERT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
  ASSERT_TRUE(hud.wait_for_messages(1));
  EXPECT_EQ(hud.messages()[0]["payload"], (Json{{"type", "final"}}));
}

// Sends one request line of raw bytes (no client library to encode them) and returns the
// status code of the answer, 0 when none came.
int raw_get(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
      char head[64] = {};
      const ssize_t n = ::recv(fd, head, sizeof head - 1, MSG_WAITALL);
      if (n > 12 && std::string_view(head).starts_with("HTTP/1.1 ")) status = std::atoi(head + 9);
    }
  }
  ::close(fd);
  return status;
}

TEST_F(WebHostTest, ARefusedPathIsLoggedEscapedAndCut) {
  start();
  const std::string target = "/w/main/\x1b[31m\xff" + std::string(5000, 'a');
  const size_t logged = log_lines().size();
  EXPECT_EQ(raw_get(host_->port(), target), 403);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), logged + 1);
  const std::string& line = lines.back();
  EXPECT_TRUE(line.starts_with("web host: refused GET /w/main/\\u{1b}[31m\\x{ff}aaa")) << line;
  EXPECT_NE(line.find("…(" + std::to_string(target.size()) + " bytes) from 127.0.0.1: missing secret"), std::string::npos)
      << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_LT(line.size(), 400u);
}

// A client that asks for the event stream and then never reads.
class StalledPage {
 public:
  StalledPage(uint16_t port, const std::string& cookie) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::string request = "GET /__orvix/events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nCookie: " + cookie + "\r\n\r\n";
    if (connected_) connected_ = ::send(fd_, request.data(), request.size(), 0) == ssize_t(request.size());
  }
  ~StalledPage() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(WebHostTest, APageThatStopsReadingNeverHoldsUpEmitsAndIsDropped) {
  WebHostOptions options;
  options.event_queue_capacity = 4;
  start(std::move(options));
  StalledPage stalled(host_->port(), cookie());
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));

  const Json big{{"type", "partial"}, {"text", std::string(16 * 1024, 'x')}};
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(windows_->emit_all("orvix-core-event", big));
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 0; }, 30s));

  // A page that reads is still served afterwards.
  StreamReader page(host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  ASSERT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
  ASSERT_TRUE(page.wait_for_messages(1));
  EXPECT_EQ(page.messages().back()["payload"], (Json{{"type", "final"}}));
}

TEST_F(WebHostTest, StoppingEndsOpenEventStreams) {
  start();
  StreamReader page(host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));
  host_->stop();
  EXPECT_TRUE(page.wait_until_ended());
  EXPECT_EQ(host_->event_stream_count(), 0u);
  // Emitting after the host stopped is harmless.
  EXPECT_TRUE(windows_->emit_all("orvix-core-event", Json{{"type", "final"}}));
}

TEST_F(WebHostTest, WindowCallsFromThePageActOnTheWindow) {
  start();
  auto window = windows_->headless_window("main");
  auto call = [&](std::string op, Json args = Json::object()) {
    return post("/__orvix/window", Json{{"window", "main"}, {"op", op}, {"args", args}});
  };
  const Json done{{"ok", true}, {"value", nullptr}};

  EXPECT_EQ(call("set_size", {{"width", 640}, {"height", 480}}), done);
  EXPECT_EQ(window->logical_size(), (LogicalSize{640, 480}));
  EXPECT_EQ(call("inner_size"), (Json{{"ok", true}, {"value", {{"width", 640}, {"height", 480}}}}));
  EXPECT_EQ(call("outer_size"), (Json{{"ok", true}, {"value", {{"width", 640}, {"height", 480}}}}));
  EXPECT_EQ(call("set_position", {{"x", 10}, {"y", 20}}), done);
  EXPECT_EQ(call("outer_position"), (Json{{"ok", true}, {"value", {{"x", 10}, {"y", 20}}}}));
  EXPECT_EQ(call("hide"), done);
  EXPECT_EQ(call("is_visible"), (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(call("show"), done);
  EXPECT_EQ(call("set_focus"), done);
  EXPECT_TRUE(window->visible());
  EXPECT_TRUE(window->focused());
  EXPECT_EQ(call("scale_factor"), (Json{{"ok", true}, {"value", 1.0}}));
  EXPECT_EQ(call("start_dragging"), done);
  EXPECT_EQ(call("set_cursor_icon", {{"icon", "grab"}}), done);

  EXPECT_EQ(call("set_size", {{"width", -1}, {"height", 10}}),
            (Json{{"ok", false}, {"error", "set_size needs a positive width and height"}}));
  EXPECT_EQ(call("fly"), (Json{{"ok", false}, {"error", "unknown window operation fly"}}));
  window->set_failure("window is gone");
  EXPECT_EQ(call("hide"), (Json{{"ok", false}, {"error", "window is gone"}}));
  EXPECT_EQ(post("/__orvix/window", Json{{"window", "ghost"}, {"op", "show"}}),
            (Json{{"ok", false}, {"error", "window ghost not found"}}));

  EXPECT_EQ(window->calls(),
            (std::vector<std::string>{"set_size 640x480", "set_position 10,20", "hide", "show",
                                      "set_focus", "hide"}));
}

TEST_F(WebHostTest, APageLoadRunsThePageLoadHookWhoseScriptReachesThePage) {
  const std::string marker = "document.documentElement.dataset.runtime = \"desktop\";";
  std::vector<PageLoadEvent> seen;
  windows_->set_page_load_handler([&](WebView& view, PageLoadEvent event) {
    seen.push_back(event);
    if (event == PageLoadEvent::finished) (void)view.eval(marker);
  });
  start();
  StreamReader page(host_->port(), cookie(), "main");
  ASSERT_TRUE(eventually([&] { return host_->event_stream_count() == 1; }));

  EXPECT_EQ(post("/__orvix/page-load", Json{{"window", "main"}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(seen, (std::vector<PageLoadEvent>{PageLoadEvent::started, PageLoadEvent::finished}));
  EXPECT_EQ(windows_->headless_window("main")->headless_web_view().page_loads(), 1);
  ASSERT_TRUE(page.wait_for_messages(1));
  EXPECT_EQ(page.messages()[0], (Json{{"kind", "eval"}, {"script", marker}}));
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
      {"<html lang=en><body>b</body></html>", "x()",
       "<html lang=en><script>x()</script><body>b</body></html>"},
      {"just text", "x()", "<script>x()</script>just text"},
      {"<head></head>", "s = '</script><!-- </SCRIPT>'",
       "<head><script>s = '<\\/script><\\!-- <\\/SCRIPT>'</script></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_head_script(c.html, c.script), c.expected);
}

TEST(WebHostPageTest, TheBridgeNamesItsWindowAsAJsonString) {
  std::string bridge = page_bridge_script("ma\"in");
  EXPECT_NE(bridge.find("var label = \"ma\\\"in\";"), std::string::npos);
  EXPECT_NE(bridge.find("window.__ORVIX_SHELL__"), std::string::npos);
  EXPECT_EQ(bridge.find("@LABEL@"), std::string::npos);
}

TEST(WebHostPeerTest, OnlyLoopbackAddressesArePeers) {
  for (std::string address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(address)) << address;
  }
  for (std::string address : {"10.0.0.1", "192.168.1.2", "0.0.0.0", "128.0.0.1", "::",
                              "::ffff:10.0.0.1", "fe80::1", "", "localhost", "127.0.0.1 "}) {
    EXPECT_FALSE(is_loopback_address(address)) << address;
  }
}

}  // namespace
}  // namespace orvix::platform
