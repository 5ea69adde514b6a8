// The native HUD panel's state machine over the recording panel: the log lines of each step in
// order, the reasons a show gives, the snapshots that a later reveal drops, where the panel goes,
// and the page bridge's messages (ready, answers, refusals, page errors).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/native_hud_bridge.h"
#include "app/native_hud_panel_layout.h"
#include "app/native_hud_web_panel.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/recording_hud_panel.h"

namespace orvix::app::native_hud_web_panel {
namespace {

using base::Json;
using core::settings::HudSize;
using platform::DesktopPoint;
using platform::DesktopRect;
using platform::HudScreen;

constexpr const char* kUrl = "http://127.0.0.1:4321/index.html";
constexpr const char* kPage = "http://127.0.0.1:4321/index.html#/hud";

// One 1440×900 screen with a 25-point dock at the bottom (y downward).
const std::vector<HudScreen> kOneScreen = {{DesktopRect{0, 0, 1440, 900}, DesktopRect{0, 0, 1440, 875}}};

struct Scheduled {
  int delay_ms;
  std::function<void()> run;
};

struct Asked {
  std::string method;
  Json params;
  std::function<void(std::expected<Json, std::string>)> done;
};

class NativePanelTest : public ::testing::Test {
 protected:
  NativePanelTest() {
    PanelServices services;
    services.make_backend = [this] {
      auto backend = std::make_unique<platform::RecordingHudPanel>(screens_);
      recording_ = backend.get();
      return backend;
    };
    services.hud_url = [this](const platform::Platform&) { return url_; };
    services.anchor = [this](const platform::Platform&) { return anchor_; };
    services.log = [this](std::string_view line) { lines_.emplace_back(line); };
    services.schedule = [this](const platform::Platform&, int delay, std::function<void()> run) {
      scheduled_.push_back({delay, std::move(run)});
    };
    services.request = [this](const platform::Platform&, std::string method, Json params,
                              std::function<void(std::expected<Json, std::string>)> done) {
      asked_.push_back({std::move(method), std::move(params), std::move(done)});
    };
    panel_ = std::make_shared<NativeHudWebPanel>(std::move(services));
  }

  std::vector<std::string> take_lines() { return std::exchange(lines_, {}); }
  // The page says it has drawn the show with that number, with that pill (none: the size's own).
  void painted(uint64_t show, const std::string& pill = "null") {
    post(R"({"kind":"painted","id":)" + std::to_string(show) + R"(,"params":)" + pill + "}");
  }
  // The shapes the panel was cut to, in order.
  std::vector<std::string> shapes() const {
    std::vector<std::string> out;
    for (const auto& call : recording_->calls()) {
      if (call.starts_with("set_shape")) out.push_back(call);
    }
    return out;
  }
  // The lines, each cut at " waited_ms=" (a time that differs from run to run).
  std::vector<std::string> take_lines_untimed() {
    auto lines = take_lines();
    for (auto& line : lines) line = line.substr(0, line.find(" waited_ms="));
    return lines;
  }
  void post(const std::string& body, const std::string& page = kPage) { recording_->post_from_page(body, page); }
  void run_main() { backends_.shell->run_pending(); }

  platform::HeadlessBackends backends_ = platform::make_headless_backends();
  platform::Platform app_ = backends_.platform();
  std::vector<HudScreen> screens_ = kOneScreen;
  std::optional<DesktopPoint> anchor_ = DesktopPoint{700, 400};
  std::optional<std::string> url_ = std::string(kUrl);
  std::vector<std::string> lines_;
  std::vector<Scheduled> scheduled_;
  std::vector<Asked> asked_;
  std::shared_ptr<NativeHudWebPanel> panel_;
  platform::RecordingHudPanel* recording_ = nullptr;
};

const std::vector<std::string> kCreateLines = {
    "ensure_panel create begin",
    "ensure_panel panel configured",
    "create_webview begin",
    "create_webview config begin",
    "create_webview_configuration controller new",
    "create_webview_configuration handler class",
    "create_webview_configuration handler new",
    "create_webview_configuration add handler",
    "create_webview_configuration script alloc",
    "create_webview_configuration script init",
    "create_webview_configuration add script",
    "create_webview_configuration config new",
    "create_webview_configuration set controller",
    "create_webview_configuration done",
    "create_webview alloc",
    "create_webview init",
    "create_webview disable drawsBackground",
    "create_webview set opaque",
    "create_webview set background",
    "create_webview autoresizing",
    "create_webview end",
    "ensure_panel subview attached",
    "load_webview_content bundled_http http://127.0.0.1:4321/index.html",
    "ensure_panel create end",
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(NativePanelTest, TheFirstShowCreatesLoadsPlacesAndRevealsOnceThePageHasDrawnIt) {
  panel_->show(app_, HudSize::Medium);
  const std::vector<std::string> expected = concat(
      concat(
          {"show begin panel_visible=false webview_ready=false requested_size=Medium", "show sync reason=CreatePanel"},
          kCreateLines),
      {"sync_panel_frame origin=(523, 715)",
       "reveal_panel begin gen=1 webview_ready=false alpha=0.000 visible=false windowNumber=1 frame=(523,715,394,128)",
       "eval_webview_script skipped webview=true ready=false panel_visible=true",
       "reveal_panel awaiting_paint gen=1 limit_ms=2000",
       "show end panel_visible=true webview_ready=false alpha=0.000 visible=false windowNumber=1 "
       "frame=(523,715,394,128)"});
  EXPECT_EQ(take_lines(), expected);
  // As large as the largest pill, the size's own pill at its bottom centre where the HUD goes.
  const std::vector<std::string> made = {"create_panel 394x128",         "create_web_view orvixHud",
                                         "load_url " + std::string(kUrl), "apply_overlay",
                                         "set_content_size 394x128",     "set_origin 523,715",
                                         "set_shape 104,68 186x60 r16",  "set_alpha 0",
                                         "stage"};
  EXPECT_EQ(recording_->calls(), made);
  ASSERT_EQ(scheduled_.size(), 1u);
  EXPECT_EQ(scheduled_[0].delay_ms, kPaintWaitMillis);

  // Only this show's number brings it up.
  painted(2);
  EXPECT_TRUE(take_lines().empty());
  painted(1);
  EXPECT_EQ(take_lines_untimed(),
            (std::vector<std::string>{"reveal_panel painted gen=1", "reveal_panel end gen=1 webview_ready=false "
                                                                    "alpha=1.000 visible=true windowNumber=1 "
                                                                    "frame=(523,715,394,128)"}));
  EXPECT_EQ(recording_->calls(), concat(made, {"order_front", "fade_in 0.14"}));
  ASSERT_EQ(scheduled_.size(), 4u);
  EXPECT_EQ(scheduled_[1].delay_ms, 20);
  EXPECT_EQ(scheduled_[2].delay_ms, 160);
  EXPECT_EQ(scheduled_[3].delay_ms, 500);
  // The wait's end finds the panel up already.
  scheduled_[0].run();
  painted(1);
  EXPECT_TRUE(take_lines().empty());
  const auto state = panel_->state();
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.generation, 1u);
  EXPECT_EQ(state.size, HudSize::Medium);
  EXPECT_EQ(panel_->page_origin(), "http://127.0.0.1:4321");
}

TEST_F(NativePanelTest, SyncBeforeShowCreatesItHiddenAndShowThenOnlyReveals) {
  panel_->sync(app_, HudSize::Small);
  EXPECT_EQ(take_lines(), concat(kCreateLines, {"sync_panel_frame origin=(523, 719)"}));
  EXPECT_EQ(shapes(), (std::vector<std::string>{"set_shape 115,75 164x53 r14"}));
  EXPECT_FALSE(recording_->snapshot().visible);
  EXPECT_EQ(recording_->snapshot().alpha, 0);
  EXPECT_FALSE(panel_->state().visible);
  EXPECT_TRUE(scheduled_.empty());

  panel_->show(app_, HudSize::Small);
  const auto lines = take_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "show sync reason=RevealHiddenPanel");
  EXPECT_EQ(lines[2], "ensure_panel reuse");
  painted(1);
  EXPECT_EQ(scheduled_.size(), 4u);
}

TEST_F(NativePanelTest, APageThatNeverSaysItDrewTheShowHoldsItUpOnlyForTheWait) {
  panel_->show(app_, HudSize::Medium);
  (void)take_lines();
  ASSERT_EQ(scheduled_.size(), 1u);
  scheduled_[0].run();
  EXPECT_EQ(take_lines_untimed(),
            (std::vector<std::string>{"reveal_panel paint_timeout gen=1",
                                      "reveal_panel end gen=1 webview_ready=false alpha=1.000 visible=true "
                                      "windowNumber=1 frame=(523,715,394,128)"}));
  EXPECT_TRUE(recording_->snapshot().visible);

  // Hidden before its page drew it: neither the page's word nor the wait's end brings it up.
  panel_->hide();
  panel_->show(app_, HudSize::Medium);
  panel_->hide();
  (void)take_lines();
  painted(2);
  scheduled_.back().run();
  EXPECT_TRUE(take_lines().empty());
  EXPECT_FALSE(recording_->snapshot().visible);
}

TEST_F(NativePanelTest, APageReadyAfterTheShowIsToldTheShowAndThePanelShowsThePillItDrew) {
  panel_->show(app_, HudSize::Medium);
  post(R"({"kind":"ready"})");
  EXPECT_EQ(recording_->evaluated().front(), native_hud_bridge::shown_script(1, false));
  (void)take_lines();

  // A long message's pill, wider and taller in the size's proportion, its bottom edge where the
  // HUD's is: the panel comes up cut to it in the frames the page stamps with its number,
  // itself as large and where it was.
  painted(1, R"({"size":"medium","width":260,"frame":3})");
  EXPECT_EQ(take_lines_untimed(),
            (std::vector<std::string>{"fit_panel width=260 height=84", "reveal_panel painted gen=1",
                                      "reveal_panel end gen=1 webview_ready=true alpha=1.000 visible=true "
                                      "windowNumber=1 frame=(523,715,394,128)"}));
  EXPECT_EQ(shapes().back(), "set_shape 67,44 260x84 r16 frame 3");
  // Held to the widest.
  painted(1, R"({"size":"medium","width":9000,"frame":4})");
  EXPECT_EQ(shapes().back(), "set_shape 0,1 394x127 r16 frame 4");
  // Smaller again, and another size's pill (the setting changed while the HUD shows).
  painted(1, R"({"size":"medium","width":186,"frame":5})");
  EXPECT_EQ(shapes().back(), "set_shape 104,68 186x60 r16 frame 5");
  painted(1, R"({"size":"large","width":219,"frame":6})");
  EXPECT_EQ(shapes().back(), "set_shape 87,57 219x71 r19 frame 6");
  EXPECT_EQ(recording_->snapshot().frame, (DesktopRect{523, 715, 394, 128}));
  // Another show's, another origin's: nothing.
  const size_t cuts = shapes().size();
  painted(2, R"({"size":"medium","width":300,"frame":7})");
  post(R"({"kind":"painted","id":1,"params":{"size":"medium","width":300,"frame":8}})",
       "http://127.0.0.1:4322/index.html");
  EXPECT_EQ(shapes().size(), cuts);
  // Hidden, it is cut back to the size's own pill, and nothing changes that.
  panel_->hide();
  EXPECT_EQ(shapes().back(), "set_shape 104,68 186x60 r16");
  painted(1, R"({"size":"medium","width":300,"frame":9})");
  EXPECT_EQ(shapes().back(), "set_shape 104,68 186x60 r16");
  EXPECT_EQ(recording_->snapshot().frame, (DesktopRect{523, 715, 394, 128}));
  // The next show's pill is the same as the last one's, in frames of its own: told all the same.
  panel_->show(app_, HudSize::Medium);
  painted(2, R"({"size":"medium","width":186,"frame":10})");
  EXPECT_EQ(shapes().back(), "set_shape 104,68 186x60 r16 frame 10");
}

TEST_F(NativePanelTest, AShowWhileVisibleRepositionsOrResizesWithoutAFade) {
  panel_->show(app_, HudSize::Medium);
  painted(1);
  (void)take_lines();
  anchor_ = DesktopPoint{10, 10};
  panel_->show(app_, HudSize::Medium);
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "show begin panel_visible=true webview_ready=false requested_size=Medium",
                "show sync reason=RepositionForActiveSpace", "ensure_panel reuse", "sync_panel_frame origin=(523, 715)",
                "reveal_panel skipped already_visible webview_ready=false alpha=1.000 visible=true windowNumber=1 "
                "frame=(523,715,394,128)",
                "show end panel_visible=true webview_ready=false alpha=1.000 visible=true windowNumber=1 "
                "frame=(523,715,394,128)"}));
  EXPECT_EQ(scheduled_.size(), 4u);

  // The panel goes where the larger pill belongs; it shows the pill the page drew until the
  // page draws the larger one.
  panel_->show(app_, HudSize::Large);
  const auto lines = take_lines();
  EXPECT_EQ(lines.at(1), "show sync reason=ResizePanel");
  EXPECT_EQ(recording_->snapshot().frame, (DesktopRect{524, 711, 394, 128}));
  EXPECT_EQ(scheduled_.size(), 4u);
  EXPECT_EQ(recording_->calls().back(), "set_origin 524,711");
  EXPECT_EQ(shapes().back(), "set_shape 104,68 186x60 r16");
  painted(1, R"({"size":"large","width":219})");
  EXPECT_EQ(shapes().back(), "set_shape 87,57 219x71 r19");
}

TEST_F(NativePanelTest, HideActsOnlyOnAVisiblePanel) {
  panel_->hide();
  EXPECT_TRUE(take_lines().empty());
  panel_->show(app_, HudSize::Medium);
  painted(1);
  (void)take_lines();
  panel_->hide();
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "hide_panel begin webview_ready=false alpha=1.000 visible=true windowNumber=1 "
                "frame=(523,715,394,128)",
                "eval_webview_script skipped webview=true ready=false panel_visible=true",
                "hide_panel end webview_ready=false alpha=0.000 visible=false windowNumber=1 "
                "frame=(523,715,394,128)"}));
  panel_->hide();
  EXPECT_TRUE(take_lines().empty());
}

TEST_F(NativePanelTest, ALaterRevealDropsTheEarlierSnapshotsAHideDoesNot) {
  panel_->show(app_, HudSize::Medium);
  painted(1);
  panel_->hide();
  panel_->show(app_, HudSize::Medium);
  painted(2);
  ASSERT_EQ(scheduled_.size(), 8u);
  (void)take_lines();
  for (auto& entry : scheduled_) entry.run();
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{
                "snapshot reason=after_reveal_20ms gen=2 panel_visible=true webview_ready=false alpha=1.000 "
                "visible=true windowNumber=1 frame=(523,715,394,128)",
                "snapshot reason=after_reveal_160ms gen=2 panel_visible=true webview_ready=false alpha=1.000 "
                "visible=true windowNumber=1 frame=(523,715,394,128)",
                "snapshot reason=after_reveal_500ms gen=2 panel_visible=true webview_ready=false alpha=1.000 "
                "visible=true windowNumber=1 frame=(523,715,394,128)"}));

  panel_->hide();
  (void)take_lines();
  scheduled_.clear();
  panel_->show(app_, HudSize::Medium);
  painted(3);
  panel_->hide();
  (void)take_lines();
  for (auto& entry : scheduled_) entry.run();
  const auto lines = take_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("snapshot reason=after_reveal_20ms gen=3 panel_visible=false", 0), 0u) << lines[0];
}

TEST_F(NativePanelTest, WithoutAnchorOrScreensThePanelKeepsItsOrigin) {
  anchor_.reset();
  panel_->show(app_, HudSize::Medium);
  for (const auto& line : take_lines()) EXPECT_FALSE(line.starts_with("sync_panel_frame")) << line;
  EXPECT_EQ(recording_->snapshot().frame, (DesktopRect{0, 0, 394, 128}));
}

TEST_F(NativePanelTest, WithoutServerTheFolderIsLoadedAndWithNeitherNothing) {
  url_.reset();
  panel_->sync(app_, HudSize::Medium);
  for (const auto& line : take_lines()) EXPECT_FALSE(line.starts_with("load_webview_content")) << line;
  for (const auto& call : recording_->calls()) EXPECT_FALSE(call.starts_with("load_")) << call;
  EXPECT_EQ(panel_->page_origin(), std::nullopt);
}

TEST_F(NativePanelTest, ReadyMarksThePageReadyAndSendsVisibilityAndTheProbe) {
  panel_->show(app_, HudSize::Medium);
  painted(1);
  (void)take_lines();
  post(R"({"kind":"ready"})");
  EXPECT_TRUE(panel_->state().webview_ready);
  EXPECT_EQ(recording_->evaluated(),
            (std::vector<std::string>{native_hud_bridge::visibility_script(true), native_hud_bridge::probe_script()}));
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"bridge ready panel_visible=true alpha=1.000 visible=true "
                                                    "windowNumber=1 frame=(523,715,394,128)"}));
  panel_->hide();
  EXPECT_EQ(recording_->evaluated().back(), native_hud_bridge::visibility_script(false));
}

TEST_F(NativePanelTest, RequestsGoToTheCoreAndTheirAnswersBackToThePage) {
  panel_->sync(app_, HudSize::Medium);
  post(R"({"kind":"ready"})");
  (void)take_lines();
  post(R"({"kind":"request","id":1,"method":"get_config","params":{}})");
  post(R"({"kind":"request","id":2,"method":"stop_dictation"})");
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0].method, "get_config");
  EXPECT_EQ(asked_[1].params, Json(nullptr));
  asked_[1].done(std::unexpected(std::string("Say \"no\"\nplease")));
  asked_[0].done(Json{{"hudSize", "medium"}});
  run_main();
  const auto evaluated = recording_->evaluated();
  ASSERT_EQ(evaluated.size(), 4u);
  EXPECT_EQ(evaluated[2], "window.__ORVIX_NATIVE_HUD__?.__reject(2, \"Say \\\"no\\\"\\nplease\");");
  EXPECT_EQ(evaluated[3], "window.__ORVIX_NATIVE_HUD__?.__resolve(1, {\"hudSize\":\"medium\"});");
}

TEST_F(NativePanelTest, APageOfAnotherOriginIsRefusedWithAnErrorAndALogLine) {
  panel_->sync(app_, HudSize::Medium);
  post(R"({"kind":"ready"})");
  (void)take_lines();
  for (const char* page : {"http://127.0.0.1:4322/index.html", "https://example.invalid/", "file:///etc/x.html",
                           "http://127.0.0.1:43210/"}) {
    post(R"({"kind":"request","id":7,"method":"get_config"})", page);
  }
  EXPECT_TRUE(asked_.empty());
  run_main();
  const auto evaluated = recording_->evaluated();
  ASSERT_EQ(evaluated.size(), 6u);
  EXPECT_EQ(evaluated.back(), "window.__ORVIX_NATIVE_HUD__?.__reject(7, \"This page may not use the HUD bridge.\");");
  const auto lines = take_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "bridge refused method=get_config page=https://example.invalid/");
}

TEST_F(NativePanelTest, AnswersBeforeReadyAreDroppedAndOddMessagesIgnored) {
  panel_->sync(app_, HudSize::Medium);
  (void)take_lines();
  post(R"({"kind":"request","id":1,"method":"get_config"})");
  asked_.at(0).done(Json(nullptr));
  run_main();
  EXPECT_TRUE(recording_->evaluated().empty());
  EXPECT_EQ(take_lines(),
            (std::vector<std::string>{"eval_webview_script skipped webview=true ready=false panel_visible=false"}));

  for (const char* body : {"not json", R"({"id":1})", R"({"kind":"other"})", R"({"kind":"request","method":"x"})",
                           R"({"kind":"request","id":-1,"method":"x"})", "[1]"}) {
    post(body);
  }
  EXPECT_TRUE(take_lines().empty());
  EXPECT_EQ(asked_.size(), 1u);

  post(R"({"kind":"page_error"})");
  post(R"({"kind":"page_error","message":"TypeError: x\n  at y"})");
  post(R"({"kind":"page_probe","message":"{\"reason\":\"bridge_ready\"}"})");
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"page_error unknown", "page_error TypeError: x\\n  at y",
                                                    "page_probe {\"reason\":\"bridge_ready\"}"}));
}

TEST(NativePanelSnapshot, PrintsTheFrameInShortestForm) {
  EXPECT_EQ(panel_snapshot(nullptr), "panel=null");
  platform::HudPanelSnapshot shot{0.5, true, 42, DesktopRect{627.5, 57, 186, 60}};
  EXPECT_EQ(panel_snapshot(&shot), "alpha=0.500 visible=true windowNumber=42 frame=(627.5,57,186,60)");
}

TEST(NativePanelLayout, BottomCentreOfTheVisibleFrame) {
  using native_hud_panel_layout::origin_in_visible_frame;
  EXPECT_EQ(origin_in_visible_frame(DesktopRect{0, 25, 1440, 875}, HudSize::Medium), (DesktopPoint{627, 57}));
  EXPECT_EQ(origin_in_visible_frame(DesktopRect{0, 25, 1439, 875}, HudSize::Medium), (DesktopPoint{627, 57}));
  EXPECT_EQ(origin_in_visible_frame(DesktopRect{0, 0, 1440, 900}, HudSize::Small), (DesktopPoint{638, 28}));
  EXPECT_EQ(origin_in_visible_frame(DesktopRect{1440, 0, 1920, 1080}, HudSize::Large), (DesktopPoint{2291, 36}));
  // Smaller than the HUD: held at the frame's origin.
  EXPECT_EQ(origin_in_visible_frame(DesktopRect{100, 200, 50, 20}, HudSize::Medium), (DesktopPoint{100, 200}));
}

TEST(NativePanelLayout, ThePanelHoldsTheLargestPillAndPlacesEachAtItsBottomCentre) {
  using native_hud_panel_layout::grown_metrics;
  using native_hud_panel_layout::pill_in_panel;
  EXPECT_EQ(native_hud_panel_layout::panel_metrics(), (app::windows::HudMetrics{394, 128, 0}));
  EXPECT_EQ(pill_in_panel(app::windows::hud_metrics(HudSize::Small)), (DesktopRect{115, 75, 164, 53}));
  EXPECT_EQ(pill_in_panel(app::windows::hud_metrics(HudSize::Large)), (DesktopRect{87, 57, 219, 71}));
  EXPECT_EQ(pill_in_panel(grown_metrics(HudSize::Large, 394)), (DesktopRect{0, 0, 394, 128}));
  EXPECT_EQ(pill_in_panel(grown_metrics(HudSize::Medium, 206)), (DesktopRect{94, 62, 206, 66}));
}

TEST(NativePanelLayout, TheAnchorPicksTheScreenHalfOpen) {
  using native_hud_panel_layout::desired_origin;
  // Two screens side by side (y downward): the primary 1440×900, a 1920×1080 one to its right,
  // its top 180 above the primary's.
  const std::vector<HudScreen> screens = {{DesktopRect{0, 0, 1440, 900}, DesktopRect{0, 0, 1440, 875}},
                                          {DesktopRect{1440, -180, 1920, 1080}, DesktopRect{1440, -180, 1920, 1080}}};
  // Upward: the second screen spans y from 0 to 1080, x from 1440.
  EXPECT_EQ(desired_origin(screens, DesktopPoint{700, 450}, HudSize::Medium), (DesktopPoint{627, 783}));
  EXPECT_EQ(desired_origin(screens, DesktopPoint{1440, 450}, HudSize::Medium), (DesktopPoint{2307, 808}));
  EXPECT_EQ(desired_origin(screens, DesktopPoint{1439.9, 450}, HudSize::Medium), (DesktopPoint{627, 783}));
  // Outside every screen: the main one.
  EXPECT_EQ(desired_origin(screens, DesktopPoint{-50, -50}, HudSize::Medium), (DesktopPoint{627, 783}));
  EXPECT_EQ(desired_origin(screens, std::nullopt, HudSize::Medium), std::nullopt);
  EXPECT_EQ(desired_origin({}, DesktopPoint{1, 1}, HudSize::Medium), std::nullopt);
}

TEST(NativeHudBridgeScripts, AnswerAndVisibilityTexts) {
  EXPECT_EQ(native_hud_bridge::resolve_script(3, Json(nullptr)), "window.__ORVIX_NATIVE_HUD__?.__resolve(3, null);");
  EXPECT_EQ(native_hud_bridge::reject_script(4, ""), "window.__ORVIX_NATIVE_HUD__?.__reject(4, \"\");");
  EXPECT_EQ(native_hud_bridge::visibility_script(true),
            "document.documentElement.dataset.hudVisible='1'; "
            "window.dispatchEvent(new Event('orvix-native-hud-visibilitychange'));");
  EXPECT_EQ(native_hud_bridge::shown_script(7, true),
            "document.documentElement.dataset.hudShaped='1'; document.documentElement.dataset.hudShow='7'; " +
                native_hud_bridge::visibility_script(true));
  EXPECT_EQ(native_hud_bridge::http_origin("http://127.0.0.1:5/index.html?x"), "http://127.0.0.1:5");
  EXPECT_EQ(native_hud_bridge::http_origin("http://user@127.0.0.1:5/"), std::nullopt);
  EXPECT_EQ(native_hud_bridge::http_origin("https://127.0.0.1:5/"), std::nullopt);
}

}  // namespace
}  // namespace orvix::app::native_hud_web_panel
