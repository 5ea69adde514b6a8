// The desktop's file services through its own command-line tools: a folder is shown with
// `xdg-open` and a file or folder goes to the trash with `gio trash`. The running applications and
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

class XdgWorkspace final : public Workspace {
 public:
  struct Options {
    // A tool still running then is stopped: a wait must never hang its caller.
    std::chrono::milliseconds reveal_time_limit{30000};
    std::chrono::milliseconds trash_time_limit{120000};
  };

  explicit XdgWorkspace(std::shared_ptr<Workspace> inner);
  XdgWorkspace(std::shared_ptr<Workspace> inner, Options options);

  std::optional<RunningApp> frontmost_app() override;
  std::optional<RunningApp> running_app(int32_t pid) override;
  std::vector<RunningApp> running_apps() override;
  bool activate(int32_t pid) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  // Opens the folder itself, or the folder that holds a file, with xdg-open in the background: the
  // file manager may take its time, and nobody waits for its answer.
  std::expected<void, std::string> reveal(const std::string& path) override;
  // `gio trash <path>`, waited for.
  std::expected<void, TrashFailure> move_to_trash(const std::string& path) override;

 private:
  std::shared_ptr<Workspace> inner_;
  Options options_;
};

}  // namespace orvix::platform
