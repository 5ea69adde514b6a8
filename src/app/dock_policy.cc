#include "app/dock_policy.h"

#include <mutex>
#include <optional>
#include <utility>

namespace orvix::app::dock_policy {

void apply_presence(const platform::Platform& app, bool main_visible, bool hud_visible) {
  static std::mutex mutex;
  static std::optional<std::pair<bool, bool>> last;
  std::lock_guard hold(mutex);
  if (last && *last == std::pair{main_visible, hud_visible}) return;
  last = std::pair{main_visible, hud_visible};
  if (!app.dock) return;
  const bool accessory = hud_visible || !main_visible;
  (void)app.dock->set_activation_policy(accessory ? platform::ActivationPolicy::accessory
                                                  : platform::ActivationPolicy::regular);
}

bool read_window_visibility(const platform::Platform& app, const std::string& label) {
  if (!app.windows) return false;
  auto window = app.windows->window(label);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

}  // namespace orvix::app::dock_policy
