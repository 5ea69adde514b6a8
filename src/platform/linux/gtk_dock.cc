#include "platform/linux/gtk_dock.h"

#include <utility>

namespace orvix::platform {

GtkDock::GtkDock(std::weak_ptr<GtkWindowHost> windows, std::string main_label)
    : windows_(std::move(windows)), main_label_(std::move(main_label)) {}

std::shared_ptr<GtkWebWindow> GtkDock::main_window() const {
  auto host = windows_.lock();
  return host ? host->gtk_window(main_label_) : nullptr;
}

std::expected<void, std::string> GtkDock::set_activation_policy(ActivationPolicy policy) {
  auto main = main_window();
  // Before the main window exists there is nothing in the taskbar to keep out.
  if (!main) return {};
  return main->set_skip_taskbar(policy == ActivationPolicy::accessory);
}

std::expected<void, std::string> GtkDock::set_dock_visible(bool visible) {
  auto main = main_window();
  if (!main) return {};
  return main->set_skip_taskbar(!visible);
}

std::expected<void, std::string> GtkDock::activate() {
  auto main = main_window();
  if (!main) return std::unexpected("window '" + main_label_ + "' not found");
  return main->bring_to_front();
}

}  // namespace orvix::platform
