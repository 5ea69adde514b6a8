// The application's presence on a Linux desktop. There is no Dock: a regular application shows
// its main window in the taskbar, an accessory one keeps it out (the tray icon stays either way).
#pragma once

#include <memory>
#include <string>

#include "platform/dock.h"
#include "platform/linux/gtk_windows.h"

namespace orvix::platform {

class GtkDock final : public Dock {
 public:
  GtkDock(std::weak_ptr<GtkWindowHost> windows, std::string main_label);

  // accessory: the main window leaves the taskbar; regular: it is listed there.
  std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override;
  // The same hint: a visible Dock icon is a taskbar entry.
  std::expected<void, std::string> set_dock_visible(bool visible) override;
  // Raises and focuses the main window, ahead of other applications' windows.
  std::expected<void, std::string> activate() override;

 private:
  std::shared_ptr<GtkWebWindow> main_window() const;

  const std::weak_ptr<GtkWindowHost> windows_;
  const std::string main_label_;
};

}  // namespace orvix::platform
