// Unpacks downloaded tar archives (any compression libarchive reads) without trusting them: every
// member lands inside the target folder or the whole archive is refused.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvix::base {

// Unpacks `archive` into `dir`, an existing folder the caller owns. Refused, with a text naming
// the member: an absolute path, a ".." component, a member that would be written through a
// symbolic link, a symbolic link whose target is absolute or leads out of `dir` (checked by name
// and again once everything is unpacked, since links can chain), a hard link to anything but a
// regular file already unpacked, device nodes, fifos and sockets, and setuid or setgid members.
// Files are written 0600, or 0700 when the member is executable; folders 0700. Owners, times and
// other mode bits are never restored. After an error, whatever was unpacked stays in `dir` for the
// caller to remove.
std::expected<void, std::string> extract_archive_into(const std::filesystem::path& archive,
                                                      const std::filesystem::path& dir);

}  // namespace orvix::base
