#include "platform/headless/page_plugins.h"

namespace orvix::platform {

std::expected<void, std::string> PageOpener::open_url(const std::string&) {
  return std::unexpected(std::string(kLeftToPageText));
}

std::expected<void, std::string> PageOpener::reveal_item_in_dir(const std::string&) {
  return std::unexpected(std::string(kNoRevealText));
}

std::expected<std::optional<std::vector<std::string>>, std::string> NoFileDialog::open(const OpenDialogOptions&) {
  return std::unexpected(std::string(kNoFileDialogText));
}

NotificationPermission NoNotificationService::permission_state() { return NotificationPermission::denied; }

NotificationPermission NoNotificationService::request_permission() { return NotificationPermission::denied; }

std::expected<void, std::string> NoNotificationService::notify(const std::string&, const std::string&) {
  return std::unexpected(std::string(kNoNotificationServiceText));
}

}  // namespace orvix::platform
