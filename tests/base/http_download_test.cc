// The download client against a real server on 127.0.0.1, and SHA-256.
#include "base/http_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace orvix::base::http {
namespace {

using namespace std::chrono_literals;
using orvix::testing::LoopbackServer;
using orvix::testing::TempDir;

std::string bytes_of(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 7) % 251);
  return out;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  Sha256 digest;
  EXPECT_EQ(digest.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  digest.update("abc");
  EXPECT_EQ(digest.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest starts afresh after a result; pieces give the digest of their concatenation.
  for (const char* piece : {"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}) digest.update(piece);
  EXPECT_EQ(digest.hex_digest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, FileDigestAndTheSystemsErrorText) {
  TempDir dir;
  orvix::testing::write_text(dir / "f", "abc");
  EXPECT_EQ(sha256_file_hex(dir / "f", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file_hex(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file_hex(dir.path()).error(), "Is a directory (os error 21)");
}

TEST(StatusText, FixedReasonPhrasesNotTheServers) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(203), "203 Non Authoritative Information");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.reason = "Nothing Here, Friend";
    });
  });
  auto client = Client::create();
  ASSERT_TRUE(client);
  auto head = client->get(server.origin() + "/", {});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 404);
  EXPECT_FALSE(head->success());
}

// Redirects are followed (at most ten) and the handlers see only the final response.
TEST(HttpClient, FollowsRedirectsAndReportsTheFinalResponse) {
  const std::string body = bytes_of(100000);
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int hop = std::stoi(req.matches[1]);
      res.set_content("redirect body that must not be seen", "text/plain");
      res.status = 302;
      res.set_header("Location", hop == 0 ? "/file" : "/hop/" + std::to_string(hop - 1));
    });
    s.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  });
  auto client = Client::create();
  ASSERT_TRUE(client);

  std::vector<ResponseHead> heads;
  std::string received;
  StreamHandlers handlers;
  handlers.on_response = [&](const ResponseHead& head) -> std::expected<void, std::string> {
    heads.push_back(head);
    return {};
  };
  handlers.on_data = [&](std::string_view piece) -> std::expected<void, std::string> {
    EXPECT_LE(piece.size(), 65536u);
    received.append(piece);
    return {};
  };
  auto head = client->get(server.origin() + "/hop/9", handlers);  // ten redirects
  ASSERT_TRUE(head) << head.error();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(heads[0].content_length, body.size());
  EXPECT_EQ(received, body);

  heads.clear();
  received.clear();
  auto too_many = client->get(server.origin() + "/hop/10", handlers);  // eleven
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("redirect"), std::string::npos) << too_many.error();
  EXPECT_TRUE(heads.empty());
  EXPECT_TRUE(received.empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAlsoForRedirects) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  });
  auto client = Client::create();
  ASSERT_TRUE(client);
  bool saw_data = false;
  StreamHandlers handlers;
  handlers.on_data = [&](std::string_view) -> std::expected<void, std::string> {
    saw_data = true;
    return {};
  };
  EXPECT_FALSE(client->get("file:///etc/passwd", handlers));
  auto redirected = client->get(server.origin() + "/to-file", handlers);
  EXPECT_FALSE(redirected);
  EXPECT_FALSE(saw_data);
}

TEST(HttpClient, AnHttpsOnlyClientRefusesPlainHttp) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  });
  ClientOptions options;
  options.https_only = true;
  auto strict = Client::create(options);
  ASSERT_TRUE(strict);
  auto refused = strict->get_text(server.origin() + "/");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(strict->post_text(server.origin() + "/", "text/plain", "x"));
  auto plain = Client::create();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_text(server.origin() + "/").value().body, "hello");
}

TEST(HttpClient, PostSendsTheBodyWithItsTypeAndDoesNotFollowRedirects) {
  std::mutex mutex;
  std::vector<std::string> seen;
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard hold(mutex);
        seen.push_back(req.get_header_value("Content-Type") + " " + req.get_header_value("X-Client") + " " + req.body);
      }
      res.set_content("took " + std::to_string(req.body.size()), "text/plain");
    });
    s.Post("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  });
  ClientOptions options;
  options.headers = {{"X-Client", "orvix"}};
  auto client = Client::create(options);
  ASSERT_TRUE(client);
  auto answer = client->post_text(server.origin() + "/echo", "application/json", R"([{"a":1}])");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->head.status, 200);
  EXPECT_EQ(answer->body, "took 9");
  auto moved = client->post_text(server.origin() + "/moved", "application/json", "[]");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->head.status, 302);
  // A GET after a POST on the same client is a plain GET again.
  auto got = client->get_text(server.origin() + "/echo");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->head.status, 404);
  std::lock_guard hold(mutex);
  EXPECT_EQ(seen, std::vector<std::string>{R"(application/json orvix [{"a":1}])"});
}

// Nothing is sent but what the caller asks for: no User-Agent of curl's own, no compression.
TEST(HttpClient, SendsOnlyTheGivenHeaders) {
  std::vector<httplib::Headers> seen;
  std::mutex mutex;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard hold(mutex);
      seen.push_back(req.headers);
      res.set_content("{}", "application/json");
    });
  });
  auto plain = Client::create();
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->get_text(server.origin() + "/"));
  ClientOptions with_agent;
  with_agent.headers = {{"User-Agent", "orvix-test"}};
  auto named = Client::create(with_agent);
  ASSERT_TRUE(named);
  auto text = named->get_text(server.origin() + "/");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->body, "{}");

  std::lock_guard hold(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].contains("User-Agent"));
  EXPECT_FALSE(seen[0].contains("Accept-Encoding"));
  ASSERT_TRUE(seen[1].contains("User-Agent"));
  EXPECT_EQ(seen[1].find("User-Agent")->second, "orvix-test");
}

TEST(HttpClient, TransportFailuresGiveTheClientsText) {
  int port = 0;
  {
    LoopbackServer gone([](httplib::Server&) {});
    port = gone.port();
  }
  auto client = Client::create();
  ASSERT_TRUE(client);
  auto refused = client->get("http://127.0.0.1:" + std::to_string(port) + "/x", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();
}

TEST(HttpClient, TextBodyIsCapped) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'a'), "text/plain"); });
  });
  auto client = Client::create();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->get_text(server.origin() + "/", 4999).error(), "response body is larger than 4999 bytes");
  EXPECT_EQ(client->get_text(server.origin() + "/", 5000)->body.size(), 5000u);
}

// The idle limit ends a transfer whose server falls silent, but not one that is merely slow.
TEST(HttpClient, IdleLimitEndsASilentTransferNotASlowOne) {
  std::atomic<bool> finish{false};
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 8; ++i) {  // 2.4 s in all, a byte every 300 ms
          std::this_thread::sleep_for(300ms);
          if (!sink.write("x", 1)) return false;
        }
        sink.done();
        return true;
      });
    });
    s.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
        if (!sink.write("abc", 3)) return false;
        for (int i = 0; i < 400 && !finish; ++i) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
  });
  ClientOptions options;
  options.idle_timeout = 1s;
  auto client = Client::create(options);
  ASSERT_TRUE(client);
  auto slow = client->get_text(server.origin() + "/slow");
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(slow->body, "xxxxxxxx");

  auto silent = client->get_text(server.origin() + "/silent");
  finish = true;
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().find("too slow"), std::string::npos) << silent.error();
}

class FileDownloadTest : public ::testing::Test {
 protected:
  FileDownloadTest()
      : body_(bytes_of(300000)), server_([this](httplib::Server& s) {
          s.Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
          });
          s.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body_.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                       if (offset >= 100000) return false;  // the connection drops
                                       return sink.write(body_.data() + offset, 100000);
                                     });
          });
        }) {}

  std::string body_;
  LoopbackServer server_;
  TempDir dir_;
};

TEST_F(FileDownloadTest, WritesHashesAndSyncsAPrivateFile) {
  const auto path = dir_ / "out.bin";
  orvix::testing::write_text(path, "old content that is longer than nothing");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto client = Client::create();
  ASSERT_TRUE(client);
  std::vector<uint64_t> counts;
  FileDownload download;
  download.path = path;
  download.on_progress = [&](uint64_t received, const ResponseHead& head) {
    EXPECT_EQ(head.content_length, body_.size());
    counts.push_back(received);
  };
  auto result = download_to_file(*client, server_.origin() + "/ok", download);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->received, body_.size());
  EXPECT_FALSE(result->cut_short);
  Sha256 expected;
  expected.update(body_);
  EXPECT_EQ(result->sha256, expected.hex_digest());
  EXPECT_EQ(orvix::testing::read_text(path), body_);
  EXPECT_EQ(mode_of(path), 0600u);
  ASSERT_GE(counts.size(), 5u);  // at most 64 KiB a piece
  EXPECT_EQ(counts.back(), body_.size());
}

TEST_F(FileDownloadTest, RefusedResponseMakesNoFile) {
  auto client = Client::create();
  ASSERT_TRUE(client);
  FileDownload download;
  download.path = dir_ / "never.bin";
  download.accept = [](const ResponseHead& head) -> std::expected<void, std::string> {
    return std::unexpected("refused " + std::to_string(*head.content_length));
  };
  auto result = download_to_file(*client, server_.origin() + "/ok", download);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refused 300000");
  EXPECT_FALSE(std::filesystem::exists(download.path));
}

TEST_F(FileDownloadTest, DroppedConnectionEndsWithWhatArrived) {
  auto client = Client::create();
  ASSERT_TRUE(client);
  FileDownload download;
  download.path = dir_ / "short.bin";
  auto result = download_to_file(*client, server_.origin() + "/short", download);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->cut_short);
  EXPECT_EQ(result->received, 100000u);
  EXPECT_EQ(std::filesystem::file_size(download.path), 100000u);

  // Plain streaming calls it an error.
  auto streamed = client->get(server_.origin() + "/short", {});
  EXPECT_FALSE(streamed);
}

}  // namespace
}  // namespace orvix::base::http
