#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "core/audio_capture.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

// The program as the build lays it out; ctest runs after the whole build.
const std::string kOrvix = std::string(ORVIX_BINARY_DIR) + "/Orvix.app/Contents/MacOS/orvix";

// A headless start on `home` with `env` added, once it printed the first byte of its address: its
// event loop is about to run.
std::unique_ptr<base::Child> started(const orvix::testing::TempDir& home,
                                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  base::ProcessSpec command;
  command.argv = {kOrvix};
  command.env = {{"HOME", home.path().string()}, {"DISPLAY", std::nullopt}};
  for (auto& change : env) command.env.push_back(std::move(change));
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  char first = 0;
  if (!child || ::read((*child)->stdout_fd(), &first, 1) != 1) return nullptr;
  return std::move(*child);
}

// Sends the signal: the app ends with status 0, as after the tray's Quit.
::testing::AssertionResult ends_like_quit(base::Child& child, int signal_number) {
  ::kill(child.pid(), signal_number);
  auto status = child.wait_for(std::chrono::seconds(60));
  if (!status) return ::testing::AssertionFailure() << "still running after signal " << signal_number;
  if (status->exit_code != 0) return ::testing::AssertionFailure() << status->status_text();
  return ::testing::AssertionSuccess();
}

TEST(TerminationSignal, EndsTheAppWithStatusZeroLikeQuit) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    orvix::testing::TempDir home;
    auto child = started(home);
    ASSERT_TRUE(child) << "no address";
    EXPECT_TRUE(ends_like_quit(*child, signal_number));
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
  auto child = started(home, {{"TMPDIR", temp.string()}});
  ASSERT_TRUE(child) << "no address";
  ASSERT_TRUE(orvix::testing::eventually([&] { return !fresh_folders().empty(); }, std::chrono::seconds(60)))
      << "the run made no folder of its own";
  ASSERT_EQ(fresh_folders().size(), 1u);
  EXPECT_TRUE(ends_like_quit(*child, SIGTERM));
  EXPECT_TRUE(fresh_folders().empty());
  EXPECT_EQ(orvix::testing::read_text(temp / core::audio_capture::private_audio_dir_name()), "not a folder");
}

}  // namespace
}  // namespace orvix::app
