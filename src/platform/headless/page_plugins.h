// The shell plugins of a start whose windows are pages in the user's browser: what a browser tab
// can do itself it is left to do, and the rest is refused in words, never pretended. An address
// goes back to the page, which opens it in a new tab; a tab cannot hand the app a file's path,
// and nothing here reaches a notification service.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/notification.h"
#include "platform/opener.h"

namespace orvix::platform {

inline constexpr const char* kNoFileDialogText =
    "Choosing a file or folder needs the Orvix desktop window: a browser tab cannot give the app a path";
inline constexpr const char* kLeftToPageText = "Opening an address is left to the page in the browser";
inline constexpr const char* kNoRevealText =
    "Showing an item in its folder needs a desktop: there is none to ask for this page";
inline constexpr const char* kNoNotificationServiceText = "No desktop notification service can be reached";

// The shell's plugin commands leave addresses to the page (PluginCommands::Settings::
// urls_open_in_page) and never ask this one to open them.
class PageOpener final : public OpenerPlugin {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;
};

class NoFileDialog final : public DialogPlugin {
 public:
  std::expected<std::optional<std::vector<std::string>>, std::string> open(const OpenDialogOptions& options) override;
};

// Permission denied; nothing is sent.
class NoNotificationService final : public NotificationPlugin {
 public:
  NotificationPermission permission_state() override;
  NotificationPermission request_permission() override;
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override;
};

}  // namespace orvix::platform
