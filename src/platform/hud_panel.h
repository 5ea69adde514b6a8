// The floating HUD panel as the desktop gives it: one borderless, transparent window that never
// takes the focus, lets the pointer pass through, stays above other windows on every workspace,
// and holds one web view. Coordinates are desktop points with y growing downward from the top
// of the primary screen. Every call runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace orvix::platform {

// A screen: its full frame and the part left to windows (no panels or docks).
struct HudScreen {
  DesktopRect frame;
  DesktopRect visible_frame;
  bool operator==(const HudScreen&) const = default;
};

// What the panel reports of itself for the log.
struct HudPanelSnapshot {
  double alpha = 0;
  bool visible = false;
  long long window_number = 0;
  DesktopRect frame;
  bool operator==(const HudPanelSnapshot&) const = default;
};

// The page stamps every frame it draws with the number of the pill that frame shows, in this
// many pixels at the panel's top-left corner (outside every pill): the number as an opaque
// colour (0xRRGGBB), then its complement. A backend that shows the page's frames one by one
// reads the stamp to cut each frame to its own pill, and never shows the stamp itself.
inline constexpr int kHudFrameStampPixels = 2;

// The web view's set-up: a script run at the start of every document of its top frame, and the
// message handler the page posts to. The handler receives the posted text and the address of the
// page that posted it.
struct HudWebViewSetup {
  std::string document_start_script;
  std::string handler_name;
  std::function<void(const std::string& body, const std::string& page_address)> on_message;
};

class HudPanelBackend {
 public:
  virtual ~HudPanelBackend() = default;

  // Makes the panel, hidden, alpha 0, with the given content size.
  virtual void create_panel(double width, double height) = 0;
  // Makes the web view inside the panel, filling it; transparent where the backend shows the
  // page's transparency (shows_transparency), else on black.
  virtual void create_web_view(HudWebViewSetup setup) = 0;
  // Loads the page; the view may then navigate only within the address's origin.
  virtual void load_url(const std::string& url) = 0;
  // Loads a file of the folder; the view may then reach only that folder.
  virtual void load_file(const std::string& file, const std::string& read_access_folder) = 0;
  // The overlay: above ordinary windows and full-screen ones, out of the window cycle.
  virtual void apply_overlay() = 0;

  virtual void set_content_size(double width, double height) = 0;
  virtual void set_origin(DesktopPoint top_left) = 0;
  virtual void set_alpha(double alpha) = 0;
  // Lets the hidden panel's page draw, out of sight, the frames of the next show; order_front
  // then brings it where it belongs. A backend whose hidden panel draws anyway does nothing.
  virtual void stage() {}
  // Comes on the screen; after a stage, with the first frame of the pill last given with a
  // frame number (the show's), once the page has drawn it or after a bounded wait.
  virtual void order_front() = 0;
  virtual void order_out() = 0;
  // Animates the alpha to 1 over the duration.
  virtual void fade_in(double seconds) = 0;
  virtual void eval(const std::string& script) = 0;
  // The part of the panel the page draws, in the panel's coordinates: a rounded rectangle with
  // that corner radius, in the page's frames stamped `frame` and later (none: in every frame
  // from now on). The backend shows each frame cut to its own; where the screen shows no
  // transparency, the panel itself is cut to it.
  virtual void set_shape(DesktopRect, double /*radius*/, std::optional<uint64_t> /*frame*/) {}
  // Whether what the page leaves transparent shows the windows below (a compositor); otherwise
  // it shows black, and only the shape shows.
  virtual bool shows_transparency() const { return true; }
  // The page said it is ready: a backend may make its first frame now, while the panel is hidden
  // and out of sight. Returns for how long (ms) the page is drawn so; 0: not at all.
  virtual int page_ready() { return 0; }

  virtual HudPanelSnapshot snapshot() const = 0;
  // The screens, the main (primary) one first; empty when they cannot be read.
  virtual std::vector<HudScreen> screens() const = 0;
};

// Makes the backend of a shell's HUD panel; registered with the shell (managed state) by a
// desktop that has one.
struct HudPanelBackendFactory {
  std::function<std::unique_ptr<HudPanelBackend>()> make;
};

}  // namespace orvix::platform
