// The native HUD panel: the default host of the floating HUD. A state machine over a small panel
// backend (platform/hud_panel.h): the first show or sync makes the panel hidden and loads the HUD
// page once (from the HUD file server, else straight from the HUD folder); a show reveals it with
// a short fade once the page has drawn that show (or after kPaintWaitMillis), a hide takes it
// away at once, and every step writes a "native-hud:" log line.
// Each reveal schedules three delayed snapshots of the panel into the log; a later reveal drops
// the earlier one's.
//
// The panel is as large as the largest pill; the page draws its pill (the size's own, or one
// grown for a long message) at the panel's bottom centre, and the panel shows just that pill:
// the page says which pill it draws in which of its frames ("painted"), and the backend cuts
// each frame to its own.
//
// The page talks to the core through the bridge (native_hud_bridge.h). Only pages of the HUD's
// own origin get answers: the backend keeps the view from navigating anywhere else, and a message
// from any other page is refused. The router holds the bridge to the HUD's few methods.
//
// show, hide, sync and the message handler run on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/settings.h"
#include "platform/hud_panel.h"
#include "platform/platform.h"

namespace orvix::app::native_hud_web_panel {

// How long a reveal waits for the page to say it has drawn the show before the panel comes up
// all the same.
inline constexpr int kPaintWaitMillis = 2000;

enum class NativeShowSyncReason { CreatePanel, RevealHiddenPanel, ResizePanel, RepositionForActiveSpace };
std::string_view reason_name(NativeShowSyncReason reason);
// "Small", "Medium" or "Large".
std::string_view size_name(core::settings::HudSize size);

// The panel's record; `panel` and `webview` tell whether they were made.
struct NativeHudWebPanelState {
  std::optional<platform::Platform> app;
  bool panel = false;
  bool webview = false;
  uint64_t generation = 0;
  bool visible = false;
  bool webview_ready = false;
  std::optional<core::settings::HudSize> size;
};

// "panel=null", else "alpha=0.000 visible=false windowNumber=N frame=(x,y,w,h)".
std::string panel_snapshot(const platform::HudPanelSnapshot* panel);

// What the panel takes from outside; each has the application's own default.
struct PanelServices {
  std::function<std::unique_ptr<platform::HudPanelBackend>()> make_backend;
  std::function<std::optional<std::string>(const platform::Platform&)> hud_url;
  std::function<std::optional<std::filesystem::path>(const platform::Platform&)> resource_dir;
  std::function<std::optional<platform::DesktopPoint>(const platform::Platform&)> anchor;
  std::function<void(std::string_view)> log;
  // Runs the closure on the main thread after the delay (default: a sleeping thread that posts).
  std::function<void(const platform::Platform&, int delay_ms, std::function<void()>)> schedule;
  // Hands a bridge request to the core and the outcome back (default: the core state's router
  // on the shell's blocking pool, as the HUD bridge caller).
  std::function<void(const platform::Platform&, std::string method, base::Json params,
                     std::function<void(std::expected<base::Json, std::string>)> done)>
      request;
};
// The defaults: the file server's URL, the resource directory, the HUD anchor, the log, and the
// backend the shell registered (an in-memory one without).
PanelServices default_services();

class NativeHudWebPanel : public std::enable_shared_from_this<NativeHudWebPanel> {
 public:
  explicit NativeHudWebPanel(PanelServices services);
  ~NativeHudWebPanel();

  void show(const platform::Platform& app, core::settings::HudSize size);
  void hide();
  void sync(const platform::Platform& app, core::settings::HudSize size);

  // What the page posted, with the address of the page that posted it.
  void handle_script_message(const std::string& body, const std::string& page_address);
  // From any thread: the script evaluated on the main thread while the page is ready.
  void eval_script(const std::string& script);

  NativeHudWebPanelState state();
  // The backend, for tests that look inside it; null before the panel exists.
  platform::HudPanelBackend* backend();
  // The origin whose pages may use the bridge ("http://127.0.0.1:N", or "file://" + folder).
  std::optional<std::string> page_origin();

  struct Inner;

 private:
  void sync_panel_frame(Inner& inner, const platform::Platform& app, core::settings::HudSize size);
  void ensure_panel(Inner& inner, const platform::Platform& app, core::settings::HudSize size);
  void load_webview_content(Inner& inner, const platform::Platform& app);
  void place_panel(Inner& inner, const platform::Platform& app, core::settings::HudSize size);
  void cut_panel(Inner& inner, core::settings::HudSize size, std::optional<double> width,
                 std::optional<uint64_t> frame);
  void reveal_panel(Inner& inner);
  void finish_reveal(Inner& inner);
  long long paint_waited_ms(const Inner& inner) const;
  void hide_panel(Inner& inner);
  void eval_webview_script(Inner& inner, const std::string& script);
  void schedule_panel_snapshot(const platform::Platform& app, uint64_t generation, int delay_ms, std::string reason);
  bool from_hud_origin(const Inner& inner, const std::string& page_address) const;
  void log_hud(std::string_view message) const;

  PanelServices services_;
  std::unique_ptr<base::Guarded<Inner>> inner_;
};

// The panel of this application (its shell's), made on first use with the default services.
std::shared_ptr<NativeHudWebPanel> panel_for(const platform::Platform& app);

// "[<time>] native-hud: <message>" into the core's log file.
void log_hud(std::string_view message);

}  // namespace orvix::app::native_hud_web_panel
