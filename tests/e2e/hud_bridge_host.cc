// The native HUD panel's host side for the browser tests of its page bridge: the real panel and
// bridge over the recording panel, spoken to in JSON lines. It prints {"script": …} (the page
// script) first; then for each line read:
//   {"post": <text>, "page": <address>}  what the page posted to "orvixHud", from that page
//   {"release": <id>}                    answers the held request with that id
//   {"show": true|false}                 shows or hides the panel
// and after each, one {"eval": <script>} line per script the host evaluates in the page, then
// {"done": true}. Requests are held until released; a method the HUD may not call is refused
// at once with the router's own text; the others answer with their method, params and a text of
// quotes and line breaks. Log lines go to standard error.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "app/native_hud_bridge.h"
#include "app/native_hud_web_panel.h"
#include "base/json_text.h"
#include "core/core_router.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/recording_hud_panel.h"

namespace {

using orvix::base::Json;
namespace panel_ns = orvix::app::native_hud_web_panel;

void print(const Json& line) { std::cout << orvix::base::to_compact_json(line) << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <HUD page url>\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  auto backends = orvix::platform::make_headless_backends();
  const orvix::platform::Platform app = backends.platform();

  orvix::platform::RecordingHudPanel* recording = nullptr;
  std::map<uint64_t, std::function<void()>> held;
  uint64_t next_hold = 0;
  panel_ns::PanelServices services;
  services.make_backend = [&recording] {
    auto backend = std::make_unique<orvix::platform::RecordingHudPanel>();
    recording = backend.get();
    return backend;
  };
  services.hud_url = [url](const orvix::platform::Platform&) { return std::optional<std::string>(url); };
  services.log = [](std::string_view line) { std::cerr << "native-hud: " << line << std::endl; };
  services.schedule = [](const orvix::platform::Platform&, int, std::function<void()>) {};
  services.request = [&held, &next_hold](const orvix::platform::Platform&, std::string method, Json params,
                                         std::function<void(std::expected<Json, std::string>)> done) {
    if (auto refusal = orvix::core::hud_bridge_refusal(method)) {
      done(std::unexpected(*refusal));
      return;
    }
    const uint64_t id = ++next_hold;
    held[id] = [method, params, done] {
      done(Json{{"method", method}, {"params", params}, {"text", "say \"hi\"\nand \\ then </script>"}});
    };
  };
  auto panel = std::make_shared<panel_ns::NativeHudWebPanel>(std::move(services));
  panel->sync(app, orvix::core::settings::HudSize::Medium);

  print(Json{{"script", orvix::app::native_hud_bridge::init_script()}});
  size_t printed = 0;
  for (std::string text; std::getline(std::cin, text);) {
    auto line = orvix::base::parse_json_strict(text);
    if (!line || !line->is_object()) {
      std::cerr << "bad line: " << text << std::endl;
      continue;
    }
    if (line->contains("post")) {
      recording->post_from_page((*line)["post"].get<std::string>(), line->value("page", std::string()));
    } else if (line->contains("release")) {
      const auto id = (*line)["release"].get<uint64_t>();
      if (auto found = held.find(id); found != held.end()) {
        auto answer = std::move(found->second);
        held.erase(found);
        answer();
      }
    } else if (line->contains("show")) {
      if ((*line)["show"].get<bool>()) {
        panel->show(app, orvix::core::settings::HudSize::Medium);
      } else {
        panel->hide();
      }
    }
    backends.shell->run_pending();
    const auto evaluated = recording->evaluated();
    for (; printed < evaluated.size(); ++printed) print(Json{{"eval", evaluated[printed]}});
    print(Json{{"done", true}});
  }
  return 0;
}
