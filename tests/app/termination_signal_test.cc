#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/process.h"
#include "core/audio_capture.h"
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

// Where another user holds the usual private temp folder, a run keeps its temporary files in a
// fresh folder of its own; its quit takes that folder with it, although the program ends without
// the exit hooks.
TEST(TerminationSignal, TheQuitTakesTheRunsFreshPrivateFolderWithIt) {
  orvix::testing::TempDir home;
  const std::filesystem::path temp = home / "tmp";
  // A file of that name stands in for another user's folder.
  orvix::testing::write_text(temp / core::audio_capture::private_audio_dir_name(), "not a folder");
  const auto fresh_folders = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
      if (core::audio_capture::is_fallback_audio_dir_name(entry.path().filename().string())) found.push_back(entry);
    }
    return found;
  };
  base::ProcessSpec command;
  command.argv = {kOrvix};
  command.env = {{"HOME", home.path().string()}, {"TMPDIR", temp.string()}, {"DISPLAY", std::nullopt}};
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  char first = 0;
  ASSERT_EQ(::read((*child)->stdout_fd(), &first, 1), 1);
  for (int look = 0; look < 3000 && fresh_folders().empty(); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(fresh_folders().size(), 1u) << "the run made no folder of its own";
  ::kill((*child)->pid(), SIGTERM);
  auto status = (*child)->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  EXPECT_TRUE(fresh_folders().empty());
  EXPECT_EQ(orvix::testing::read_text(temp / core::audio_capture::private_audio_dir_name()), "not a folder");
}

}  // namespace
}  // namespace orvix::app
