// Which family of platform backends a start uses: the real desktop ones (GTK/WebKitGTK windows,
// the AppIndicator tray, and the X11 services built beside them) or the in-memory headless ones.
// One rule for every service, so that they never mix: an X display that answers means a
// desktop, unless ORVIX_DESKTOP forces one family.
#pragma once

#include <optional>
#include <string_view>

namespace orvix::platform {

enum class DesktopBackend { headless, gtk };

inline constexpr const char* kDesktopBackendEnv = "ORVIX_DESKTOP";

// ORVIX_DESKTOP's rule: "headless" or "gtk", trimmed and in any case, force that family; unset,
// blank or any other value force nothing.
std::optional<DesktopBackend> forced_desktop_backend(const char* value);

// The choice: a forced family (the desktop one only where it is built), otherwise the desktop
// one when it is built and the display answers.
DesktopBackend choose_desktop_backend(std::optional<DesktopBackend> forced, bool desktop_built,
                                      bool display_answers);

// Whether this build has the desktop backends.
bool desktop_backends_built();

// Whether the X display named by DISPLAY accepts a connection (false without X11 support).
bool x11_display_answers();

// The family for this process: ORVIX_DESKTOP, then the display, asked once and remembered.
DesktopBackend desktop_backend();

std::string_view desktop_backend_name(DesktopBackend backend);

}  // namespace orvix::platform
