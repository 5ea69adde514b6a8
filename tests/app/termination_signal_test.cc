#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

// The program as the build lays it out; ctest runs after the whole build.
const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

TEST(TerminationSignal, EndsTheAppWithStatusZeroLikeQuit) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    orvix::testing::TempDir home;
    base::ProcessSpec command{.argv = {kOrvix}, .env = {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}}};
    command.stdout_mode = base::StreamMode::kPipe;
    command.stderr_mode = base::StreamMode::kDiscard;
    auto child = base::Child::spawn(command);
    ASSERT_TRUE(child.has_value()) << child.error().text();
    // The address line on stdout says the event loop is about to run.
    char first = 0;
    ASSERT_EQ(::read((*child)->stdout_fd(), &first, 1), 1);
    ::kill((*child)->pid(), signal_number);
    auto status = (*child)->wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "still running after signal " << signal_number;
    EXPECT_EQ(status->exit_code, 0) << status->status_text();
  }
}

}  // namespace
}  // namespace orvix::app
