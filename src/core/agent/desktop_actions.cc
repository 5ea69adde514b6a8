#include "core/agent/desktop_actions.h"

#include <fmt/format.h>

#include <utility>

#include "base/unicode.h"
#include "core/agent/menu_commands.h"
#include "core/text/text_injector.h"

namespace orvix::core::agent {

namespace {

constexpr size_t kTypingChunkUnits = 32;

}  // namespace

DesktopCommands xdg_desktop_commands() {
  return DesktopCommands{
      // "--" first: a name such as "--help" is an application, never an option.
      [](const std::string& app) { return std::vector<std::string>{"gtk-launch", "--", app}; },
      [](const std::string& path) { return std::vector<std::string>{"xdg-open", path}; },
      [](const std::string& path) { return std::vector<std::string>{"gio", "trash", "--", path}; },
  };
}

DesktopCommands macos_desktop_commands() {
  return DesktopCommands{
      [](const std::string& app) { return std::vector<std::string>{"open", "-a", app}; },
      [](const std::string& path) { return std::vector<std::string>{"open", path}; },
      [](const std::string& path) {
        return std::vector<std::string>{"osascript", "-e", "on run argv",
                                        "-e", "tell application \"Finder\" to delete POSIX file (item 1 of argv)",
                                        "-e", "end run", path};
      },
  };
}

DesktopCommands native_desktop_commands() {
#if defined(__APPLE__)
  return macos_desktop_commands();
#else
  return xdg_desktop_commands();
#endif
}

std::optional<platform::KeyChord> menu_command_chord(std::string_view command, const platform::KeyChord& primary) {
  const MenuCommand* entry = find_menu_command(command);
  if (entry == nullptr) return std::nullopt;
  const char upper = static_cast<char>(entry->letter - 'a' + 'A');
  return platform::KeyChord{primary.ctrl, entry->shift, primary.alt, primary.meta, std::string("Key") + upper};
}

std::expected<void, std::string> run_status(const base::ProcessSpec& command) {
  auto ran = base::run_process(command);
  if (!ran) return std::unexpected(fmt::format("Failed to execute command: {}", ran.error().text()));
  if (ran->timed_out) {
    const auto seconds = command.timeout ? std::chrono::duration_cast<std::chrono::seconds>(*command.timeout).count() : 0;
    return std::unexpected(fmt::format("{} did not finish in time ({} s)", command.argv.front(), seconds));
  }
  if (ran->success()) return {};
  std::string why(base::trim(base::utf8_lossy(ran->stderr_text)));
  return std::unexpected(why.empty() ? std::string("Command failed") : std::move(why));
}

DesktopActions::DesktopActions(platform::Platform app) : DesktopActions(std::move(app), Options{}) {}

DesktopActions::DesktopActions(platform::Platform app, Options options)
    : app_(std::move(app)), options_(std::move(options)) {}

std::expected<void, std::string> DesktopActions::run_tool(std::vector<std::string> argv,
                                                          std::chrono::milliseconds limit) {
  base::ProcessSpec command;
  command.argv = std::move(argv);
  command.stdout_mode = base::StreamMode::kDiscard;
  command.max_capture_bytes = 64 * 1024;
  command.timeout = limit;
  return run_status(command);
}

std::expected<void, std::string> DesktopActions::open_app(const std::string& app) {
  return run_tool(options_.commands.open_app(app), options_.open_time_limit);
}

std::expected<void, std::string> DesktopActions::open_path(const std::string& path) {
  return run_tool(options_.commands.open_path(path), options_.open_time_limit);
}

bool DesktopActions::activate(int32_t pid) {
  if (pid <= 0 || !app_.workspace || !app_.workspace->running_app(pid)) return false;
  return app_.workspace->activate(pid);
}

std::expected<void, std::string> DesktopActions::type_text(const std::string& text, std::optional<int32_t> pid) {
  return text::TextInjector::type_text_with_pacing(app_, text, pid, kTypingChunkUnits, 0);
}

std::expected<void, std::string> DesktopActions::move_to_trash(const std::string& path) {
  return run_tool(options_.commands.trash(path), options_.trash_time_limit);
}

std::expected<void, std::string> DesktopActions::press_menu_command(const std::string& command) {
  if (!app_.key_tap) return std::unexpected(std::string(text::kSyntheticTypingUnavailable));
  auto chord = menu_command_chord(command, app_.key_tap->paste_chord());
  if (!chord) return std::unexpected(fmt::format("Unsupported menu command: {}", command));
  return app_.key_tap->post_key_chord(*chord);
}

}  // namespace orvix::core::agent
