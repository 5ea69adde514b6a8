// The private temporary files and folders of this run: recordings, a recogniser's output, live
// dictation chunks. Each is noted before it is made and forgotten when it is removed. While any
// is noted, the notes are also in a file of this run in the user's private temp folder, locked
// by the run: a later start removes what a run left that ended without its clean-up (killed,
// crashed), and leaves alone what a run that still lives is using.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::speech::temp_files {

// The system temp folder (TMPDIR, else "/tmp"), absolute and written one way.
std::filesystem::path temp_dir();

// The app's own folders in the temp folder, "{prefix}{uuid}": a recogniser's output and a live
// dictation's chunks. (Its recordings are "orvix-{stem}-{uuid}.wav" in the private folder of
// audio_capture::private_audio_dir.)
inline constexpr std::string_view kWhisperOutputPrefix = "orvix-whisper-output-";
inline constexpr std::string_view kLiveDictationPrefix = "orvix-live-dictation-";
// A fresh path for one of them, noted; the caller makes the folder.
std::filesystem::path noted_folder_path(std::string_view prefix);

// Notes a path (a file, or a folder of files) that this run is about to make.
void note(const std::filesystem::path& path);

// Removes what stands at the path (a file, or a folder with everything in it; a failure is
// ignored, it may be gone already) and forgets it.
void remove(const std::filesystem::path& path);

// At the end of the process: removes every path noted. The notes stay until the process ends, when
// what a thread still made meanwhile goes too.
void remove_all();

// The last step of the app's own way out, which ends the process without the exit hooks: every
// path noted goes, then the notes, and the fresh private folder this process made, once empty.
void end_of_run();

// The same from a crash handler, at once and with system calls only.
void remove_all_from_signal_handler();

struct LeftByEndedRuns {
  size_t runs = 0;  // ended runs whose files were removed
  // Private folders that were open to other users (private now): what is in them may be someone
  // else's doing, and stays.
  std::vector<std::filesystem::path> untrusted;
  // A line for the log for each file under the notes' name that no run of the app wrote (not a
  // regular file, or longer than notes grow): left where it is, unread.
  std::vector<std::string> notes_left_alone;
};

// At a start: removes what ended runs of this user left, as far as it is the app's own: notes
// that are as the app writes them, in a private folder that nobody else could write to, and of
// the paths they list only the app's own names directly in that folder or in the temp folder,
// never through a link. The fresh private folders of ended runs go too.
LeftByEndedRuns remove_left_by_ended_runs();

}  // namespace orvix::core::speech::temp_files
