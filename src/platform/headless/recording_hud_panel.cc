#include "platform/headless/recording_hud_panel.h"

#include <fmt/format.h>

#include <utility>

namespace orvix::platform {

RecordingHudPanel::RecordingHudPanel(std::vector<HudScreen> screens) : screens_(std::move(screens)) {}

void RecordingHudPanel::record(std::string call) {
  std::lock_guard hold(mutex_);
  calls_.push_back(std::move(call));
}

void RecordingHudPanel::create_panel(double width, double height) {
  {
    std::lock_guard hold(mutex_);
    state_ = HudPanelSnapshot{0, false, 1, DesktopRect{0, 0, width, height}};
  }
  record(fmt::format("create_panel {}x{}", width, height));
}

void RecordingHudPanel::create_web_view(HudWebViewSetup setup) {
  {
    std::lock_guard hold(mutex_);
    setup_ = std::move(setup);
  }
  record("create_web_view " + setup_.handler_name);
}

void RecordingHudPanel::load_url(const std::string& url) { record("load_url " + url); }

void RecordingHudPanel::load_file(const std::string& file, const std::string& folder) {
  record("load_file " + file + " " + folder);
}

void RecordingHudPanel::apply_overlay() { record("apply_overlay"); }

void RecordingHudPanel::set_content_size(double width, double height) {
  {
    std::lock_guard hold(mutex_);
    state_.frame.width = width;
    state_.frame.height = height;
  }
  record(fmt::format("set_content_size {}x{}", width, height));
}

void RecordingHudPanel::set_origin(DesktopPoint top_left) {
  {
    std::lock_guard hold(mutex_);
    state_.frame.x = top_left.x;
    state_.frame.y = top_left.y;
  }
  record(fmt::format("set_origin {},{}", top_left.x, top_left.y));
}

void RecordingHudPanel::set_alpha(double alpha) {
  {
    std::lock_guard hold(mutex_);
    state_.alpha = alpha;
  }
  record(fmt::format("set_alpha {}", alpha));
}

void RecordingHudPanel::stage() { record("stage"); }

void RecordingHudPanel::set_shape(DesktopRect pill, double radius, std::optional<uint64_t> frame) {
  record(fmt::format("set_shape {},{} {}x{} r{}{}", pill.x, pill.y, pill.width, pill.height, radius,
                     frame ? fmt::format(" frame {}", *frame) : std::string()));
}

void RecordingHudPanel::order_front() {
  {
    std::lock_guard hold(mutex_);
    state_.visible = true;
  }
  record("order_front");
}

void RecordingHudPanel::order_out() {
  {
    std::lock_guard hold(mutex_);
    state_.visible = false;
  }
  record("order_out");
}

void RecordingHudPanel::fade_in(double seconds) {
  {
    std::lock_guard hold(mutex_);
    state_.alpha = 1.0;
  }
  record(fmt::format("fade_in {}", seconds));
}

void RecordingHudPanel::eval(const std::string& script) {
  {
    std::lock_guard hold(mutex_);
    evaluated_.push_back(script);
  }
  record("eval");
}

HudPanelSnapshot RecordingHudPanel::snapshot() const {
  std::lock_guard hold(mutex_);
  return state_;
}

std::vector<HudScreen> RecordingHudPanel::screens() const {
  std::lock_guard hold(mutex_);
  return screens_;
}

void RecordingHudPanel::set_screens(std::vector<HudScreen> screens) {
  std::lock_guard hold(mutex_);
  screens_ = std::move(screens);
}

std::vector<std::string> RecordingHudPanel::calls() const {
  std::lock_guard hold(mutex_);
  return calls_;
}

std::vector<std::string> RecordingHudPanel::evaluated() const {
  std::lock_guard hold(mutex_);
  return evaluated_;
}

void RecordingHudPanel::post_from_page(const std::string& body, const std::string& page_address) const {
  std::function<void(const std::string&, const std::string&)> handler;
  {
    std::lock_guard hold(mutex_);
    handler = setup_.on_message;
  }
  if (handler) handler(body, page_address);
}

}  // namespace orvix::platform
