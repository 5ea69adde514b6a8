#include "app/dock_policy.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvix::app::dock_policy {

namespace {

// The last pair applied. It belongs to the shell (one per process in the app), so that every
// application a test builds starts without one.
struct LastPresence {
  std::mutex mutex;
  std::optional<std::pair<bool, bool>> pair;
};

std::shared_ptr<LastPresence> last_presence(const platform::Platform& app) {
  if (app.shell) return app.shell->state_or_make<LastPresence>();
  static const auto without_shell = std::make_shared<LastPresence>();
  return without_shell;
}

}  // namespace

void apply_presence(const platform::Platform& app, bool main_visible, bool hud_visible) {
  const std::shared_ptr<LastPresence> last = last_presence(app);
  std::lock_guard hold(last->mutex);
  if (last->pair && *last->pair == std::pair{main_visible, hud_visible}) return;
  last->pair = std::pair{main_visible, hud_visible};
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
