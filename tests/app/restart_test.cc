// The restart of the running program, as "restart_app" asks for it after an update replaced the
// program file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/json_text.h"
#include "base/process.h"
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

  // The page asks for the restart, with the launch's secret as the page would send it.
  const std::string origin = address.substr(0, address.find('/', std::string("http://").size()));
  const uint16_t port = static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const size_t secret_at = address.find("orvix_secret=") + std::string("orvix_secret=").size();
  const std::string secret = address.substr(secret_at, address.find_first_of("&#", secret_at) - secret_at);
  httplib::Client client(origin);
  const base::Json body{{"window", "main"},
                        {"command", "core_request"},
                        {"args", {{"method", "restart_app"}, {"params", base::Json::object()}}}};
  const httplib::Headers headers{{"Origin", origin}, {"Cookie", "orvix_secret_" + std::to_string(port) + "=" + secret}};
  // The program may be gone before its reply is: only what starts next tells.
  (void)client.Post("/__orvix/invoke", headers, body.dump(), "application/json");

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
