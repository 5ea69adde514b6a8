#include "platform/desktop_backend.h"

#include <cstdlib>
#include <string>

#include "base/unicode.h"

#if defined(ORVIX_HAVE_X11)
#include <X11/Xlib.h>
#endif

namespace orvix::platform {

std::optional<DesktopBackend> forced_desktop_backend(const char* value) {
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  const std::string choice = base::ascii_lower(base::trim(value));
  if (choice == "headless") return DesktopBackend::headless;
  if (choice == "gtk") return DesktopBackend::gtk;
  return std::nullopt;
}

DesktopBackend choose_desktop_backend(std::optional<DesktopBackend> forced, bool desktop_built,
                                      bool display_answers) {
  if (!desktop_built) return DesktopBackend::headless;
  if (forced) return *forced;
  return display_answers ? DesktopBackend::gtk : DesktopBackend::headless;
}

bool desktop_backends_built() {
#if defined(ORVIX_HAVE_GTK_SHELL)
  return true;
#else
  return false;
#endif
}

bool x11_display_answers() {
#if defined(ORVIX_HAVE_X11)
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
#else
  return false;
#endif
}

DesktopBackend desktop_backend() {
  static const DesktopBackend chosen = [] {
    const auto forced = forced_desktop_backend(std::getenv(kDesktopBackendEnv));
    // The display is asked only when the answer matters.
    const bool built = desktop_backends_built();
    const bool answers = built && !forced && x11_display_answers();
    return choose_desktop_backend(forced, built, answers);
  }();
  return chosen;
}

std::string_view desktop_backend_name(DesktopBackend backend) {
  return backend == DesktopBackend::gtk ? "gtk" : "headless";
}

}  // namespace orvix::platform
