// Launch at login on Linux desktops: an XDG autostart entry ("<app id>.desktop" in the autostart
// folder of the user's configuration folder) that starts the executable when the user logs in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/login_items.h"

namespace orvix::platform {

struct XdgAutostartEntry {
  std::string app_id;                 // file name without ".desktop", e.g. "com.orvix.app"
  std::string name;                   // shown by the desktop's start-up settings
  std::filesystem::path executable;   // absolute
  std::vector<std::string> args;      // extra arguments at launch
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the user database's home
// when HOME is unset or empty).
std::filesystem::path xdg_config_home();
// <config>/autostart/<app id>.desktop
std::filesystem::path xdg_autostart_path(std::string_view app_id);

// One argument of an Exec line, quoted when it needs to be, written as the desktop-entry value
// (string escapes applied): fails for text a desktop entry cannot carry (control characters).
std::expected<std::string, std::string> exec_argument(std::string_view argument);
// The whole entry's text; fails as exec_argument does, and for a relative executable, an app id
// that is not a plain file name, or a name with a line break.
std::expected<std::string, std::string> xdg_autostart_entry_text(const XdgAutostartEntry& entry);

// Enabled while the entry exists and neither hides itself ("Hidden=true") nor is switched off
// ("X-GNOME-Autostart-enabled=false"). Enabling writes the entry (0600, folders 0700, replaced
// atomically); disabling removes it.
class XdgLoginItems final : public LoginItems {
 public:
  explicit XdgLoginItems(XdgAutostartEntry entry);

  std::expected<bool, std::string> is_enabled() override;
  std::expected<void, std::string> set_enabled(bool enabled) override;
  // The entry's own bytes and mode (a link: where it points), or that there was none: what the
  // user edited by hand survives an undo.
  std::expected<Restore, std::string> restore_point() override;

  std::filesystem::path entry_path() const;

 private:
  XdgAutostartEntry entry_;
};

}  // namespace orvix::platform
