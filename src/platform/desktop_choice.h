// Which family of platform backends a start uses: the X11 desktop ones (key tap, typing,
// clipboard, windows, focus) or the in-memory headless ones. One rule for every service, so that
// they never mix: an X display that answers means a desktop, unless ORVIX_DESKTOP forces a family.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvix::platform {

enum class DesktopChoice { headless, x11 };

inline constexpr const char* kDesktopChoiceEnv = "ORVIX_DESKTOP";

// ORVIX_DESKTOP's rule: "x11" (or "gtk", the desktop shell over the same display) and
// "headless", trimmed and in any letter case, force that family; unset, blank or any other value
// force nothing.
std::optional<DesktopChoice> forced_desktop_choice(const char* value);

// A forced family (the desktop one only where this build has it), otherwise the desktop when it
// is built and the display answers.
DesktopChoice choose_desktop(std::optional<DesktopChoice> forced, bool x11_built, bool display_answers);

// Whether this build has the X11 backends.
bool x11_backends_built();

// Whether the X display named by `name` (DISPLAY when null) accepts a connection; false without
// X11 support.
bool x11_display_answers(const char* name = nullptr);

// The family for this process: ORVIX_DESKTOP, then DISPLAY, asked once and remembered.
DesktopChoice desktop_backend_choice();

// Whether the session is a Wayland one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"): the
// X11 services then reach XWayland's windows only.
bool wayland_session(const char* wayland_display, const char* session_type);

// What a start on the X11 services tells the user of a Wayland session, once.
inline constexpr const char* kWaylandNotice =
    "This is a Wayland session: Orvix's hotkeys and typing reach only X11 (XWayland) windows; native Wayland "
    "windows neither report their keys to it nor receive its text.";

// Whether the folder (/dev/dri) holds a GPU's render node.
bool has_render_node(const std::filesystem::path& dri);

// Without a GPU, GL runs on the processor, and WebKit's Skia painting the pages through it builds
// its shaders there too: a page's first frame takes about twice what Skia's own painting on the
// processor takes. So there it asks web processes (they read the variable as they start) to paint
// on the processor; the compositor keeps GL, and the blur behind dialogs. One the user set stays.
// It sets the environment: call it before any thread starts.
void prefer_cpu_painting_without_gpu();

// "x11", "headless".
std::string_view desktop_choice_name(DesktopChoice choice);

}  // namespace orvix::platform
