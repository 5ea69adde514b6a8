// The private temporary files of a run: a later start removes what an ended run left, never what
// a living one uses; the quit removes all of them. The other run is a real process (a fork of
// this one) that notes and makes its files and then lives on or is killed.
#include "core/speech/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/audio_capture.h"
#include "support/test_support.h"

namespace orvix::core::speech::temp_files {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

class TempFilesTest : public ::testing::Test {
 protected:
  // What a run makes: a recording in the private folder, a recogniser's output folder and a live
  // dictation's chunk folder in the temp folder, and a user's own file that happens to be noted.
  struct Made {
    fs::path path;
    bool ours;  // named as the app names its files
  };
  std::vector<Made> make_files(const std::string& tag) {
    const fs::path recordings = *audio_capture::private_audio_dir();
    const std::vector<Made> made = {
        {recordings / ("orvix-whisper-" + tag + ".wav"), true},
        {tmp_.path() / ("orvix-whisper-output-" + tag), true},
        {tmp_.path() / ("orvix-live-dictation-" + tag), true},
        {tmp_.path() / ("notes-" + tag + ".txt"), false},
    };
    for (const Made& entry : made) {
      note(entry.path);
      if (entry.path.filename().string().find('.') != std::string::npos) {
        orvix::testing::write_text(entry.path, "voice");
      } else {
        fs::create_directories(entry.path);
        orvix::testing::write_text(entry.path / "orvix-1.txt", "transcript");
        orvix::testing::write_text(entry.path / "chunk-0001.wav", "voice");
      }
    }
    return made;
  }

  // Another run: a process that makes its files, says so, and waits to be ended.
  pid_t start_another_run(const std::string& tag) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t run = ::fork();
    if (run == 0) {
      make_files(tag);
      (void)!::write(ready[1], "r", 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool made = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return made ? run : -1;
  }

  static void end(pid_t run, int signal_number) {
    ::kill(run, signal_number);
    ::waitpid(run, nullptr, 0);
  }

  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(TempFilesTest, AStartRemovesWhatAnEndedRunLeftAndNothingOfALivingOne) {
  const pid_t living = start_another_run("living");
  const pid_t killed = start_another_run("killed");
  ASSERT_GT(living, 0);
  ASSERT_GT(killed, 0);
  end(killed, SIGKILL);

  EXPECT_EQ(remove_left_by_ended_runs(), 1u);
  for (const char* tag : {"living", "killed"}) {
    SCOPED_TRACE(tag);
    const bool ended = std::string(tag) == "killed";
    for (const fs::path& path : {*audio_capture::private_audio_dir() / (std::string("orvix-whisper-") + tag + ".wav"),
                                 tmp_.path() / (std::string("orvix-whisper-output-") + tag),
                                 tmp_.path() / (std::string("orvix-live-dictation-") + tag)}) {
      EXPECT_EQ(fs::exists(path), !ended) << path;
    }
    // Only what the app names as its own goes, whatever the notes say.
    EXPECT_TRUE(fs::exists(tmp_.path() / (std::string("notes-") + tag + ".txt")));
  }
  // Nothing is done twice.
  EXPECT_EQ(remove_left_by_ended_runs(), 0u);

  end(living, SIGKILL);
  EXPECT_EQ(remove_left_by_ended_runs(), 1u);
  EXPECT_FALSE(fs::exists(tmp_.path() / "orvix-whisper-output-living"));
  // What is left in the private folder: nothing of either run, its notes included.
  EXPECT_TRUE(fs::is_empty(*audio_capture::private_audio_dir()));
}

TEST_F(TempFilesTest, TheQuitRemovesEveryFileOfTheRun) {
  const std::vector<Made> made = make_files("this");
  temp_files::remove(made[0].path);
  EXPECT_FALSE(fs::exists(made[0].path));
  remove_all();
  for (const Made& entry : made) EXPECT_FALSE(fs::exists(entry.path)) << entry.path;
  // This run lives on: a start leaves its notes alone.
  EXPECT_EQ(remove_left_by_ended_runs(), 0u);
}

// Each file removed by its user as the run goes: nothing of the run, its notes included, is left
// in the private folder.
TEST_F(TempFilesTest, ARunWhoseFilesAreAllRemovedKeepsNoNotes) {
  for (const Made& entry : make_files("used")) temp_files::remove(entry.path);
  EXPECT_TRUE(fs::is_empty(*audio_capture::private_audio_dir()));
}

}  // namespace
}  // namespace orvix::core::speech::temp_files
