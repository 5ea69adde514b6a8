#include "platform/desktop_choice.h"

#include <cstdlib>
#include <string>

#include "base/unicode.h"

#if defined(ORVIX_HAVE_X11)
#include <X11/Xlib.h>
#endif

namespace orvix::platform {

std::optional<DesktopChoice> forced_desktop_choice(const char* value) {
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  const std::string choice = base::ascii_lower(base::trim(value));
  if (choice == "headless") return DesktopChoice::headless;
  if (choice == "x11" || choice == "gtk") return DesktopChoice::x11;
  return std::nullopt;
}

DesktopChoice choose_desktop(std::optional<DesktopChoice> forced, bool x11_built, bool display_answers) {
  if (!x11_built) return DesktopChoice::headless;
  if (forced) return *forced;
  return display_answers ? DesktopChoice::x11 : DesktopChoice::headless;
}

bool x11_backends_built() {
#if defined(ORVIX_HAVE_X11)
  return true;
#else
  return false;
#endif
}

bool x11_display_answers(const char* name) {
#if defined(ORVIX_HAVE_X11)
  if (name == nullptr) name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
#else
  (void)name;
  return false;
#endif
}

DesktopChoice desktop_backend_choice() {
  static const DesktopChoice chosen = [] {
    const auto forced = forced_desktop_choice(std::getenv(kDesktopChoiceEnv));
    const bool built = x11_backends_built();
    // The display is asked only when the answer matters.
    const bool answers = built && !forced && x11_display_answers();
    return choose_desktop(forced, built, answers);
  }();
  return chosen;
}

bool wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display != nullptr && *wayland_display != '\0') return true;
  return session_type != nullptr && base::ascii_lower(base::trim(session_type)) == "wayland";
}

std::string_view desktop_choice_name(DesktopChoice choice) {
  return choice == DesktopChoice::x11 ? "x11" : "headless";
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void prefer_cpu_painting_without_gpu() {
  constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kVariable) == nullptr && !has_render_node("/dev/dri")) ::setenv(kVariable, "1", 0);
}

}  // namespace orvix::platform
