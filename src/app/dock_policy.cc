#include "app/dock_policy.h"

#include <memory>

namespace orvix::app::dock_policy {

namespace {

void send(const platform::Platform& app, std::pair<bool, bool> presence) {
  if (!app.dock) return;
  (void)app.dock->set_activation_policy(presence.first ? platform::ActivationPolicy::accessory
                                                       : platform::ActivationPolicy::regular);
  (void)app.dock->set_dock_visible(presence.second);
}

}  // namespace

std::shared_ptr<LastAppliedPresence> last_applied_presence(const platform::Platform& app) {
  if (app.shell) return app.shell->state_or_make<LastAppliedPresence>();
  static const auto without_shell = std::make_shared<LastAppliedPresence>();
  return without_shell;
}

std::pair<bool, bool> presence_for(bool main_visible, bool hud_visible) {
  return {hud_visible || !main_visible, main_visible && !hud_visible};
}

void apply_presence(const platform::Platform& app, bool main_visible, bool hud_visible) {
  const std::pair<bool, bool> presence = presence_for(main_visible, hud_visible);
  const std::shared_ptr<LastAppliedPresence> last = last_applied_presence(app);
  auto held = last->lock();
  if (!held) {
    // The lock is released already; without the cache every change is sent.
    send(app, presence);
    return;
  }
  if (**held == presence) return;
  // Held across both calls and the store, so that two threads never send halves of two pairs.
  send(app, presence);
  **held = presence;
}

bool read_window_visibility(const platform::Platform& app, const std::string& label) {
  if (!app.windows) return false;
  auto window = app.windows->window(label);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

}  // namespace orvix::app::dock_policy
