// The Whisper model installer against a model hub on 127.0.0.1 that answers as each test scripts
// it, with the retry pauses recorded instead of slept.
#include "core/speech/whisper_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace orvix::core::speech::whisper_installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::LoopbackServer;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kFilePath = "/owner/models/resolve/0123456789abcdef0123456789abcdef01234567/ggml-tiny.bin";

// How the hub answers one request.
enum class Reply {
  Ok,              // the file, with its length
  Chunked,         // the file, chunked, no length
  NotFound,        // 404
  ServerError,     // 500
  LengthOffByOne,  // a declared length one byte longer than the file
  ShortBody,       // the declared length, but the connection drops 1000 bytes early
  ChunkedShort,    // no length, 1000 bytes missing
  ChunkedTooLong,  // no length, 500 bytes more than the file
  ChunkedEndless,  // no length, the file and then more bytes for as long as the client reads
  WrongBody,       // the right length, other bytes
  Redirect,        // 302 to another path that serves the file
};

std::string bytes_of(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
  return out;
}

std::string sha256_of(const std::string& bytes) {
  base::Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

class WhisperInstallerTest : public ::testing::Test {
 protected:
  WhisperInstallerTest()
      : body_(bytes_of(200000, 7)),
        wrong_body_(bytes_of(200000, 9)),
        server_([this](httplib::Server& s) {
          s.Get(kFilePath, [this](const httplib::Request&, httplib::Response& res) { answer(next_reply(), res); });
          s.Get("/moved/ggml-tiny.bin", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            answer(Reply::Ok, res);
          });
        }) {
    model_ = WhisperModel{"tiny", "Tiny", "ggml-tiny.bin", "Smallest", std::nullopt, "owner/models", kRevision,
                          sha256_of(body_), body_.size()};
  }

  WhisperInstaller installer() {
    WhisperInstallerOptions options;
    options.hub_origin = server_.origin() + "/";
    options.models_dir = models_dir();
    options.catalog = [this](std::string_view id) -> std::optional<WhisperModel> {
      if (id == model_.id) return model_;
      return std::nullopt;
    };
    options.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
    return WhisperInstaller(std::move(options));
  }

  std::expected<fs::path, std::string> install(const std::string& id = "tiny") {
    return installer().install_model(id, [this](double fraction) { progress_.push_back(fraction); });
  }

  void script(std::vector<Reply> replies) {
    std::lock_guard hold(mutex_);
    script_ = std::move(replies);
  }

  fs::path models_dir() const { return dir_ / "WhisperModels"; }
  fs::path installed() const { return models_dir() / "ggml-tiny.bin"; }
  fs::path partial() const { return models_dir() / "ggml-tiny.bin.partial"; }

  // Whatever happened, no partial file stays behind.
  void expect_no_partial_file() const {
    EXPECT_FALSE(fs::is_regular_file(partial())) << "a .partial file was left behind";
  }
  // Every report lies in 0..1 and the last is 1; within one attempt they never go back (a new
  // attempt starts again from its first piece).
  void expect_progress_ends_at_one(bool one_attempt = true) const {
    ASSERT_GE(progress_.size(), 2u);
    for (double p : progress_) {
      EXPECT_GE(p, 0.0);
      EXPECT_LE(p, 1.0);
    }
    if (one_attempt) {
      EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    }
    EXPECT_EQ(progress_.back(), 1.0);
  }

  std::string body_;
  std::string wrong_body_;
  WhisperModel model_;
  TempDir dir_;
  std::atomic<int> requests_{0};
  std::vector<std::chrono::milliseconds> pauses_;
  std::vector<double> progress_;

 private:
  Reply next_reply() {
    std::lock_guard hold(mutex_);
    const int index = requests_++;
    return script_.empty() ? Reply::Ok : script_[std::min<size_t>(index, script_.size() - 1)];
  }

  void answer(Reply reply, httplib::Response& res) {
    const std::string type = "application/octet-stream";
    const auto provide = [&](std::string bytes, size_t declared, size_t cut_at) {
      res.set_content_provider(declared, type, [bytes = std::move(bytes), cut_at](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= cut_at) return false;  // drops the connection
        return sink.write(bytes.data() + offset, std::min(bytes.size(), cut_at) - offset);
      });
    };
    const auto chunked = [&](std::string bytes) {
      res.set_chunked_content_provider(type, [bytes = std::move(bytes)](size_t offset, httplib::DataSink& sink) {
        if (offset < bytes.size()) return sink.write(bytes.data() + offset, std::min<size_t>(50000, bytes.size() - offset));
        sink.done();
        return true;
      });
    };
    switch (reply) {
      case Reply::Ok: res.set_content(body_, type); break;
      case Reply::Chunked: chunked(body_); break;
      case Reply::NotFound: res.status = 404; break;
      case Reply::ServerError: res.status = 500; break;
      case Reply::LengthOffByOne: provide(body_ + "x", body_.size() + 1, body_.size() + 1); break;
      case Reply::ShortBody: provide(body_, body_.size(), body_.size() - 1000); break;
      case Reply::ChunkedShort: chunked(body_.substr(0, body_.size() - 1000)); break;
      case Reply::ChunkedTooLong: chunked(body_ + std::string(500, 'z')); break;
      case Reply::ChunkedEndless:
        res.set_chunked_content_provider(type, [this](size_t offset, httplib::DataSink& sink) {
          if (offset < body_.size()) return sink.write(body_.data() + offset, body_.size() - offset);
          return sink.write(wrong_body_.data(), 50000);  // false once the client has hung up
        });
        break;
      case Reply::WrongBody: res.set_content(wrong_body_, type); break;
      case Reply::Redirect: res.set_redirect("/moved/ggml-tiny.bin"); break;
    }
  }

  std::mutex mutex_;
  std::vector<Reply> script_;
  LoopbackServer server_;
};

// --- every attempt fails --------------------------------------------------------------------

struct Facts {
  uint64_t size;
  std::string sha;
  std::string wrong_sha;
};

struct FailureCase {
  const char* name;
  Reply reply;
  std::string (*last_error)(const Facts&);
  // A folder stands at the partial path: an attempt that opened the partial file would fail with
  // "Is a directory" instead, so this shows that the check came before the file.
  bool folder_at_partial = false;
};

class FailingHub : public WhisperInstallerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingHub, ThreeAttemptsWithPausesThenTheLastError) {
  const FailureCase& c = GetParam();
  script({c.reply});
  if (c.folder_at_partial) fs::create_directories(partial());
  auto result = install();
  ASSERT_FALSE(result);
  const Facts facts{model_.size, model_.sha256, sha256_of(wrong_body_)};
  EXPECT_EQ(result.error(), "Whisper model download failed after 3 attempts: " + c.last_error(facts));
  EXPECT_EQ(requests_, 3);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  EXPECT_FALSE(fs::exists(installed()));
  expect_no_partial_file();
  for (double p : progress_) EXPECT_LE(p, 1.0);
  if (c.folder_at_partial) {
    EXPECT_TRUE(fs::is_directory(partial()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhisperInstaller, FailingHub,
    ::testing::Values(
        FailureCase{"NotFound", Reply::NotFound,
                    [](const Facts&) { return std::string("server returned HTTP 404 Not Found"); }, true},
        FailureCase{"ServerError", Reply::ServerError,
                    [](const Facts&) { return std::string("server returned HTTP 500 Internal Server Error"); }},
        FailureCase{"LengthOffByOne", Reply::LengthOffByOne,
                    [](const Facts& f) {
                      return "unexpected download size: expected " + std::to_string(f.size) + ", received " +
                             std::to_string(f.size + 1);
                    },
                    true},
        FailureCase{"ShortBody", Reply::ShortBody,
                    [](const Facts& f) {
                      return "incomplete download: expected " + std::to_string(f.size) + ", received " +
                             std::to_string(f.size - 1000);
                    }},
        FailureCase{"ChunkedShort", Reply::ChunkedShort,
                    [](const Facts& f) {
                      return "incomplete download: expected " + std::to_string(f.size) + ", received " +
                             std::to_string(f.size - 1000);
                    }},
        FailureCase{"ChunkedTooLong", Reply::ChunkedTooLong,
                    [](const Facts& f) {
                      return "incomplete download: expected " + std::to_string(f.size) + ", received " +
                             std::to_string(f.size + 500);
                    }},
        FailureCase{"WrongBody", Reply::WrongBody,
                    [](const Facts& f) { return "checksum mismatch: expected " + f.sha + ", received " + f.wrong_sha; }}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A body without a length is read only until it has passed the catalogue size: a hub that never
// stops cannot fill the disk, and what came is reported as the wrong size.
TEST_F(WhisperInstallerTest, ABodyWithoutALengthIsReadNoFurtherThanTheCatalogueSize) {
  script({Reply::ChunkedEndless});
  auto result = install();
  ASSERT_FALSE(result);
  const std::string prefix =
      "Whisper model download failed after 3 attempts: incomplete download: expected " + std::to_string(model_.size) +
      ", received ";
  ASSERT_TRUE(result.error().starts_with(prefix)) << result.error();
  const uint64_t received = std::stoull(result.error().substr(prefix.size()));
  EXPECT_GT(received, model_.size);
  EXPECT_LE(received, model_.size + 65536);
  EXPECT_EQ(requests_, 3);
  expect_no_partial_file();
  // Each attempt reads at most one piece past the file: few reports of 1.0, whatever the server had.
  EXPECT_LE(std::count(progress_.begin(), progress_.end(), 1.0), 3 * 2);
  for (double p : progress_) EXPECT_LE(p, 1.0);
}

// --- an attempt succeeds --------------------------------------------------------------------

struct SuccessCase {
  const char* name;
  std::vector<Reply> script;
  int requests;
  std::vector<std::chrono::milliseconds> pauses;
};

class WorkingHub : public WhisperInstallerTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(WorkingHub, InstallsTheCheckedFile) {
  const SuccessCase& c = GetParam();
  script(c.script);
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, installed());
  EXPECT_EQ(orvix::testing::read_text(installed()), body_);
  struct stat info {};
  ASSERT_EQ(::stat(installed().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(requests_, c.requests);
  EXPECT_EQ(pauses_, c.pauses);
  expect_progress_ends_at_one(c.pauses.empty());
  expect_no_partial_file();
}

INSTANTIATE_TEST_SUITE_P(
    WhisperInstaller, WorkingHub,
    ::testing::Values(SuccessCase{"FirstAttempt", {Reply::Ok}, 1, {}},
                      SuccessCase{"ChunkedWithoutALength", {Reply::Chunked}, 1, {}},
                      SuccessCase{"FailureThenSuccess", {Reply::ServerError, Reply::Ok}, 2, {500ms}},
                      SuccessCase{"WrongBodyThenSuccess", {Reply::WrongBody, Reply::Ok}, 2, {500ms}},
                      SuccessCase{"ThirdAttempt", {Reply::NotFound, Reply::ShortBody, Reply::Ok}, 3, {500ms, 1000ms}},
                      SuccessCase{"Redirect", {Reply::Redirect}, 2, {}}),
    [](const ::testing::TestParamInfo<SuccessCase>& info) { return std::string(info.param.name); });

// --- what is already on disk ----------------------------------------------------------------

TEST_F(WhisperInstallerTest, IntactFileMakesNoRequestAndReportsOneProgress) {
  fs::create_directories(models_dir());
  orvix::testing::write_text(installed(), body_);
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, installed());
  EXPECT_EQ(requests_, 0);
  EXPECT_EQ(progress_, std::vector<double>{1.0});
}

TEST_F(WhisperInstallerTest, FileOfTheWrongSizeOrDigestIsDownloadedAgain) {
  fs::create_directories(models_dir());
  for (const std::string& stale : {body_.substr(0, 1000), wrong_body_}) {
    orvix::testing::write_text(installed(), stale);
    progress_.clear();
    const int before = requests_;
    auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(requests_, before + 1);
    EXPECT_EQ(orvix::testing::read_text(installed()), body_);
    expect_progress_ends_at_one();
  }
}

// A crash can leave a partial file behind; the next install truncates and rewrites it.
TEST_F(WhisperInstallerTest, LeftoverPartialFileIsRewritten) {
  fs::create_directories(models_dir());
  orvix::testing::write_text(partial(), std::string(body_.size() * 2, 'q'));
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(orvix::testing::read_text(installed()), body_);
  expect_no_partial_file();
}

TEST_F(WhisperInstallerTest, FolderAtTheInstalledPathFailsWithoutADownload) {
  fs::create_directories(installed());
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(WhisperInstallerTest, UnknownModelFailsBeforeAnything) {
  auto result = install("tiny ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Unknown Whisper model: tiny ");
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(progress_.empty());
  EXPECT_FALSE(fs::exists(models_dir()));
}

TEST_F(WhisperInstallerTest, HubStoppedGivesTheClientsTextAfterThreeAttempts) {
  WhisperInstallerOptions options;
  options.hub_origin = "http://127.0.0.1:1";  // nothing listens on port 1
  options.models_dir = models_dir();
  options.catalog = [this](std::string_view) -> std::optional<WhisperModel> { return model_; };
  options.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
  auto result = WhisperInstaller(options).install_model("tiny", nullptr);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Whisper model download failed after 3 attempts: ")) << result.error();
  EXPECT_NE(result.error().find("127.0.0.1"), std::string::npos) << result.error();
  EXPECT_EQ(pauses_.size(), 2u);
  expect_no_partial_file();
}

// --- the hub's address ----------------------------------------------------------------------

TEST(WhisperInstallerOrigin, PublicHubUnlessTheEnvironmentNamesAnother) {
  const WhisperModel tiny = *WhisperModelCatalog::model_for("tiny");
  {
    ScopedEnv unset(kModelHubOriginVariable, std::nullopt);
    EXPECT_EQ(model_hub_origin(), "https://huggingface.co");
    EXPECT_EQ(WhisperInstaller().download_url(tiny),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
              "ggml-tiny.bin");
  }
  {
    ScopedEnv blank(kModelHubOriginVariable, "  ");
    EXPECT_EQ(model_hub_origin(), "https://huggingface.co");
  }
  {
    ScopedEnv local(kModelHubOriginVariable, " http://127.0.0.1:8080/ ");
    EXPECT_EQ(WhisperInstaller().hub_origin(), "http://127.0.0.1:8080");
    WhisperInstallerOptions options;
    options.hub_origin = "http://example.test";
    EXPECT_EQ(WhisperInstaller(options).hub_origin(), "http://example.test");
  }
}

}  // namespace
}  // namespace orvix::core::speech::whisper_installer
