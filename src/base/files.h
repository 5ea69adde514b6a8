// File helpers for the files the app owns: private folders, private files and whole-file replaces
// that never leave a half-written file behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace orvix::base {

// Creates the folder and every missing parent with mode 0700 (existing ones keep their mode).
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);
// The same; on failure the errno of the step that failed (ENOTDIR when the path is no folder).
std::expected<void, int> create_private_dirs_errno(const std::filesystem::path& dir);

// Takes every right of group and others from an existing folder of this user (0777 becomes 0700). A link, a folder of
// another user or a missing path is left as it is (false); true when the folder is private now.
bool tighten_private_dir(const std::filesystem::path& dir);

// Whether write_file_atomic waits until the bytes and the rename are on the disk.
enum class FlushToDisk { kYes, kNo };

// Writes `bytes` to a temp file beside `target` (mode `mode`), flushes it to disk, renames it
// over the target and flushes the folder (kNo leaves both flushes to the system). On failure the
// target is untouched and the temp gone.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view bytes, mode_t mode = 0600,
                                                   FlushToDisk flush = FlushToDisk::kYes);

// The temporaries that write_file_atomic names ".<name>.tmp-XXXXXXXX" beside `target`: removes
// those that are plain files of this user (left by a write that was cut short) and returns how
// many went. Anything else of that name is left alone.
size_t remove_stale_temporaries(const std::filesystem::path& target);

// Why a file was not read back: nothing there, something other than a regular file (a named
// pipe, a device, a folder: never opened for reading, as it could block or never end), a file
// larger than the caller's bound, or the system's error.
struct ReadFailure {
  enum class Kind { kMissing, kNotRegular, kTooLarge, kUnreadable };
  Kind kind = Kind::kUnreadable;
  int error = 0;      // kMissing, kUnreadable: the errno
  mode_t type = 0;    // kNotRegular: the S_IFMT bits of what stands there
  size_t bound = 0;   // kTooLarge: the bound it went past
  // "a named pipe, not a regular file", "larger than 1 MiB", "Permission denied (os error 13)"
  // ("Is a directory (os error 21)" for a folder).
  std::string text() const;
  // Something other than a folder stands at the name (a file the app could not take): a save
  // that would replace it keeps it aside first.
  bool left_a_file() const;
};

// A file the app reads back: opened without blocking and without becoming a controlling terminal,
// taken only when it is a regular file (links followed), and read no further than `max_bytes`,
// one more byte telling a file past the bound. A file of the system's that tells no size (in /proc)
// is read the same way.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, size_t max_bytes);
// The same through a descriptor the caller opened (with O_NONBLOCK, and O_NOFOLLOW or openat as it
// needs); it stays open.
std::expected<std::string, ReadFailure> read_regular_fd(int fd, size_t max_bytes);
// A regular file opened for reading the same way, for a caller that streams it.
std::expected<UniqueFd, ReadFailure> open_regular_file(const std::filesystem::path& path);
// "16 MiB", "64 KiB", "1000 bytes": a bound as the log says it.
std::string byte_bound_text(size_t bytes);

// Appends bytes with one write-all call, creating the file with `mode` when missing.
std::expected<void, std::string> append_file(const std::filesystem::path& path, std::string_view bytes,
                                             mode_t mode = 0600);

std::string errno_text(int error);
// The system's wording with its number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error);

// Writes every byte, retrying short writes and EINTR; false with errno set on failure.
bool write_all_fd(int fd, std::string_view bytes);

// Creates a new folder for this process alone: mode 0700 from the start (missing parents are made
// with create_private_dirs). A folder that already exists is an error, so one made by someone else
// is never used. The error is the system's text ("File exists (os error 17)").
std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir);

// "file://" and the path with every byte but letters, digits, "-._~" and "/" percent-encoded:
// an address that no opener reads as an option, as another scheme, or with a query or fragment.
std::string file_uri(const std::string& absolute_path);

// The text with each "%XX" (two hex digits, either case) as its byte; a "%" without two hex
// digits after it stays as it is. Once only: "%2541" becomes "%41".
std::string percent_decoded(std::string_view text);

// A file or folder as a sentence for the user names it: `"NAME"`, its own name (the whole path
// for "/"), invalid UTF-8 replaced.
std::string quoted_name(const std::string& path);
// `the folder "NAME"` (quoted_name).
std::string folder_named(const std::string& folder);

}  // namespace orvix::base
