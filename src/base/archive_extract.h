// Unpacks downloaded tar archives (any compression libarchive reads) without trusting them: every
// member lands inside the target folder or the whole archive is refused, and an archive that would
// unpack to more than its caller allows, in bytes or in entries, or fill the disk, is stopped.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace orvix::base {

// No real archive names a member deeper or longer than this; a name beyond either is refused
// before anything of it is made.
inline constexpr size_t kMaxMemberDepth = 64;               // components, the member's own included
inline constexpr size_t kMaxMemberNameBytes = PATH_MAX - 1;  // the name as the archive gives it

struct ExtractLimits {
  // The most all entries together may take: each member's declared size (a sparse one's too), and
  // at least one 4 KiB block for every entry made: every member, folders and links included, and
  // every folder that a member's name implies without the archive listing it.
  uint64_t max_total_bytes = std::numeric_limits<uint64_t>::max();
  // The most entries (files, folders, links) that may be made, counted as for max_total_bytes.
  uint64_t max_entries = std::numeric_limits<uint64_t>::max();
  // Unpacking stops before the free space of the folder's file system would drop below this.
  uint64_t keep_free_bytes = 0;
  // Likewise for its free inodes; a file system without a fixed number of them is not asked.
  uint64_t keep_free_inodes = 0;
};

struct ExtractError {
  enum class Kind {
    Refused,         // a member that may not be unpacked, an unreadable archive, a file system error
    TooLarge,        // beyond ExtractLimits::max_total_bytes
    TooManyEntries,  // beyond ExtractLimits::max_entries
    TooDeep,         // a name deeper than kMaxMemberDepth or longer than kMaxMemberNameBytes
    NoSpace,         // the free space would drop below ExtractLimits::keep_free_bytes, or the disk is full
    NoInodes,        // the free inodes would drop below ExtractLimits::keep_free_inodes
  };
  Kind kind = Kind::Refused;
  std::string reason;
  std::string member;  // the member's name as the archive gives it; empty when none is concerned

  // "{reason}: {member}", or the reason alone.
  std::string text() const { return member.empty() ? reason : reason + ": " + member; }
};

// Unpacks `archive` into `dir`, an existing folder the caller owns. Refused: an absolute path, a
// ".." component, a member that would be written through a symbolic link, a symbolic link whose
// target is absolute or leads out of `dir` or into a loop of links (resolved by name through the
// links unpacked before it, whether or not anything is at its end, and every link again once
// everything is unpacked, since a later link can turn an earlier one), a hard link to anything but
// a regular file already unpacked, device nodes, fifos and sockets, setuid or setgid members, and
// names (of members or of what hard links lead to) beyond kMaxMemberDepth or kMaxMemberNameBytes.
// Files are written 0600, or 0700 when the member is executable; folders 0700. Owners, times and
// other mode bits are never restored. After an error, whatever was unpacked stays in `dir` for the
// caller to remove.
std::expected<void, ExtractError> extract_archive_into(const std::filesystem::path& archive,
                                                       const std::filesystem::path& dir,
                                                       const ExtractLimits& limits = {});

}  // namespace orvix::base
