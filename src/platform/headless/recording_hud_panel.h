// The HUD panel without a desktop: it keeps what it was told (size, origin, alpha, order,
// scripts) and records every call, and a test can post messages as the page would.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/hud_panel.h"

namespace orvix::platform {

class RecordingHudPanel final : public HudPanelBackend {
 public:
  explicit RecordingHudPanel(std::vector<HudScreen> screens = {});

  void create_panel(double width, double height) override;
  void create_web_view(HudWebViewSetup setup) override;
  void load_url(const std::string& url) override;
  void load_file(const std::string& file, const std::string& read_access_folder) override;
  void apply_overlay() override;
  void set_content_size(double width, double height) override;
  void set_origin(DesktopPoint top_left) override;
  void set_alpha(double alpha) override;
  void stage() override;
  void set_shape(DesktopRect pill, double radius, std::optional<uint64_t> frame) override;
  void order_front() override;
  void order_out() override;
  void fade_in(double seconds) override;
  void eval(const std::string& script) override;
  HudPanelSnapshot snapshot() const override;
  std::vector<HudScreen> screens() const override;

  void set_screens(std::vector<HudScreen> screens);
  // Every call so far, one short line each ("load_url http://…", "eval <script>", …).
  std::vector<std::string> calls() const;
  std::vector<std::string> evaluated() const;
  // As the page would post: the text to the handler, from the page at the address.
  void post_from_page(const std::string& body, const std::string& page_address) const;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<HudScreen> screens_;
  std::vector<std::string> calls_;
  std::vector<std::string> evaluated_;
  HudWebViewSetup setup_;
  HudPanelSnapshot state_;
};

}  // namespace orvix::platform
