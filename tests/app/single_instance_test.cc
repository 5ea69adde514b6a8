// One instance per data folder: the lock and its show requests, and two starts of the real
// program on one home.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::app::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::TempDir;

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions() & fs::perms::all);
}

TEST(SingleInstance, TheFirstHolderAnswersShowRequestsAndLaterOnesAreTurnedAway) {
  TempDir home;
  // Longer than a socket address may be: reached through the folder's descriptor instead.
  const fs::path data_dir = home / (std::string(60, 'd') + "/Library/Application Support/Orvix");
  auto first = acquire(data_dir);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir / kLockFileName), 0600u);
  EXPECT_EQ(mode_of(data_dir / kSocketFileName), 0600u);

  auto second = acquire(data_dir);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), kHeldByAnotherInstance);

  // Not serving yet: the request waits in the queue and gets no answer in time.
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());

  std::atomic<int> shown{0};
  (*first)->serve([&] {
    ++shown;
    return std::string("http://127.0.0.1:1/w/main/?orvix_secret=s");
  });
  auto address = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(address.has_value()) << address.error();
  EXPECT_EQ(*address, "http://127.0.0.1:1/w/main/?orvix_secret=s");
  // The request that waited in the queue was answered as well.
  EXPECT_EQ(shown.load(), 2);

  // Once the holder is gone the folder can be taken again; its old socket answers nobody.
  first->reset();
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());
  auto again = acquire(data_dir);
  ASSERT_TRUE(again.has_value()) << again.error();
  (*again)->serve([] { return std::string("second holder"); });
  auto answered = ask_to_show(data_dir, 10s);
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(*answered, "second holder");
}

TEST(SingleInstance, SomethingElseAtTheSocketsNameIsLeftAlone) {
  TempDir home;
  const fs::path data_dir = home / "Orvix";
  fs::create_directories(data_dir / kSocketFileName / "inside");
  auto lock = acquire(data_dir);
  ASSERT_TRUE(lock.has_value()) << lock.error();
  EXPECT_TRUE(fs::exists(data_dir / kSocketFileName / "inside"));
  (*lock)->serve([] { return std::string("never"); });
  EXPECT_FALSE(ask_to_show(data_dir, 200ms).has_value());
}

// The program as the build lays it out; ctest runs after the whole build.
const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

std::string read_line(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
  return line;
}

TEST(SingleInstance, ASecondStartOnTheSameHomeShowsTheFirstAndLeavesItAlone) {
  TempDir home;
  const auto start = [&] {
    base::ProcessSpec command;
    command.argv = {kOrvix};
    command.env = {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    command.stdout_mode = base::StreamMode::kPipe;
    command.stderr_mode = base::StreamMode::kDiscard;
    return base::Child::spawn(command);
  };
  auto first = start();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const std::string address = read_line((*first)->stdout_fd());
  ASSERT_TRUE(address.starts_with("http://127.")) << address;
  const fs::path secret_file = home / "Library/Application Support/Orvix/web-host.secret";
  const std::string secret = orvix::testing::read_text(secret_file);

  base::ProcessSpec second;
  second.argv = {kOrvix};
  second.env = {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  second.timeout = 60s;
  auto result = base::run_process(second);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0) << result->status_text() << result->stderr_text;
  EXPECT_FALSE(result->timed_out);
  // The first instance's address (whose main window address begins with the printed one).
  EXPECT_TRUE(address.starts_with(result->stdout_text.substr(0, result->stdout_text.find('\n')))) << result->stdout_text;
  EXPECT_NE(result->stdout_text.find("orvix_secret="), std::string::npos);
  EXPECT_NE(result->stderr_text.find("already running"), std::string::npos) << result->stderr_text;

  // The first goes on as it was: same secret, still serving its page.
  EXPECT_TRUE((*first)->running());
  EXPECT_EQ(orvix::testing::read_text(secret_file), secret);
  const std::string origin = address.substr(0, address.find("/w/"));
  httplib::Client client(origin);
  // A browser keeps the fragment to itself.
  const std::string page_path = address.substr(origin.size());
  auto page = client.Get(page_path.substr(0, page_path.find('#')));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  ::kill((*first)->pid(), SIGTERM);
  auto status = (*first)->wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0) << status->status_text();

  // With the first gone, a new start takes the home over.
  auto third = start();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(read_line((*third)->stdout_fd()).starts_with("http://127."));
  EXPECT_NE(orvix::testing::read_text(secret_file), secret);
  ::kill((*third)->pid(), SIGTERM);
  EXPECT_TRUE((*third)->wait_for(20s).has_value());
}

}  // namespace
}  // namespace orvix::app::single_instance
