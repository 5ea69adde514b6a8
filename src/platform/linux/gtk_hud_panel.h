// The HUD panel on a GTK desktop: a borderless notification-type window that the window manager
// does not manage (override-redirect, so never focused and on no window list, task bar or pager),
// raised above others when shown, with an RGBA visual, a WebKitGTK view drawn on black and an
// empty input shape so that clicks reach the window below; it shows only the pill, cut to its
// rounded shape. Its view may navigate only inside the origin (or folder) of the page
// it loaded; everything else is refused and logged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/hud_panel.h"

struct _WebKitWebContext;

namespace orvix::platform {

struct GtkHudPanelOptions {
  // One line per refused navigation.
  std::function<void(std::string)> log;
  // The web context whose storage the panel's view shares (its web process is its own, so that
  // another window's process may end while the HUD stays made); none: storage of its own.
  std::function<_WebKitWebContext*()> web_context;
};

// Main thread only; every call of the panel too.
std::unique_ptr<HudPanelBackend> make_gtk_hud_panel(GtkHudPanelOptions options);

// Whether a navigation to `address` stays inside `scope` ("http://host:port" or a "file://…/"
// folder prefix).
bool hud_address_in_scope(const std::string& scope, const std::string& address);

}  // namespace orvix::platform
