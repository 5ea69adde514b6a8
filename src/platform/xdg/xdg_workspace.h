// The desktop's file services through its own command-line tools: a folder is shown with the
// desktop's opener (xdg_opener.h) and a file or folder goes to the trash with `gio trash`. The running applications and
// URLs stay with the workspace it wraps.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace orvix::platform {

// A tool still running after its limit is stopped: a wait must never hang its caller.
inline constexpr std::chrono::milliseconds kRevealTimeLimit{30000};
inline constexpr std::chrono::milliseconds kTrashTimeLimit{120000};

// Opens the folder itself, or the folder that holds a file, with the desktop's opener
// (reveal_folder_of): fails when the path is not absolute or does not exist, or when the opener
// fails within its verdict; the file manager it starts is not waited for.
std::expected<void, std::string> reveal_with_xdg_open(const std::string& path,
                                                      std::chrono::milliseconds limit = kRevealTimeLimit);
// `gio trash <path>`, waited for; a gio that cannot be started is "unavailable".
std::expected<void, TrashFailure> trash_with_gio(const std::string& path,
                                                 std::chrono::milliseconds limit = kTrashTimeLimit);

class XdgWorkspace final : public Workspace {
 public:
  struct Options {
    std::chrono::milliseconds reveal_time_limit = kRevealTimeLimit;
    std::chrono::milliseconds trash_time_limit = kTrashTimeLimit;
  };

  explicit XdgWorkspace(std::shared_ptr<Workspace> inner);
  XdgWorkspace(std::shared_ptr<Workspace> inner, Options options);

  std::optional<RunningApp> frontmost_app() override;
  std::optional<RunningApp> running_app(int32_t pid) override;
  std::vector<RunningApp> running_apps() override;
  bool activate(int32_t pid) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  // reveal_with_xdg_open and trash_with_gio.
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, TrashFailure> move_to_trash(const std::string& path) override;

 private:
  std::shared_ptr<Workspace> inner_;
  Options options_;
};

}  // namespace orvix::platform
