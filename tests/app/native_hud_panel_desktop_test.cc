// The native HUD panel on a private Xvfb desktop: the GTK panel loads the web UI's HUD page from
// the HUD file server, the page reports ready through its bridge, and a request of the page
// travels through the core's router as the HUD bridge and its answer comes back into the page.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL)

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/native_hud_bridge.h"
#include "app/native_hud_static_server.h"
#include "app/native_hud_web_panel.h"
#include "core/core_state_fixture.h"
#include "platform/linux/gtk_hud_panel.h"
#include "platform/linux/gtk_shell.h"
#include "support/desktop_session.h"

namespace orvix::app::native_hud_web_panel {
namespace {

using namespace std::chrono_literals;
using base::Json;

// A request from inside the page, its answer posted back as a page probe.
constexpr const char* kAskForConfig = R"JS(
window.__ORVIX_NATIVE_HUD__.request("get_config", {}).then(
  (config) => window.webkit.messageHandlers.orvixHud.postMessage(JSON.stringify(
      { kind: "page_probe", message: "config " + JSON.stringify({ hudSize: config.hud_size ?? config.hudSize ?? null }) })),
  (error) => window.webkit.messageHandlers.orvixHud.postMessage(JSON.stringify(
      { kind: "page_probe", message: "config failed " + error.message })));
window.__ORVIX_NATIVE_HUD__.request("delete_whisper_model", { model_id: "tiny" }).then(
  () => window.webkit.messageHandlers.orvixHud.postMessage(JSON.stringify({ kind: "page_probe", message: "deleted" })),
  (error) => window.webkit.messageHandlers.orvixHud.postMessage(JSON.stringify(
      { kind: "page_probe", message: "refused " + error.message })));
)JS";

class NativePanelDesktopTest : public core::testing::CoreStateFixture {
 protected:
  void SetUp() override {
    if (!orvix::testing::DesktopSession::available()) GTEST_SKIP() << "Xvfb, dbus-daemon or xrandr is missing";
    hud_dir_ = std::filesystem::path(ORVIX_BUILT_RESOURCES_DIR) / "resources" / "hud-dist";
    ASSERT_TRUE(std::filesystem::is_regular_file(hud_dir_ / "index.html"))
        << hud_dir_ << " (scripts/build lays it out)";
    desktop_ = std::make_unique<orvix::testing::DesktopSession>(
        desktop_dir_.path(), orvix::testing::DesktopSession::Options{.width = 1440, .height = 900});
    ASSERT_TRUE(desktop_->ready()) << desktop_->error();
    auto shell = platform::GtkShell::create();
    ASSERT_TRUE(shell.has_value()) << shell.error();
    shell_ = *shell;
    gtk_app_.shell = shell_;
    auto server = native_hud_static_server::HudFileServer::start(hud_dir_);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  bool logged(const std::string& prefix) {
    std::lock_guard hold(mutex_);
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }

  size_t count(const std::string& prefix) {
    std::lock_guard hold(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  std::string all_lines() {
    std::lock_guard hold(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

  std::filesystem::path hud_dir_;
  orvix::testing::TempDir desktop_dir_;
  std::unique_ptr<orvix::testing::DesktopSession> desktop_;
  std::shared_ptr<platform::GtkShell> shell_;
  platform::Platform gtk_app_;
  std::unique_ptr<native_hud_static_server::HudFileServer> server_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> methods_;
};

TEST_F(NativePanelDesktopTest, ShowsTheHudPageFromTheFileServerAndAnswersGetConfig) {
  PanelServices services;
  services.make_backend = [this] {
    return platform::make_gtk_hud_panel({[this](std::string line) {
      std::lock_guard hold(mutex_);
      lines_.push_back(std::move(line));
    }});
  };
  services.hud_url = [this](const platform::Platform&) { return std::optional<std::string>(server_->url()); };
  services.anchor = [](const platform::Platform&) { return std::optional<platform::DesktopPoint>({700, 450}); };
  services.log = [this](std::string_view line) {
    std::lock_guard hold(mutex_);
    lines_.emplace_back(line);
  };
  services.schedule = [](const platform::Platform&, int, std::function<void()>) {};
  services.request = [this](const platform::Platform&, std::string method, Json params,
                            std::function<void(std::expected<Json, std::string>)> done) {
    {
      std::lock_guard hold(mutex_);
      methods_.push_back(method);
    }
    shell_->blocking_pool().spawn([this, method, params, done] {
      done(state_.request(core::RequestCaller::HudBridge, method, params));
    });
  };
  auto panel = std::make_shared<NativeHudWebPanel>(std::move(services));
  panel->show(gtk_app_, core::settings::HudSize::Medium);

  std::atomic<bool> asked{false};
  std::atomic<bool> left{false};
  std::atomic<bool> probed{false};
  std::thread watcher([&] {
    // At most 180 s: each step waits for the page, which a busy machine loads slowly.
    for (int i = 0; i < 1800; ++i) {
      std::this_thread::sleep_for(100ms);
      if (!asked && logged("bridge ready")) {
        asked = true;
        (void)shell_->post([&] { panel->backend()->eval(kAskForConfig); });
      }
      if (!left && logged("page_probe config") && logged("page_probe refused")) {
        left = true;
        (void)shell_->post([&] { panel->backend()->eval("window.location.href = 'https://example.invalid/';"); });
      }
      if (!probed && logged("hud panel: refused to navigate")) {
        probed = true;
        (void)shell_->post([&] { panel->backend()->eval(native_hud_bridge::probe_script()); });
      }
      if (probed && count("page_probe {\"reason\"") == 2 && logged("reveal_panel end")) break;
    }
    shell_->exit(0);
  });
  shell_->run();
  watcher.join();

  const std::string log = all_lines();
  if (std::getenv("ORVIX_SHOW_HUD_LOG")) std::fprintf(stderr, "%s", log.c_str());
  EXPECT_NE(log.find("load_webview_content bundled_http " + server_->url()), std::string::npos) << log;
  // Shown before its page was ready: out of sight until the page has drawn the show.
  EXPECT_TRUE(logged("bridge ready panel_visible=true alpha=0.000 visible=false")) << log;
  EXPECT_TRUE(logged("reveal_panel painted gen=1")) << log;
  // The probe after ready: the HUD page rendered into its root, marked as the native HUD.
  EXPECT_NE(log.find("\"datasetWindow\":\"hud\",\"datasetRuntime\":\"native-hud\",\"hasBridge\":\"object\""),
            std::string::npos)
      << log;
  // Its view comes in a chunk of its own, so the root may still be empty when the bridge is ready;
  // by the later probe the view is drawn.
  const size_t last_count = log.rfind("\"rootChildCount\":");
  ASSERT_NE(last_count, std::string::npos) << log;
  EXPECT_NE(log.substr(last_count, 18), "\"rootChildCount\":0") << log;
  EXPECT_TRUE(logged("page_probe config {")) << log;
  EXPECT_FALSE(logged("page_probe config failed")) << log;
  EXPECT_TRUE(logged("page_probe refused The HUD may not call delete_whisper_model.")) << log;
  {
    std::lock_guard hold(mutex_);
    EXPECT_NE(std::find(methods_.begin(), methods_.end(), "get_config"), methods_.end());
  }
  // The page may not leave the HUD's origin: it is still the HUD page afterwards.
  EXPECT_TRUE(logged("hud panel: refused to navigate to https://example.invalid/")) << log;
  EXPECT_EQ(count("page_probe {\"reason\":\"bridge_ready\",\"href\":\"" + server_->url() + "\""), 2u) << log;
  const auto shot = panel->backend()->snapshot();
  EXPECT_TRUE(shot.visible);
  EXPECT_NE(shot.window_number, 0);
  EXPECT_EQ(shot.frame, (platform::DesktopRect{523, 740, 394, 128}));
}

TEST(HudPanelNavigationScope, OnlyTheOriginOrTheFolder) {
  const std::string origin = "http://127.0.0.1:4321";
  EXPECT_TRUE(platform::hud_address_in_scope(origin, "http://127.0.0.1:4321/index.html"));
  EXPECT_TRUE(platform::hud_address_in_scope(origin, "http://127.0.0.1:4321"));
  EXPECT_TRUE(platform::hud_address_in_scope(origin, "http://127.0.0.1:4321?x"));
  EXPECT_FALSE(platform::hud_address_in_scope(origin, "http://127.0.0.1:43210/"));
  EXPECT_FALSE(platform::hud_address_in_scope(origin, "http://127.0.0.1:4321.evil.example/"));
  EXPECT_FALSE(platform::hud_address_in_scope(origin, "http://127.0.0.1:4321@evil.example/"));
  EXPECT_FALSE(platform::hud_address_in_scope(origin, "https://example.invalid/"));
  EXPECT_FALSE(platform::hud_address_in_scope("", "about:blank"));
  EXPECT_TRUE(platform::hud_address_in_scope("file:///opt/hud-dist/", "file:///opt/hud-dist/assets/a.js"));
  EXPECT_FALSE(platform::hud_address_in_scope("file:///opt/hud-dist/", "file:///opt/hud-dist-other/a.js"));
  EXPECT_FALSE(platform::hud_address_in_scope("file:///opt/hud-dist/", "file:///etc/passwd"));
}

}  // namespace
}  // namespace orvix::app::native_hud_web_panel

#endif
