#include "platform/headless/headless_tray.h"

#include <fmt/format.h>

#include <utility>

namespace orvix::platform {

std::expected<void, std::string> HeadlessTray::create(TrayIconOptions options) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (icons_.contains(options.id)) {
    return std::unexpected(fmt::format("a tray icon with id `{}` already exists", options.id));
  }
  std::string id = options.id;
  icons_.emplace(std::move(id), Icon{std::move(options), 0, 0});
  return {};
}

bool HeadlessTray::exists(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return icons_.contains(id);
}

// Called with the lock held.
std::expected<HeadlessTray::Icon*, std::string> HeadlessTray::find_for_change(
    const std::string& id) {
  if (failure_) return std::unexpected(*failure_);
  auto found = icons_.find(id);
  if (found == icons_.end()) return std::unexpected(fmt::format("tray icon `{}` not found", id));
  return &found->second;
}

std::expected<void, std::string> HeadlessTray::set_menu(const std::string& id, Menu menu) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto icon = find_for_change(id);
  if (!icon) return std::unexpected(icon.error());
  (*icon)->options.menu = std::move(menu);
  ++(*icon)->menu_updates;
  return {};
}

std::expected<void, std::string> HeadlessTray::set_tooltip(const std::string& id,
                                                           std::optional<std::string> tooltip) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto icon = find_for_change(id);
  if (!icon) return std::unexpected(icon.error());
  (*icon)->options.tooltip = std::move(tooltip);
  return {};
}

std::expected<void, std::string> HeadlessTray::set_title(const std::string& id,
                                                         std::optional<std::string> title) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto icon = find_for_change(id);
  if (!icon) return std::unexpected(icon.error());
  (*icon)->options.title = std::move(title);
  return {};
}

std::expected<void, std::string> HeadlessTray::set_icon(const std::string& id, std::optional<Image> image) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto icon = find_for_change(id);
  if (!icon) return std::unexpected(icon.error());
  (*icon)->options.icon = std::move(image);
  ++(*icon)->icon_updates;
  return {};
}

std::expected<void, std::string> HeadlessTray::set_icon_as_template(const std::string& id,
                                                                    bool is_template) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto icon = find_for_change(id);
  if (!icon) return std::unexpected(icon.error());
  (*icon)->options.icon_is_template = is_template;
  return {};
}

std::optional<Menu> HeadlessTray::menu(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  if (found == icons_.end()) return std::nullopt;
  return found->second.options.menu;
}

std::optional<std::string> HeadlessTray::tooltip(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  if (found == icons_.end()) return std::nullopt;
  return found->second.options.tooltip;
}

std::optional<std::string> HeadlessTray::title(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  if (found == icons_.end()) return std::nullopt;
  return found->second.options.title;
}

std::optional<Image> HeadlessTray::icon(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  if (found == icons_.end()) return std::nullopt;
  return found->second.options.icon;
}

bool HeadlessTray::icon_is_template(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  return found != icons_.end() && found->second.options.icon_is_template;
}

int HeadlessTray::menu_updates(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  return found == icons_.end() ? 0 : found->second.menu_updates;
}

int HeadlessTray::icon_updates(const std::string& id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = icons_.find(id);
  return found == icons_.end() ? 0 : found->second.icon_updates;
}

bool HeadlessTray::choose(const std::string& id, const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = icons_.find(id);
    if (found == icons_.end()) return false;
    handler = found->second.options.on_menu_event;
  }
  if (!handler) return false;
  handler(item_id);
  return true;
}

bool HeadlessTray::click(const std::string& id) {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = icons_.find(id);
    if (found == icons_.end()) return false;
    handler = found->second.options.on_click;
  }
  if (!handler) return false;
  handler();
  return true;
}

void HeadlessTray::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

}  // namespace orvix::platform
