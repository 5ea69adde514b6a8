// The private temporary files and folders of this run: recordings, a recogniser's output, live
// dictation chunks. Each is noted before it is made and forgotten when it is removed. While any
// is noted, the notes are also in a file of this run in the user's private temp folder, locked
// by the run: a later start removes what a run left that ended without its clean-up (killed,
// crashed), and leaves alone what a run that still lives is using.
#pragma once

#include <cstddef>
#include <filesystem>

namespace orvix::core::speech::temp_files {

// Notes a path (a file, or a folder of files) that this run is about to make. Only a name that
// begins "orvix-" is ever removed through the notes of an ended run.
void note(const std::filesystem::path& path);

// Removes what stands at the path (a file, or a folder with everything in it; a failure is
// ignored, it may be gone already) and forgets it.
void remove(const std::filesystem::path& path);

// At the end of the process: removes every path noted. The notes stay until the process ends, when
// what a thread still made meanwhile goes too.
void remove_all();

// The same from a crash handler, at once and with system calls only.
void remove_all_from_signal_handler();

// At a start: removes what ended runs of this user left in their notes; how many such runs
// there were.
size_t remove_left_by_ended_runs();

}  // namespace orvix::core::speech::temp_files
