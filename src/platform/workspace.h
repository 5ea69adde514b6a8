// Running applications and the desktop's file and URL services.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvix::platform {

// As the system reports it: texts are not trimmed, and absent when the system gives none.
struct RunningApp {
  int32_t pid = 0;
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  bool operator==(const RunningApp&) const = default;
};

// Why a move to the trash did not happen.
struct TrashFailure {
  // The desktop's trash tool could not be started at all; `text` is the system's reason.
  // Otherwise it ran and refused, or did not finish in time.
  bool not_started = false;
  std::string text;
  bool operator==(const TrashFailure&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The application that receives key events, or none.
  virtual std::optional<RunningApp> frontmost_app() = 0;
  virtual std::optional<RunningApp> running_app(int32_t pid) = 0;
  virtual std::vector<RunningApp> running_apps() = 0;
  // Brings the application to the front, ahead of all others; false when it is unknown or the
  // system refuses.
  virtual bool activate(int32_t pid) = 0;

  // Opens the URL with its default handler.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the file or folder selected in the file manager.
  virtual std::expected<void, std::string> reveal(const std::string& path) = 0;
  virtual std::expected<void, TrashFailure> move_to_trash(const std::string& path) = 0;
};

}  // namespace orvix::platform
