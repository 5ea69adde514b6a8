// The tray icon on a Linux desktop: an AppIndicator (StatusNotifierItem) with a GtkMenu. The
// icons, menus, tooltips and titles are kept in the in-memory model as well, which answers every
// query; the indicator shows them. Without a session bus there is no tray host to show them to,
// and the model alone remains.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/headless/headless_tray.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace orvix::platform {

struct GtkTrayOptions {
  std::shared_ptr<Shell> shell;  // its main thread runs every GTK call
  // Where the icon images are written for the tray host to read (created 0700).
  std::filesystem::path icon_dir;
  // False: keep the model only (no session bus, or a test).
  bool show_indicators = true;
};

// Whether a session bus can be reached without starting one: DBUS_SESSION_BUS_ADDRESS, or the
// user's bus socket in XDG_RUNTIME_DIR.
bool session_bus_available();

// Whether a tray host is there to show the icon: a StatusNotifierItem watcher on the session bus
// (never launched for the question), or an XEmbed tray manager on the default display, which the
// indicator falls back to. Main thread.
bool tray_host_present();

class GtkTray final : public Tray {
 public:
  explicit GtkTray(GtkTrayOptions options);
  ~GtkTray() override;

  std::expected<void, std::string> create(TrayIconOptions options) override;
  bool exists(const std::string& id) const override;
  std::expected<void, std::string> set_menu(const std::string& id, Menu menu) override;
  std::expected<void, std::string> set_tooltip(const std::string& id, std::optional<std::string> tooltip) override;
  std::expected<void, std::string> set_title(const std::string& id, std::optional<std::string> title) override;
  std::expected<void, std::string> set_icon(const std::string& id, std::optional<Image> icon) override;
  std::expected<void, std::string> set_icon_as_template(const std::string& id, bool is_template) override;

  const HeadlessTray& model() const { return *model_; }

  struct Indicator;

 private:
  // Shows the model's state of the icon in its indicator (main thread; queued from elsewhere).
  void refresh(const std::string& id, bool menu, bool icon, bool texts);

  const GtkTrayOptions options_;
  const std::shared_ptr<HeadlessTray> model_;
  std::shared_ptr<std::map<std::string, std::unique_ptr<Indicator>>> indicators_;  // main thread only
};

}  // namespace orvix::platform
