// The install jobs' progress callback: clamping, rounding, the status table entry and the event.
#include "core/install_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "core/controller/controller_fixture.h"
#include "core/core_state_fixture.h"

namespace orvix::core {
namespace {

using base::Json;

class InstallProgressTest : public controller::testing::ControllerFixture {
 protected:
  InstallProgressTest() { capture_events(); }

  InstallProgressCallback callback(const std::string& stage = "model", const std::string& type = "whisper_progress") {
    return install_progress_callback(EventEmitterHandle(app()), "tiny", table_, stage, type);
  }
  InstallJob job() { return table_->lock_ignoring_poison()->jobs.at("tiny"); }

  SharedInstallStatus table_ = std::make_shared<base::Guarded<ProviderInstallStatus>>();
};

struct RoundingCase {
  double fraction;
  double recorded;
  const char* message;
};

TEST_F(InstallProgressTest, ClampsRoundsHalvesAwayAndWritesTheShortestNumber) {
  const RoundingCase cases[] = {
      {1.7, 1.0, "model 100%"},  {-0.2, 0.0, "model 0%"}, {0.125, 0.125, "model 13%"},
      {0.005, 0.005, "model 1%"}, {0.42, 0.42, "model 42%"}, {0.0, 0.0, "model 0%"},
      {1.0, 1.0, "model 100%"},  {0.0049, 0.0049, "model 0%"},
  };
  auto report = callback();
  for (const auto& c : cases) {
    report(c.fraction);
    const Json event = captured_events_of("whisper_progress").back();
    EXPECT_EQ(event, (Json{{"message", c.message},
                           {"modelId", "tiny"},
                           {"progress", c.recorded},
                           {"stage", "model"},
                           {"type", "whisper_progress"}}))
        << c.fraction;
    EXPECT_TRUE(event["progress"].is_number_float()) << c.fraction;
    EXPECT_EQ(job(), (InstallJob{"model", c.recorded, c.message, job().updated_at_ms})) << c.fraction;
  }
  EXPECT_EQ(captured_events_of("whisper_progress").size(), std::size(cases));
}

// Not a number: the event carries the integer 0, the table keeps NaN and its payload shows null.
TEST_F(InstallProgressTest, NanIsZeroInTheEventAndNullInTheStatus) {
  callback()(std::nan(""));
  const Json event = captured_events_of("whisper_progress").back();
  EXPECT_EQ(event["message"], "model NaN%");
  ASSERT_TRUE(event["progress"].is_number_integer());
  EXPECT_EQ(base::to_compact_json(event["progress"]), "0");
  EXPECT_TRUE(std::isnan(*job().progress));

  auto payload = install_status_payload(*table_);
  ASSERT_TRUE(payload);
  EXPECT_TRUE((*payload)["progress"].is_null());
  EXPECT_TRUE((*payload)["jobs"][0]["progress"].is_null());
  EXPECT_EQ((*payload)["message"], "model NaN%");
}

TEST_F(InstallProgressTest, StageWordAndEventTypeComeFromTheJob) {
  callback("binary", "parakeet_progress")(0.07);
  const auto events = captured_events_of("parakeet_progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"], "binary 7%");
  EXPECT_EQ(events[0]["stage"], "binary");
  EXPECT_EQ(job().stage, "binary");
}

TEST_F(InstallProgressTest, PoisonedTableIsLeftAloneAndTheEventStillGoes) {
  (void)set_install_job_status(*table_, "tiny", std::nullopt, 0.0, "Preparing download\u2026");
  const InstallJob before = job();
  testing::poison(*table_);
  callback()(0.5);
  EXPECT_EQ(job(), before);
  ASSERT_EQ(captured_events_of("whisper_progress").size(), 1u);
  EXPECT_EQ(captured_events_of("whisper_progress")[0]["message"], "model 50%");
}

// A download's pieces: the table follows every one, the UI gets one event per tenth of a percent,
// and the first, the last and the ends always, each once: pieces that all say 1.0 (a body longer
// than its file, then the end of the download) send one event.
TEST_F(InstallProgressTest, SmallStepsAreRecordedButSentOncePerTenthOfAPercent) {
  auto report = callback();
  report(0.0);
  report(0.0);
  for (int piece = 1; piece <= 10000; ++piece) {
    report(0.5 * piece / 10000.0);
    ASSERT_EQ(job().progress, 0.5 * piece / 10000.0) << piece;
  }
  report(0.50005);
  for (int piece = 0; piece < 1000; ++piece) report(1.0);
  const auto events = captured_events_of("whisper_progress");
  ASSERT_EQ(events.size(), 1u + 500u + 1u);
  EXPECT_EQ(events[0]["progress"], 0.0);
  EXPECT_EQ(events[1]["progress"], 0.001);
  EXPECT_EQ(events[500]["progress"], 0.5);
  EXPECT_EQ(events[501]["message"], "model 100%");
  EXPECT_EQ(job().progress, 1.0);

  // A new attempt starts over from its first piece, and its end is sent again.
  report(0.0002);
  report(1.0);
  ASSERT_EQ(captured_events_of("whisper_progress").size(), 1u + 500u + 1u + 2u);
  // Not a number is never the same as the last one sent.
  report(std::nan(""));
  report(std::nan(""));
  EXPECT_EQ(captured_events_of("whisper_progress").size(), 1u + 500u + 1u + 2u + 2u);
}

TEST(InstallProgressText, PercentAndMessage) {
  EXPECT_EQ(install_progress_percent(0.125), "13");
  EXPECT_EQ(install_progress_percent(0.42), "42");
  EXPECT_EQ(install_progress_percent(1.0), "100");
  EXPECT_EQ(install_progress_percent(std::nan("")), "NaN");
  EXPECT_EQ(install_progress_message("binary", 0.999), "binary 100%");
  EXPECT_EQ(clamp_install_progress(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(clamp_install_progress(-0.0)));
  EXPECT_EQ(clamp_install_progress(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_TRUE(std::isnan(clamp_install_progress(std::nan(""))));
}

}  // namespace
}  // namespace orvix::core
