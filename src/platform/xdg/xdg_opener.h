// Opening through the desktop's own opener (xdg-open, or GLib's `gio open` where there is no
// xdg-open): the shell's opener plugin on a desktop, and what the workspace opens and reveals.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "base/files.h"
#include "platform/opener.h"

namespace orvix::platform {

// How long an opener has to fail before it counts as having handed the item on: one that is
// still running then may be a browser's or a file manager's launcher that stays as long as they
// do.
inline constexpr std::chrono::milliseconds kOpenVerdictTime{5000};
// An opener still running after this is ended, but not what it started.
inline constexpr std::chrono::milliseconds kOpenerTimeLimit{30000};

// Opens a URL or a path with the desktop's opener. Fails when none is installed, when it cannot
// be started, or when it fails within `verdict`; one still running then is left to finish. A
// target that begins with "-" is refused: xdg-open, which takes no "--", would read it as an
// option. A failure reads as the user would say it ("Could not open "orvix.log": no app is set
// up to open it."), naming the target by `what` (`the folder "WhisperModels"`), or when that is
// empty a file address by its file's name in quotes and anything else whole.
std::expected<void, std::string> open_with_desktop(const std::string& target,
                                                   std::chrono::milliseconds verdict = kOpenVerdictTime,
                                                   std::chrono::milliseconds limit = kOpenerTimeLimit,
                                                   const std::string& what = {});

// The folder that shows `path` (the folder itself, or the one that holds a file), canonical.
// Only an absolute path to something that exists has one; otherwise a sentence saying why.
std::expected<std::string, std::string> folder_to_reveal(const std::string& path);

using base::file_uri;

// Opens the folder that shows `path` (folder_to_reveal) as its file_uri.
std::expected<void, std::string> reveal_folder_of(const std::string& path,
                                                  std::chrono::milliseconds verdict = kOpenVerdictTime,
                                                  std::chrono::milliseconds limit = kOpenerTimeLimit);

class XdgOpener final : public OpenerPlugin {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  // Opens the folder that holds the item (the opener cannot select an item in it).
  std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;
};

}  // namespace orvix::platform
