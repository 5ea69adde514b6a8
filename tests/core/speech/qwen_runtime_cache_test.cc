#include "core/speech/qwen_runtime_cache.h"

#include <gtest/gtest.h>

#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_fixture.h"
#include "core/speech/qwen_fixtures.h"

namespace orvix::core::speech::qwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvix::testing::QwenSandbox;
using ::orvix::testing::ScopedEnv;

struct Counting {
  int probes = 0;
  std::string fingerprint = "a";
  RuntimeStatus answer;
};

RuntimeStatusCache counting_cache(Counting& counting, const testing::ManualClock& clock) {
  return RuntimeStatusCache(
      clock.clock(), RuntimeCacheLimits{},
      [&counting] {
        ++counting.probes;
        return counting.answer;
      },
      [&counting] { return counting.fingerprint; });
}

TEST(RuntimeStatusCache, KeepsAReadyAnswerTenMinutesWhileNothingChanges) {
  testing::ManualClock clock;
  Counting counting;
  counting.answer = RuntimeStatus{fs::path("/venv/bin/python"), fs::path("/hf/model"), true};
  RuntimeStatusCache cache = counting_cache(counting, clock);
  EXPECT_EQ(cache.status(), counting.answer);
  clock.advance(599999);
  EXPECT_EQ(cache.status(), counting.answer);
  EXPECT_EQ(counting.probes, 1);
  clock.advance(1);
  (void)cache.status();
  EXPECT_EQ(counting.probes, 2);
}

TEST(RuntimeStatusCache, ChecksAMissingRuntimeAgainAfterAMinute) {
  testing::ManualClock clock;
  Counting counting;
  RuntimeStatusCache cache = counting_cache(counting, clock);
  EXPECT_FALSE(cache.status().ready);
  clock.advance(59999);
  (void)cache.status();
  EXPECT_EQ(counting.probes, 1);
  clock.advance(1);
  (void)cache.status();
  EXPECT_EQ(counting.probes, 2);
}

TEST(RuntimeStatusCache, ChecksAgainWhenSomethingChangedOrWhenAsked) {
  testing::ManualClock clock;
  Counting counting;
  RuntimeStatusCache cache = counting_cache(counting, clock);
  (void)cache.status();
  counting.fingerprint = "b";
  counting.answer.ready = true;
  EXPECT_TRUE(cache.status().ready);
  EXPECT_EQ(counting.probes, 2);
  cache.invalidate();
  (void)cache.status();
  EXPECT_EQ(counting.probes, 3);
}

class RuntimeFingerprintTest : public ::testing::Test {
 protected:
  QwenSandbox box_;
  ScopedEnv venv_{"ORVIX_QWEN3_VENV", (box_ / "venv").string()};
  ScopedEnv hf_{"ORVIX_QWEN3_HF_HOME", (box_ / "hf").string()};
};

TEST_F(RuntimeFingerprintTest, FollowsWhatTheChecksLookAt) {
  std::string before = runtime_fingerprint();
  EXPECT_EQ(runtime_fingerprint(), before);
  const auto changes = std::vector<std::function<void()>>{
      [&] { testing::write_good_interpreter(box_ / "venv/bin/python"); },
      [&] { fs::create_directories(box_ / "hf/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit"); },
      [&] { testing::write_text(box_.support() / "Qwen/.runtime-ready", ""); },
      [&] { ::setenv("HF_HOME", (box_ / "other").c_str(), 1); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    const std::string after = runtime_fingerprint();
    EXPECT_NE(after, before) << "change " << i;
    before = after;
  }
  ::unsetenv("HF_HOME");
}

TEST_F(RuntimeFingerprintTest, EngineRunsTheInterpreterCheckOnceForManyQuestions) {
  const fs::path ran = box_ / "ran.txt";
  testing::write_spy_interpreter(box_ / "venv/bin/python", ran);
  fs::create_directories(box_ / "hf/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit");
  testing::write_text(box_.support() / "Qwen/.runtime-ready", "");
  QwenEngine engine(nullptr, QwenConfig{}, diagnostics::DiagnosticsLogger{box_ / "orvix.log", false});
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(engine.runtime_ready());
    EXPECT_EQ(engine.python_path(), box_ / "venv/bin/python");
    EXPECT_TRUE(engine.diagnostics_summary().starts_with("Available: Yes"));
  }
  EXPECT_EQ(testing::read_text(ran), "ran\n");
  // The marker's removal is seen at the next question.
  fs::remove(box_.support() / "Qwen/.runtime-ready");
  fs::remove(box_ / "hf/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit");
  EXPECT_FALSE(engine.runtime_ready());
}

TEST(KeepwarmResources, BundleResourcesFollowTheExecutable) {
  EXPECT_EQ(keepwarm_resource_roots_for(fs::path("/Apps/Orvix.app/Contents/MacOS/orvix"), std::nullopt),
            std::vector<fs::path>{"/Apps/Orvix.app/Contents/Resources"});
  EXPECT_EQ(keepwarm_resource_roots_for(fs::path("/Apps/Orvix.app/Contents/MacOS/orvix"), fs::path("/dev/res")),
            (std::vector<fs::path>{"/dev/res", "/Apps/Orvix.app/Contents/Resources"}));
  EXPECT_EQ(keepwarm_resource_roots_for(fs::path("/orvix"), std::nullopt), std::vector<fs::path>{});
  EXPECT_EQ(keepwarm_resource_roots_for(std::nullopt, std::nullopt), std::vector<fs::path>{});
  // Where the bundle holds an inner "resources" folder (as the build lays it out), that is read,
  // as by the speech-to-text check and the Whisper engine.
  testing::TempDir dir;
  const fs::path resources = dir / "Orvix.app/Contents/Resources";
  fs::create_directories(resources / "resources");
  EXPECT_EQ(keepwarm_resource_roots_for(dir / "Orvix.app/Contents/MacOS/orvix", resources),
            (std::vector<fs::path>{resources / "resources", resources / "resources"}));
}

TEST(KeepwarmResources, TheBuildShipsTheClip) {
  const fs::path bundle = fs::path(ORVIX_BINARY_DIR) / "Orvix.app/Contents/MacOS/orvix";
  const auto roots = keepwarm_resource_roots_for(bundle, std::nullopt);
  ASSERT_EQ(roots.size(), 1u);
  const fs::path clip = roots[0] / "Diagnostics/Audio/en_hello.wav";
  ASSERT_TRUE(fs::exists(clip)) << clip;
  const std::string bytes = testing::read_text(clip);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_GT(bytes.size(), 44u + 16000u);  // more than half a second of 16 kHz 16-bit mono
  // Runs from the build tree (the tests) find it too.
  bool found = false;
  for (const auto& root : default_keepwarm_resource_roots()) found = found || fs::exists(root / "Diagnostics/Audio/en_hello.wav");
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace orvix::core::speech::qwen
