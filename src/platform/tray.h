// The menu-bar (tray) icon with its menu.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace orvix::platform {

struct MenuItem {
  enum class Kind { text, check, separator };
  Kind kind = Kind::text;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;  // check items only

  static MenuItem text(std::string id, std::string label, bool enabled = true) {
    return MenuItem{Kind::text, std::move(id), std::move(label), enabled, false};
  }
  static MenuItem check(std::string id, std::string label, bool checked, bool enabled = true) {
    return MenuItem{Kind::check, std::move(id), std::move(label), enabled, checked};
  }
  static MenuItem separator() { return MenuItem{Kind::separator, {}, {}, true, false}; }
  bool operator==(const MenuItem&) const = default;
};

using Menu = std::vector<MenuItem>;

struct TrayIconOptions {
  std::string id;
  Menu menu;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;  // text shown beside the icon
  std::optional<Image> icon;
  bool icon_is_template = false;  // monochrome, tinted by the system to suit the menu bar
  // Called with the id of the chosen menu item, on the main thread.
  std::function<void(const std::string& item_id)> on_menu_event;
  // Called when the icon itself is clicked, on the main thread.
  std::function<void()> on_click;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Creates and registers the icon under its id; fails when that id is taken.
  virtual std::expected<void, std::string> create(TrayIconOptions options) = 0;
  virtual bool exists(const std::string& id) const = 0;
  // Replaces the whole menu of the icon.
  virtual std::expected<void, std::string> set_menu(const std::string& id, Menu menu) = 0;
  virtual std::expected<void, std::string> set_tooltip(const std::string& id,
                                                       std::optional<std::string> tooltip) = 0;
  virtual std::expected<void, std::string> set_title(const std::string& id,
                                                     std::optional<std::string> title) = 0;
  // Replaces the icon's image (none: no image).
  virtual std::expected<void, std::string> set_icon(const std::string& id, std::optional<Image> icon) = 0;
  virtual std::expected<void, std::string> set_icon_as_template(const std::string& id,
                                                                bool is_template) = 0;
};

}  // namespace orvix::platform
