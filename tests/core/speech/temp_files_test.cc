// The private temporary files of a run: a later start removes what an ended run left, never what
// a living one uses, and nothing that is not the app's own whatever a notes file says; the quit
// removes all of them. The other run is a real process (a fork of this one) that notes and makes
// its files with the app's own calls and then lives on, quits or is killed.
#include "core/speech/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "core/audio_capture.h"
#include "support/test_support.h"

namespace orvix::core::speech::temp_files {
namespace {

namespace fs = std::filesystem;
using orvix::testing::ForkedHelper;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

bool stands(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::string uuid() { return base::uuid_v4(); }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The fresh private folders in the temp folder: "orvix-audio-XXXXXX".
std::vector<fs::path> fresh_private_folders(const fs::path& temp) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp)) {
    if (audio_capture::is_fallback_audio_dir_name(entry.path().filename().string())) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Notes as the app writes them (one name, 0600, this user's), nobody's lock on them: an ended run's.
fs::path write_notes(const fs::path& folder, const std::vector<fs::path>& listed) {
  const fs::path notes = folder / ("orvix-run-" + uuid());
  std::string text;
  for (const fs::path& path : listed) text += path.string() + "\n";
  orvix::testing::write_text(notes, text);
  fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write);
  return notes;
}

class TempFilesTest : public ::testing::Test {
 protected:
  // What a run makes, each the way the app makes it: recordings and the Qwen engine's prepared
  // file in the private folder, a recogniser's output folder and a live dictation's chunk folder
  // in the temp folder, and a user's own file that happens to be noted.
  struct Made {
    fs::path path;
    bool ours;  // named as the app names its files
  };
  static std::vector<Made> make_files(const fs::path& temp) {
    const fs::path recordings = *audio_capture::private_audio_dir();
    std::vector<Made> made;
    for (const char* stem : {"whisper", "parakeet", "qwen", "mic-monitor"}) {
      made.push_back({*audio_capture::temp_recording_path(stem), true});
    }
    made.push_back({recordings / ("orvix-qwen-prepared-" + uuid() + ".wav"), true});
    made.push_back({noted_folder_path(kWhisperOutputPrefix), true});
    made.push_back({noted_folder_path(kLiveDictationPrefix), true});
    made.push_back({temp / ("notes-" + uuid() + ".txt"), false});
    for (const Made& entry : made) {
      note(entry.path);
      if (entry.path.has_extension()) {
        orvix::testing::write_text(entry.path, "voice");
      } else {
        fs::create_directories(entry.path);
        orvix::testing::write_text(entry.path / ("orvix-" + uuid() + ".txt"), "transcript");
        orvix::testing::write_text(entry.path / "chunk_0000.wav", "voice");
      }
    }
    return made;
  }

  // Another run: a process that makes its files, says which, and waits to be ended.
  struct Run {
    std::unique_ptr<ForkedHelper> process;
    std::vector<Made> made;
  };
  static Run start_another_run(const fs::path& temp) {
    Run run;
    run.process = std::make_unique<ForkedHelper>([&] {
      std::string answer;
      for (const Made& entry : make_files(temp)) answer += (entry.ours ? "1" : "0") + entry.path.string() + "\n";
      return answer;
    });
    std::istringstream lines(run.process->answer());
    for (std::string line; std::getline(lines, line);) run.made.push_back({line.substr(1), line[0] == '1'});
    return run;
  }

  // What this process noted is its run's, however the test went: each test ends it as the app's
  // way out does, so the next one starts as a fresh run.
  void TearDown() override { end_of_run(); }

  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(TempFilesTest, AStartRemovesWhatAnEndedRunLeftAndNothingOfALivingOne) {
  Run living = start_another_run(tmp_.path());
  Run killed = start_another_run(tmp_.path());
  ASSERT_EQ(living.made.size(), 8u);
  ASSERT_EQ(killed.made.size(), 8u);
  killed.process->end(SIGKILL);

  EXPECT_EQ(remove_left_by_ended_runs().runs, 1u);
  for (const Made& entry : killed.made) {
    // Only what the app names as its own goes, whatever the notes say.
    EXPECT_EQ(stands(entry.path), !entry.ours) << entry.path;
  }
  for (const Made& entry : living.made) EXPECT_TRUE(stands(entry.path)) << entry.path;
  // Nothing is done twice.
  EXPECT_EQ(remove_left_by_ended_runs().runs, 0u);

  living.process->end(SIGKILL);
  const LeftByEndedRuns left = remove_left_by_ended_runs();
  EXPECT_EQ(left.runs, 1u);
  EXPECT_TRUE(left.untrusted.empty());
  for (const Made& entry : living.made) EXPECT_EQ(stands(entry.path), !entry.ours) << entry.path;
  // What is left in the private folder: nothing of either run, its notes included.
  EXPECT_TRUE(fs::is_empty(*audio_capture::private_audio_dir()));
}

// What a notes file lists goes only when the notes are as the app writes them, in a folder
// nobody else could write to, and only what the app itself makes, directly in its own folders.
TEST_F(TempFilesTest, NothingButTheAppsOwnNamesInItsOwnFoldersIsRemoved) {
  struct Row {
    const char* what;
    size_t runs;  // the ended runs the start counts
    bool untrusted;
    // Builds the scene in the temp folder; what must still stand afterwards.
    std::function<std::vector<fs::path>(const fs::path& temp, const fs::path& recordings)> scene;
  };
  const std::vector<Row> rows = {
      {"a hard-linked notes file", 0, false,
       [](const fs::path& temp, const fs::path& recordings) {
         const fs::path victim = recordings / ("orvix-whisper-" + uuid() + ".wav");
         orvix::testing::write_text(victim, "voice");
         const fs::path mine = write_notes(temp, {victim});
         fs::create_hard_link(mine, recordings / ("orvix-run-" + uuid()));
         return std::vector<fs::path>{victim, mine};
       }},
      {"notes others may read", 0, false,
       [](const fs::path&, const fs::path& recordings) {
         const fs::path victim = recordings / ("orvix-whisper-" + uuid() + ".wav");
         orvix::testing::write_text(victim, "voice");
         const fs::path notes = write_notes(recordings, {victim});
         fs::permissions(notes, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
         return std::vector<fs::path>{victim, notes};
       }},
      {"notes that are a link", 0, false,
       [](const fs::path& temp, const fs::path& recordings) {
         const fs::path victim = recordings / ("orvix-whisper-" + uuid() + ".wav");
         orvix::testing::write_text(victim, "voice");
         const fs::path elsewhere = write_notes(temp, {victim});
         const fs::path link = recordings / ("orvix-run-" + uuid());
         fs::create_symlink(elsewhere, link);
         return std::vector<fs::path>{victim, elsewhere, link};
       }},
      {"a notes file in a repaired folder", 0, true,
       [](const fs::path& temp, const fs::path& recordings) {
         Run killed = start_another_run(temp);
         killed.process->end(SIGKILL);
         fs::permissions(recordings, fs::perms::all);
         std::vector<fs::path> stay;
         for (const Made& entry : killed.made) stay.push_back(entry.path);
         for (const fs::directory_entry& entry : fs::directory_iterator(recordings)) stay.push_back(entry.path());
         return stay;
       }},
      {"a listed path outside the temp folders", 1, false,
       [](const fs::path& temp, const fs::path& recordings) {
         const fs::path home = temp / "home";
         const std::vector<fs::path> victims = {
             home / ("orvix-whisper-" + uuid() + ".wav"),
             home / "Documents" / ("orvix-live-dictation-" + uuid()),
             // The app's names, but not where the app puts them.
             temp / ("orvix-whisper-" + uuid() + ".wav"),
             recordings / ("orvix-whisper-output-" + uuid()),
         };
         for (const fs::path& victim : victims) {
           if (victim.has_extension()) {
             orvix::testing::write_text(victim, "keep me");
           } else {
             orvix::testing::write_text(victim / "inside.txt", "keep me");
           }
         }
         write_notes(recordings, victims);
         return victims;
       }},
      {"a listed path through a linked folder", 1, false,
       [](const fs::path& temp, const fs::path& recordings) {
         const fs::path other = temp / "other";
         const fs::path in_other = other / ("orvix-whisper-" + uuid() + ".wav");
         orvix::testing::write_text(in_other, "keep me");
         fs::create_directory_symlink(other, temp / "linked");
         // A link to the private folder itself: the file is where the app's recordings are.
         fs::create_directory_symlink(recordings, temp / "private-link");
         const fs::path in_private = recordings / ("orvix-whisper-" + uuid() + ".wav");
         orvix::testing::write_text(in_private, "keep me");
         // The app's own name, but a link to a folder of the user's.
         orvix::testing::write_text(other / "Documents" / "orvix-notes-2026.txt", "keep me");
         const fs::path linked_name = temp / ("orvix-live-dictation-" + uuid());
         fs::create_directory_symlink(other / "Documents", linked_name);
         write_notes(recordings, {temp / "linked" / in_other.filename(), temp / "private-link" / in_private.filename(),
                                  linked_name});
         return std::vector<fs::path>{in_other, in_private, linked_name, other / "Documents" / "orvix-notes-2026.txt"};
       }},
      {"a name of the app's prefix but not its pattern", 1, false,
       [](const fs::path& temp, const fs::path& recordings) {
         const std::string id = uuid();
         std::string upper = id;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         const std::vector<fs::path> files = {
             recordings / "orvix-y.txt",
             temp / "orvix-notes-2026.txt",
             recordings / "orvix-whisper-notauuid.wav",
             recordings / ("orvix-whisper-" + id + ".txt"),
             recordings / ("orvix-whisper-" + id + ".wav.bak"),
             recordings / ("orvix-whisper-" + upper + ".wav"),
             recordings / ("orvix-Whisper-" + id + ".wav"),
             recordings / ("orvix--" + id + ".wav"),
             recordings / ("orvix-whisper--" + id + ".wav"),
             recordings / ("orvix-" + id + ".wav"),
         };
         const std::vector<fs::path> folders = {
             temp / ("orvix-whisper-output-" + id + "x"),
             temp / ("orvix-whisper-output-" + id.substr(1)),
             temp / ("orvix-live-dictation" + id),
             temp / ("orvix-parakeet-" + id),
         };
         std::vector<fs::path> listed = files;
         for (const fs::path& file : files) orvix::testing::write_text(file, "keep me");
         for (const fs::path& folder : folders) {
           orvix::testing::write_text(folder / "inside.txt", "keep me");
           listed.push_back(folder);
         }
         // The app's own names, but a folder where a recording is and a file where a folder is.
         const fs::path folder_as_recording = recordings / ("orvix-whisper-" + id + ".wav");
         orvix::testing::write_text(folder_as_recording / "inside.txt", "keep me");
         const fs::path file_as_folder = temp / ("orvix-whisper-output-" + id);
         orvix::testing::write_text(file_as_folder, "keep me");
         listed.push_back(folder_as_recording);
         listed.push_back(file_as_folder);
         write_notes(recordings, listed);
         return listed;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const fs::path recordings = *audio_capture::private_audio_dir();
    const std::vector<fs::path> stay = row.scene(temp.path(), recordings);
    ASSERT_FALSE(stay.empty());

    const LeftByEndedRuns left = remove_left_by_ended_runs();
    EXPECT_EQ(left.runs, row.runs);
    if (row.untrusted) {
      EXPECT_EQ(left.untrusted, std::vector<fs::path>{recordings});
      EXPECT_EQ(mode_of(recordings), 0700u) << "private again";
    } else {
      EXPECT_TRUE(left.untrusted.empty());
    }
    for (const fs::path& path : stay) {
      EXPECT_TRUE(stands(path)) << path;
      if (fs::is_directory(fs::symlink_status(path))) EXPECT_FALSE(fs::is_empty(path)) << path;
    }
    // Counted once: a second start finds the same (a repaired folder stays untrusted in this process).
    EXPECT_EQ(remove_left_by_ended_runs().runs, 0u);
    for (const fs::path& path : stay) EXPECT_TRUE(stands(path)) << path;
  }
}

// Where another user holds the usual private folder, each run makes a fresh one of its own: it goes
// with a run that quits, a start removes that of a killed run, and leaves a living run's alone.
TEST_F(TempFilesTest, AFreshPrivateFolderGoesWithItsRunOrAtTheNextStart) {
  struct Holder {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path&)> take;
  };
  const std::vector<Holder> holders = {
      {"a folder of another user", true,
       [](const fs::path& usual) {
         fs::create_directory(usual);
         ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
       }},
      {"a file", false, [](const fs::path& usual) { orvix::testing::write_text(usual, "not a folder"); }},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.what);
    if (holder.needs_root && ::geteuid() != 0) continue;
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    holder.take(temp.path() / audio_capture::private_audio_dir_name());

    Run living = start_another_run(temp.path());
    Run killed = start_another_run(temp.path());
    ASSERT_EQ(living.made.size(), 8u);
    ASSERT_EQ(killed.made.size(), 8u);
    const fs::path living_folder = living.made.front().path.parent_path();
    const fs::path killed_folder = killed.made.front().path.parent_path();
    ASSERT_NE(living_folder, killed_folder);
    ASSERT_TRUE(audio_capture::is_fallback_audio_dir_name(killed_folder.filename().string())) << killed_folder;
    killed.process->end(SIGKILL);

    // A run that quits takes its folder with it, through exit() or through the app's own way out,
    // which ends the process without the exit hooks.
    for (const bool own_way_out : {false, true}) {
      SCOPED_TRACE(own_way_out ? "the app's way out" : "exit()");
      const fs::path told = temp.path() / "quitting";
      ForkedHelper quitting([&]() -> std::string {
        const fs::path file = *audio_capture::temp_recording_path("whisper");
        orvix::testing::write_text(file, "voice");
        orvix::testing::write_text(told, file.parent_path().string());
        if (own_way_out) {
          end_of_run();
          ::_exit(0);
        }
        std::exit(0);
      });
      quitting.end();
      const fs::path quitting_folder = orvix::testing::read_text(told);
      ASSERT_TRUE(audio_capture::is_fallback_audio_dir_name(quitting_folder.filename().string())) << quitting_folder;
      EXPECT_FALSE(stands(quitting_folder));
    }

    std::vector<fs::path> before = {living_folder, killed_folder};
    std::sort(before.begin(), before.end());
    EXPECT_EQ(fresh_private_folders(temp.path()), before);
    const LeftByEndedRuns left = remove_left_by_ended_runs();
    EXPECT_EQ(left.runs, 1u);
    EXPECT_TRUE(left.untrusted.empty());
    for (const Made& entry : killed.made) EXPECT_EQ(stands(entry.path), !entry.ours) << entry.path;
    for (const Made& entry : living.made) EXPECT_TRUE(stands(entry.path)) << entry.path;
    // A start makes no folder of its own to do it, and each start finds the same.
    EXPECT_EQ(fresh_private_folders(temp.path()), std::vector<fs::path>{living_folder});
    EXPECT_EQ(remove_left_by_ended_runs().runs, 0u);
    EXPECT_EQ(fresh_private_folders(temp.path()), std::vector<fs::path>{living_folder});

    // This process's own, even empty, is a living run's.
    const fs::path own = *audio_capture::private_audio_dir();
    EXPECT_NE(own, living_folder);
    EXPECT_EQ(remove_left_by_ended_runs().runs, 0u);
    EXPECT_TRUE(fs::is_directory(own));

    living.process->end(SIGKILL);
    EXPECT_EQ(remove_left_by_ended_runs().runs, 1u);
    EXPECT_EQ(fresh_private_folders(temp.path()), std::vector<fs::path>{own});
    for (const Made& entry : living.made) EXPECT_EQ(stands(entry.path), !entry.ours) << entry.path;
    audio_capture::remove_fallback_audio_dir();
    EXPECT_TRUE(fresh_private_folders(temp.path()).empty());
  }
}

TEST_F(TempFilesTest, TheQuitRemovesEveryFileOfTheRun) {
  const std::vector<Made> made = make_files(tmp_.path());
  temp_files::remove(made[0].path);
  EXPECT_FALSE(fs::exists(made[0].path));
  remove_all();
  for (const Made& entry : made) EXPECT_FALSE(fs::exists(entry.path)) << entry.path;
  // This run lives on: a start leaves its notes alone.
  EXPECT_EQ(remove_left_by_ended_runs().runs, 0u);
}

// Each file removed by its user as the run goes: nothing of the run, its notes included, is left
// in the private folder.
TEST_F(TempFilesTest, ARunWhoseFilesAreAllRemovedKeepsNoNotes) {
  for (const Made& entry : make_files(tmp_.path())) temp_files::remove(entry.path);
  EXPECT_TRUE(fs::is_empty(*audio_capture::private_audio_dir()));
}

}  // namespace
}  // namespace orvix::core::speech::temp_files
