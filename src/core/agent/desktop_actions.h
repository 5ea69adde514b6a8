// What the voice agent does on the desktop: open an application or a file, bring a running
// application forward, type text, move a file or folder to the trash and press a menu
// command's key chord. Opening and trashing run the desktop's own tools as child processes, each
// with a time limit and the path or name as an argument of its own; activation, typing and
// chords go through the platform's workspace and key tap.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "platform/key_tap.h"
#include "platform/platform.h"

namespace orvix::core::agent {

// The argument vectors of the desktop's tools.
struct DesktopCommands {
  std::function<std::vector<std::string>(const std::string& app)> open_app;
  std::function<std::vector<std::string>(const std::string& path)> open_path;
  std::function<std::vector<std::string>(const std::string& path)> trash;
};
// Linux desktops: `gtk-launch -- APP`, `xdg-open PATH`, `gio trash -- PATH`.
DesktopCommands xdg_desktop_commands();
// macOS: `open -a APP`, `open PATH`, and Finder's delete through `osascript`, the path handed to
// the script as its argument rather than written into its text.
DesktopCommands macos_desktop_commands();
// The set of the system this program is built for.
DesktopCommands native_desktop_commands();

// The key letter and modifiers of a menu command ("cut", "copy", "paste", "undo", "redo",
// "save", "new_file", "select_all"; trimmed and ASCII-lower-cased first), with `primary` as the
// command modifier of the desktop (Command on macOS, Ctrl elsewhere); none for another command.
std::optional<platform::KeyChord> menu_command_chord(std::string_view command, const platform::KeyChord& primary);

// Runs the prepared child to its end (or its time limit) and tells how it went:
// "Failed to execute command: {}" when it cannot start, "{} did not finish in time ({} s)"
// with the program when stopped at the limit, its trimmed standard error (or "Command failed")
// for another status than 0.
std::expected<void, std::string> run_status(const base::ProcessSpec& command);

class DesktopActions {
 public:
  struct Options {
    DesktopCommands commands = native_desktop_commands();
    std::chrono::milliseconds open_time_limit{std::chrono::seconds(60)};
    std::chrono::milliseconds trash_time_limit{std::chrono::seconds(120)};
  };

  explicit DesktopActions(platform::Platform app);
  DesktopActions(platform::Platform app, Options options);
  virtual ~DesktopActions() = default;

  virtual std::expected<void, std::string> open_app(const std::string& app);
  virtual std::expected<void, std::string> open_path(const std::string& path);
  // False for a pid of 0 or less, one of no running application, and a refused activation.
  virtual bool activate(int32_t pid);
  // In runs of 32 UTF-16 code units with no pause, to the process when a pid is given.
  virtual std::expected<void, std::string> type_text(const std::string& text, std::optional<int32_t> pid);
  virtual std::expected<void, std::string> move_to_trash(const std::string& path);
  // "Unsupported menu command: {}" for a command outside the table.
  virtual std::expected<void, std::string> press_menu_command(const std::string& command);

 private:
  std::expected<void, std::string> run_tool(std::vector<std::string> argv, std::chrono::milliseconds limit);
  platform::Platform app_;
  Options options_;
};

}  // namespace orvix::core::agent
