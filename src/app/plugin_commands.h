// The shell's plugin commands that pages invoke ("plugin:window|start_dragging",
// "plugin:event|listen", "plugin:dialog|open", "plugin:opener|open_url", ...): one handler for
// every command the capability permits, and for the window commands it refuses, answered from the
// platform services with as much as the host can do. Where the host has nothing to show (no
// native frame to drag, no menu bar, no pointer) a command does what can be done without: menus,
// page-made tray icons and images are kept as resources by id and never drawn, a popup chooses
// nothing, dragging moves nothing.
//
// The capability check runs before these (the shell's command gate); the opener applies its URL
// scope itself. Commands of a plugin the application did not register (its service is null) and
// names no handler knows are left to the shell, which answers "Command {name} not found".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/windows_config.h"
#include "base/json_text.h"
#include "platform/platform.h"
#include "platform/window_host.h"

namespace orvix::app {

// open_url's answer when the address is left to the calling page: {"openInPage": true}.
inline constexpr const char* kOpenInPageKey = "openInPage";

class PluginCommands {
 public:
  using UrlScope = std::function<std::expected<void, std::string>(std::string_view url,
                                                                  std::optional<std::string_view> with_program)>;

  struct Settings {
    std::string name;        // the application's product name
    std::string version;     // its version ("1.2.31")
    std::string identifier;  // "com.orvix.app"
    std::vector<WindowConfig> windows;  // titles and properties of the windows by label
    // The opener's URL scope for open_url; empty: every URL refused.
    UrlScope url_scope;
    // Addresses that pass the scope are left to the calling page, a page in the user's browser
    // where no desktop opens them: open_url answers {"openInPage": true}.
    bool urls_open_in_page = false;
    // The folders the path plugin resolves (see resolve_directory in the .cc file).
    std::filesystem::path home;
    std::filesystem::path app_data;  // the application's data folder
    std::filesystem::path app_log;   // its log folder
    std::filesystem::path resources;
  };

  // `services` as the shell application holds them: a plugin that was not registered has no
  // service, and its commands are not handled.
  PluginCommands(platform::Platform services, Settings settings);

  // Takes an invocation of a plugin command this knows and answers it, at once or later from the
  // blocking pool (file dialogs, notifications, the opener, updates); false for any other command.
  bool handle(platform::Invocation& invocation);

  struct Resources;

 private:
  platform::Platform services_;
  std::shared_ptr<const Settings> settings_;
  std::shared_ptr<Resources> resources_;
};

}  // namespace orvix::app
