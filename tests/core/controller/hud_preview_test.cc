#include "core/controller/hud_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/controller/controller_fixture.h"
#include "core/controller/dictation.h"

namespace orvix::core::controller {
namespace {

using hud_preview::HudPreviewMode;
using testing::ControllerFixture;
using testing::eventually;
using Json = base::Json;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(HudPreviewModeTest, ParsesTrimmedLabelsInAnyAsciiCase) {
  struct Case {
    const char* text;
    std::optional<HudPreviewMode::Value> mode;
  };
  for (const Case& c : {Case{"listening", HudPreviewMode::Listening}, Case{" DEMO ", HudPreviewMode::Demo},
                        Case{"Processing\n", HudPreviewMode::Processing}, Case{"error", HudPreviewMode::Error},
                        Case{"dance", std::nullopt}, Case{"", std::nullopt}, Case{"listen ing", std::nullopt}}) {
    const auto parsed = HudPreviewMode::parse(c.text);
    if (c.mode) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.mode) << c.text;
    } else {
      EXPECT_EQ(parsed, std::unexpected(std::string("Invalid hud preview mode"))) << c.text;
    }
  }
  EXPECT_EQ(HudPreviewMode(HudPreviewMode::Demo).as_str(), "demo");
}

TEST(HudPreviewLevelTest, StartsAtItsKnownValuesAndStaysWithinRange) {
  const auto start = hud_preview::hud_preview_level_at(0.0f);
  EXPECT_NEAR(start.level, 0.43399, 5e-6);
  EXPECT_NEAR(start.peak, 0.69399, 5e-6);
  bool moved = false;
  for (int step = 0; step <= 10'000; ++step) {
    const auto at = hud_preview::hud_preview_level_at(static_cast<float>(step) * 0.016f);
    EXPECT_GE(at.level, 0.0f);
    EXPECT_LE(at.level, 1.0f);
    EXPECT_GE(at.peak, 0.0f);
    EXPECT_LE(at.peak, 1.0f);
    if (std::fabs(at.level - start.level) > 0.1f) moved = true;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(hud_preview::hud_preview_mic_level_payload(0.5f, 0.75f), (Json{{"level", 0.5}, {"peak", 0.75}}));
}

class HudPreviewTest : public ControllerFixture {
 protected:
  HudPreviewTest() {
    timings_.hud_preview_frame = 1ms;
    timings_.hud_preview_demo_listening = 30ms;
    timings_.hud_preview_demo_processing = 30ms;
    capture_events();
  }

  CoreController make() {
    CoreController c = build();
    c.ensure_hud_window("test");
    return c;
  }

  // The "state" and "mic_level" events in order, a run of levels written once.
  Lines sequence() const {
    Lines out;
    std::lock_guard hold(captured_->mutex);
    for (const auto& event : captured_->events) {
      const std::string type = event.value("type", "");
      std::string line;
      if (type == "state") line = "state " + event.value("state", "");
      if (type == "mic_level") line = "mic_level";
      if (type == "error") line = "error " + event.value("message", "");
      if (line.empty() || (!out.empty() && out.back() == line && line == "mic_level")) continue;
      out.push_back(line);
    }
    return out;
  }
  bool logged(const std::string& line) const { return log_text().find("] " + line + "\n") != std::string::npos; }
};

TEST_F(HudPreviewTest, TheDemoListensWithLevelsThenProcessesAndEndsIdle) {
  CoreController c = make();
  ASSERT_TRUE(start_hud_preview(c, " DEMO "));
  ASSERT_TRUE(eventually([&] { return sequence().size() == 4; }));
  EXPECT_EQ(sequence(), (Lines{"state listening", "mic_level", "state processing", "state idle"}));
  EXPECT_FALSE(c.hud_preview_active->load());
  EXPECT_EQ(c.current_state(), AppState::Idle);
  const std::string log = log_text();
  const size_t stop = log.find("] hud preview: stop\n");
  const size_t start = log.find("] hud preview: start demo\n");
  const size_t processing = log.find("] hud preview: demo -> processing\n");
  const size_t finished = log.find("] hud preview: demo finished\n");
  ASSERT_NE(finished, std::string::npos) << log;
  EXPECT_LT(stop, start);
  EXPECT_LT(start, processing);
  EXPECT_LT(processing, finished);
  // The processing half shows the HUD itself and hides it when done.
  EXPECT_TRUE(eventually([&] { return hud_calls("hide") >= 2; }));
  const auto level = captured_events_of("mic_level").front();
  EXPECT_GE(level["level"].get<double>(), 0.0);
  EXPECT_LE(level["peak"].get<double>(), 1.0);
}

TEST_F(HudPreviewTest, AStopDuringTheDemosProcessingHidesAtOnceAndTheDemoStillEndsIdle) {
  timings_.hud_preview_demo_processing = 400ms;
  CoreController c = make();
  ASSERT_TRUE(start_hud_preview(c, "demo"));
  ASSERT_TRUE(eventually([&] { return sequence().size() == 3; }));  // processing
  const size_t hides = hud_calls("hide");
  stop_hud_preview(c);
  EXPECT_TRUE(eventually([&] { return hud_calls("hide") > hides; }));
  ASSERT_TRUE(eventually([&] { return sequence().size() == 5; }));
  EXPECT_EQ(sequence(), (Lines{"state listening", "mic_level", "state processing", "state idle", "state idle"}));
  EXPECT_FALSE(logged("hud preview: demo finished"));
  EXPECT_FALSE(c.hud_preview_active->load());
}

TEST_F(HudPreviewTest, ListeningRunsUntilAnotherModeReplacesIt) {
  CoreController c = make();
  ASSERT_TRUE(start_hud_preview(c, "listening"));
  ASSERT_TRUE(eventually([&] { return captured_events_of("mic_level").size() >= 3; }));
  EXPECT_EQ(c.current_state(), AppState::Listening);
  ASSERT_TRUE(start_hud_preview(c, "processing"));
  EXPECT_TRUE(c.hud_preview_active->load());
  EXPECT_EQ(c.current_state(), AppState::Processing);
  stop_hud_preview(c);
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_FALSE(c.hud_preview_active->load());
}

TEST_F(HudPreviewTest, TheErrorModeShowsTheErrorWithoutAPreviewRunning) {
  CoreController c = make();
  ASSERT_TRUE(start_hud_preview(c, "error"));
  EXPECT_EQ(sequence(), (Lines{"error HUD preview error"}));
  EXPECT_FALSE(captured_events_of("error").front().contains("code"));
  EXPECT_FALSE(c.hud_preview_active->load());
  EXPECT_EQ(c.current_state(), AppState::Idle);
}

TEST_F(HudPreviewTest, AnUnknownModeChangesNothing) {
  CoreController c = make();
  const uint64_t generation = c.preview_generation->load();
  EXPECT_EQ(start_hud_preview(c, "dance"), std::unexpected(std::string("Invalid hud preview mode")));
  EXPECT_EQ(c.preview_generation->load(), generation);
  EXPECT_EQ(hud_calls("hide"), 0u);
  EXPECT_FALSE(logged("hud preview: stop"));
  EXPECT_TRUE(sequence().empty());
}

}  // namespace
}  // namespace orvix::core::controller
