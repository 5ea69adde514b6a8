// In-memory tray icons: they keep their menu, tooltip, title and icon for tests to read, and a
// test acts as the user by choosing a menu item or clicking the icon.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.h"

namespace orvix::platform {

class HeadlessTray final : public Tray {
 public:
  std::expected<void, std::string> create(TrayIconOptions options) override;
  bool exists(const std::string& id) const override;
  std::expected<void, std::string> set_menu(const std::string& id, Menu menu) override;
  std::expected<void, std::string> set_tooltip(const std::string& id,
                                               std::optional<std::string> tooltip) override;
  std::expected<void, std::string> set_title(const std::string& id,
                                             std::optional<std::string> title) override;
  std::expected<void, std::string> set_icon(const std::string& id, std::optional<Image> icon) override;
  std::expected<void, std::string> set_icon_as_template(const std::string& id,
                                                        bool is_template) override;

  // Records; none when there is no icon with the id.
  std::optional<Menu> menu(const std::string& id) const;
  std::optional<std::string> tooltip(const std::string& id) const;
  std::optional<std::string> title(const std::string& id) const;
  std::optional<Image> icon(const std::string& id) const;
  bool icon_is_template(const std::string& id) const;
  // How often the menu was replaced after creation.
  int menu_updates(const std::string& id) const;
  // How often the image was replaced after creation.
  int icon_updates(const std::string& id) const;

  // Acting as the user, on the calling thread; false when there is no such icon or handler.
  bool choose(const std::string& id, const std::string& item_id);
  bool click(const std::string& id);

  // While set, create and the setters fail with this text and change nothing.
  void set_failure(std::optional<std::string> message);

 private:
  struct Icon {
    TrayIconOptions options;
    int menu_updates = 0;
    int icon_updates = 0;
  };
  std::expected<Icon*, std::string> find_for_change(const std::string& id);

  mutable std::mutex mutex_;
  std::map<std::string, Icon> icons_;
  std::optional<std::string> failure_;
};

}  // namespace orvix::platform
