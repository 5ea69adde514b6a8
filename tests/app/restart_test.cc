// Starts that follow an end of the running program: its restart, as "restart_app" asks for it
// after an update replaced the program file; and a start after a quit in the middle of a model
// download.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/json_text.h"
#include "base/process.h"
#include "core/speech/model_catalog.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;

const fs::path kOrvix = fs::path(ORVIX_BINARY_DIR) / "Orvix.app/Contents/MacOS/orvix";

// Reads the child's standard output up to the first line that begins with "http://".
std::string read_address(int fd) {
  std::string text;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    if (text.starts_with("http://")) return text;
    text.clear();
  }
  return {};
}

// Sends the core request to the program whose main window is at `address`, as its page would
// (with the launch's secret); the reply's body, none when there was no reply.
std::optional<std::string> core_request(const std::string& address, const std::string& method,
                                        const base::Json& params) {
  const std::string origin = address.substr(0, address.find('/', std::string("http://").size()));
  const uint16_t port = static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const size_t secret_at = address.find("orvix_secret=") + std::string("orvix_secret=").size();
  const std::string secret = address.substr(secret_at, address.find_first_of("&#", secret_at) - secret_at);
  httplib::Client client(origin);
  const base::Json body{{"window", "main"}, {"command", "core_request"}, {"args", {{"method", method}, {"params", params}}}};
  const httplib::Headers headers{{"Origin", origin}, {"Cookie", "orvix_secret_" + std::to_string(port) + "=" + secret}};
  auto reply = client.Post("/__orvix/invoke", headers, body.dump(), "application/json");
  if (!reply) return std::nullopt;
  return reply->body;
}

TEST(Restart, StartsTheProgramNowAtThePathItWasStartedFrom) {
  orvix::testing::TempDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  const fs::path program = bin / "orvix";
  fs::copy_file(kOrvix, program);

  base::ProcessSpec command{.argv = {program.string()},
                            .env = {{"HOME", (dir / "home").string()}, {"DISPLAY", std::nullopt}}};
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  const std::string address = read_address((*child)->stdout_fd());
  ASSERT_FALSE(address.empty()) << "the program printed no address";

  // An update renames the new version over the program file while the old one runs.
  const fs::path marker = dir / "started-new-version";
  const fs::path update = bin / ".orvix.new";
  orvix::testing::write_text(update, "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
  ::chmod(update.c_str(), 0700);
  fs::rename(update, program);

  // The page asks for the restart. The program may be gone before its reply is: only what
  // starts next tells.
  (void)core_request(address, "restart_app", base::Json::object());

  // The new version runs (and, being a stand-in, ends at once); the old one would keep running.
  auto status = (*child)->wait_for(std::chrono::seconds(30));
  if (!status) (void)(*child)->kill_and_reap();
  ASSERT_TRUE(status.has_value()) << "the restart did not start the program now at " << program;
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(orvix::testing::read_text(marker), program.string() + "\n");
}

}  // namespace
}  // namespace orvix::app

namespace orvix::app {
namespace {

// Ended by the desktop (SIGTERM) while a model downloads, the program leaves the download's
// partial file behind; the next start removes it.
TEST(Restart, AStartAfterAQuitDuringAModelDownloadRemovesThePartialFile) {
  const auto model = core::speech::WhisperModelCatalog::model_for("tiny");
  ASSERT_TRUE(model.has_value());
  // A hub that sends the first part of the file and then nothing, until the test ends.
  std::atomic<bool> done{false};
  orvix::testing::LoopbackServer hub([&](httplib::Server& server) {
    server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(model->size, "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(std::string(65536, 'm').data(), 65536);
                                      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                      return false;
                                    });
    });
  });
  // Lets the hub's reply end (and the hub stop) however the test ends.
  struct Release {
    std::atomic<bool>& done;
    ~Release() { done = true; }
  } release{done};
  orvix::testing::TempDir home;
  const fs::path partial = home / ("Library/Application Support/Orvix/WhisperModels/" + model->file_name + ".partial");
  base::ProcessSpec command{.argv = {kOrvix.string()},
                            .env = {{"HOME", home.path().string()},
                                    {"DISPLAY", std::nullopt},
                                    {"ORVIX_MODEL_HUB_URL", hub.origin()}}};
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;

  auto downloading = base::Child::spawn(command);
  ASSERT_TRUE(downloading.has_value()) << downloading.error().text();
  const std::string address = read_address((*downloading)->stdout_fd());
  ASSERT_FALSE(address.empty());
  // Its reply comes once the install has ended, which this one does not.
  std::thread asking([&] { (void)core_request(address, "install_whisper", {{"modelId", "tiny"}}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(partial) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool began = fs::exists(partial);
  ::kill((*downloading)->pid(), SIGTERM);
  auto ended = (*downloading)->wait_for(std::chrono::seconds(30));
  if (!ended) (void)(*downloading)->kill_and_reap();
  asking.join();
  ASSERT_TRUE(began) << "the download did not begin";
  ASSERT_TRUE(ended.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(ended->exit_code, 0) << ended->status_text();
  ASSERT_TRUE(fs::exists(partial)) << "nothing left for the next start to remove";

  auto next = base::Child::spawn(command);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_FALSE(read_address((*next)->stdout_fd()).empty());
  EXPECT_FALSE(fs::exists(partial));
  ::kill((*next)->pid(), SIGTERM);
  EXPECT_TRUE((*next)->wait_for(std::chrono::seconds(30)).has_value());
}

}  // namespace
}  // namespace orvix::app
