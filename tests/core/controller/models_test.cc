// Model lists, the engine reload with its Qwen steps, install completion, the active engine's
// start and the Qwen runtime unload, on a real controller over the headless platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/tray.h"
#include "base/json_text.h"
#include "controller_fixture.h"
#include "core/controller/models.h"
#include "core/settings_changes.h"
#include "core/speech/model_catalog.h"

namespace orvix::core::controller::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;
using R = CoreRequest;

constexpr const char* kQwenId = "mlx-community/Qwen3-ASR-1.7B-8bit";

// A file of exactly the catalog size, without the bytes: the resolvers look at the size alone.
void place_sized_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  orvix::testing::write_text(path, "");
  fs::resize_file(path, size);
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class ModelsTest : public ControllerFixture {
 protected:
  // Waits until every Qwen warm-up started so far has ended, by starting one more and waiting for
  // its log line: the engine runs them on threads of their own.
  void settle_prewarms(CoreController& c) {
    static int probes = 0;
    const std::string reason = "probe" + std::to_string(++probes);
    c.qwen.prewarm_with_reason(reason);
    ASSERT_TRUE(eventually([&] { return log_text().find("reason=" + reason + " ") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return c.qwen.pending_prewarms() == 0; }));
  }
  size_t reload_prewarms() const { return count_of(log_text(), "reason=settings_reload "); }
};

TEST_F(ModelsTest, ListsAreTheCataloguesWithTheirNotes) {
  CoreController c = build();
  const Json lists{{"get_whisper_models", *c.dispatch(CoreRequest{R::GetWhisperModels{}})},
                   {"get_parakeet_models", *c.dispatch(CoreRequest{R::GetParakeetModels{}})},
                   {"get_qwen_models", *c.dispatch(CoreRequest{R::GetQwenModels{}})}};
  const std::string golden = orvix::testing::read_text(orvix::testing::fixtures_dir() / "controller" / "model_lists.json");
  EXPECT_EQ(base::to_pretty_json(lists) + "\n", golden);

  // Installed or selected models change nothing.
  c.settings.update([](settings::AppSettings& s) { s.whisper_model_id = "small.en"; });
  EXPECT_EQ(*c.dispatch(CoreRequest{R::GetWhisperModels{}}), lists["get_whisper_models"]);
}

TEST(ModelListEntry, AnEntryWithoutADescriptionHasANullNote) {
  EXPECT_EQ(base::to_compact_json(model_list_entry("x", "X", "")), R"({"displayName":"X","id":"x","note":null})");
  EXPECT_EQ(base::to_compact_json(model_list_entry("x", "X", "Y")), R"({"displayName":"X","id":"x","note":"Y"})");
}

// The reload that every settings handler runs syncs the always-armed capture; before, switching
// it on left the engine unarmed until some other sync came along.
TEST_F(ModelsTest, AlwaysArmedSwitchTakesEffectThroughTheReload) {
  CoreController c = build(std::string(R"({"stt_provider": "qwen", "active_stt_model_id": ")") + kQwenId +
                           R"(", "qwen_model_id": ")" + kQwenId + R"(", "onboarding_completed": true})");
  ASSERT_FALSE(c.qwen.always_armed());
  ASSERT_TRUE(c.dispatch(CoreRequest{R::SetQwenAlwaysArmedCapture{true}}));
  EXPECT_TRUE(c.qwen.always_armed());
  ASSERT_TRUE(c.dispatch(CoreRequest{R::SetQwenAlwaysArmedCapture{false}}));
  EXPECT_FALSE(c.qwen.always_armed());
}

struct ReloadCase {
  const char* name;
  const char* stored_provider;
  const char* stored_model_id;
  std::optional<std::string> override_provider;
  bool prewarms;
};

class ReloadPrewarm : public ModelsTest, public ::testing::WithParamInterface<ReloadCase> {};

// The effective provider decides: an override counts, the stored value alone does not. Where the
// Qwen runtime cannot run, no reload warms it up.
TEST_P(ReloadPrewarm, WarmsQwenUpOnlyForTheEffectiveProviderWhereItRuns) {
  const ReloadCase& rc = GetParam();
  orvix::testing::ScopedEnv provider("ORVIX_STT_PROVIDER", rc.override_provider);
  CoreController c = build(std::string(R"({"stt_provider": ")") + rc.stored_provider +
                           R"(", "active_stt_model_id": ")" + rc.stored_model_id + R"("})");
  reload_engine_configs(c);
  settle_prewarms(c);
  EXPECT_EQ(reload_prewarms(), rc.prewarms && settings::kQwenRuntimeRunsHere ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, ReloadPrewarm,
                         ::testing::Values(ReloadCase{"StoredQwen", "qwen", kQwenId, std::nullopt, true},
                                           ReloadCase{"StoredQwenOverriddenToParakeet", "qwen", kQwenId, "parakeet",
                                                      false},
                                           ReloadCase{"StoredParakeetOverriddenToQwen", "parakeet",
                                                      "parakeet-tdt-0.6b-v3-int8", "qwen", true},
                                           ReloadCase{"StoredWhisper", "whisper", "tiny", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

TEST_F(ModelsTest, ReloadPushesAllThreeConfigurations) {
  CoreController c = build();
  c.settings.update([](settings::AppSettings& s) {
    s.whisper_model_id = "small.en";
    s.whisper_language_code = "de";
    s.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8";
    s.parakeet_binary_path = "/opt/sherpa";
    s.qwen_language_code = " ko ";
    s.preferred_audio_input_id = "mic-1";
    s.save_whisper_recordings = true;
  });
  reload_engine_configs(c);
  EXPECT_EQ(c.whisper.config_snapshot().model_id, "small.en");
  EXPECT_EQ(c.whisper.config_snapshot().language_code, "de");
  EXPECT_EQ(c.whisper.config_snapshot().preferred_input_id, "mic-1");
  EXPECT_EQ(c.parakeet.config_snapshot().model_id, "parakeet-tdt-0.6b-v2-int8");
  EXPECT_EQ(c.parakeet.config_snapshot().binary_path, "/opt/sherpa");
  EXPECT_TRUE(c.parakeet.config_snapshot().save_recordings);
  EXPECT_EQ(c.qwen.config_snapshot().qwen_language_code, " ko ");
  EXPECT_TRUE(c.qwen.config_snapshot().save_whisper_recordings);
}

// Readiness looks in the controller's own resource directory.
TEST_F(ModelsTest, WhisperIsReadyWithTheBundledProgramAndModelOfTheResourceDirectory) {
  CoreController c = build();
  const settings::AppSettings effective = settings::apply_env_overrides(c.settings.snapshot());
  EXPECT_FALSE(c.provider_runtime_ready(effective, settings::SttProvider::Whisper));
  const auto model = *speech::WhisperModelCatalog::model_for(effective.whisper_model_id);
  place_sized_file(resources_root() / "WhisperModels" / model.file_name, model.size);
  EXPECT_FALSE(c.provider_runtime_ready(effective, settings::SttProvider::Whisper));  // no program yet
  orvix::testing::write_text(resources_root() / "Whisper" / "whisper-cli", "#!/bin/sh\n");
  EXPECT_TRUE(c.provider_runtime_ready(effective, settings::SttProvider::Whisper));
}

TEST_F(ModelsTest, FinishedWhisperInstallSelectsSyncsOnboardingAndRecordsTheInstaller) {
  CoreController c = build(R"({"whisper_model_id": "tiny", "whisper_model_path": "/custom/model.bin"})");
  const auto tiny = *speech::WhisperModelCatalog::model_for("tiny");
  place_sized_file(diagnostics::support_dir() / "WhisperModels" / tiny.file_name, tiny.size);
  orvix::testing::write_text(resources_root() / "Whisper" / "whisper-cli", "#!/bin/sh\n");
  ASSERT_FALSE(c.settings.snapshot().onboarding_completed);

  const auto payload = c.finish_whisper_install("tiny");
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*payload, c.config_payload());
  const settings::AppSettings stored = c.settings.snapshot();
  EXPECT_EQ(stored.whisper_model_id, "tiny");
  EXPECT_EQ(stored.active_stt_model_id, "tiny");
  EXPECT_EQ(stored.whisper_model_path, std::nullopt);
  // The model is in place and every permission holds on the headless platform: setup completes.
  EXPECT_TRUE(stored.onboarding_completed);

  std::vector<analytics::PropertyMap> changes;
  for (const auto& call : sink()->calls())
    if (call.operation == "track" && call.texts.at(1) == "Whisper Model Changed") changes.push_back(*call.properties);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (analytics::PropertyMap{
                            {"source", "installer"}, {"previous_model_id", "tiny"}, {"new_model_id", "tiny"}}));
}

TEST_F(ModelsTest, FinishedParakeetInstallStoresBothPathsAndSendsNoAnalytics) {
  CoreController c = build();
  const size_t calls_before = sink()->calls().size();
  const auto finished = c.finish_parakeet_install("parakeet-tdt-0.6b-v2-int8", "/s/Parakeet/sherpa-onnx-offline",
                                                  fs::path("/s/ParakeetModels/m\xFF"));
  ASSERT_TRUE(finished) << finished.error();
  const Json& payload = *finished;
  EXPECT_EQ(payload["parakeetBinaryPath"], "/s/Parakeet/sherpa-onnx-offline");
  EXPECT_EQ(payload["parakeetModelPath"], "/s/ParakeetModels/m\uFFFD");
  EXPECT_EQ(payload["activeSttModelId"], "parakeet-tdt-0.6b-v2-int8");
  EXPECT_EQ(payload["sttProvider"], "parakeet");
  EXPECT_EQ(c.parakeet.config_snapshot().model_path, "/s/ParakeetModels/m\uFFFD");
  EXPECT_EQ(sink()->calls().size(), calls_before);
}

TEST_F(ModelsTest, AnInstalledModelWhoseSelectionTheFileDoesNotTakeIsNotSelectedAndNothingFollows) {
  CoreController c = build(R"({"whisper_model_id": "tiny", "active_stt_model_id": "tiny"})");
  ASSERT_TRUE(backends_.tray->create(platform::TrayIconOptions{.id = app::tray::kTrayIconId}));
  const settings::AppSettings before = c.settings.snapshot();
  c.whisper.update_config(speech::WhisperConfig{.model_id = "marker"});
  c.parakeet.update_config(speech::ParakeetConfig{.model_id = "marker"});
  // A folder where the file is: the new file cannot take its place (this holds for root too).
  fs::remove(settings_path());
  fs::create_directories(settings_path() / "inner");
  const int menus_before = backends_.tray->menu_updates(app::tray::kTrayIconId);

  const auto whisper = c.finish_whisper_install("base.en");
  ASSERT_FALSE(whisper.has_value());
  EXPECT_TRUE(whisper.error().starts_with("Failed to save settings: ")) << whisper.error();
  const auto parakeet = c.finish_parakeet_install("parakeet-tdt-0.6b-v2-int8", "/s/Parakeet/sherpa-onnx-offline",
                                                  "/s/ParakeetModels/m");
  ASSERT_FALSE(parakeet.has_value());
  EXPECT_TRUE(parakeet.error().starts_with("Failed to save settings: ")) << parakeet.error();

  EXPECT_EQ(c.settings.snapshot(), before);
  EXPECT_EQ(c.whisper.config_snapshot().model_id, "marker");
  EXPECT_EQ(c.parakeet.config_snapshot().model_id, "marker");
  EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId), menus_before);
  EXPECT_TRUE(tracked("Whisper Model Changed").empty());
}

struct StartCase {
  const char* name;
  const char* active_model_id;
  const char* error;
};

class StartActiveEngine : public ModelsTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartActiveEngine, StartsTheEngineOfTheActiveModelAndPassesItsError) {
  const StartCase& sc = GetParam();
  CoreController c = build(std::string(R"({"active_stt_model_id": ")") + sc.active_model_id + R"("})");
  auto started = c.start_active_engine(app(), std::string("tiny"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), sc.error);
}

INSTANTIATE_TEST_SUITE_P(
    Models, StartActiveEngine,
    ::testing::Values(StartCase{"Whisper", "large-v3-turbo", "Whisper binary not found."},
                      StartCase{"Parakeet", "parakeet-tdt-0.6b-v3-int8", "Parakeet binary not found."},
                      StartCase{"Qwen", "qwen3-asr-1.7b-8bit", speech::kQwenRuntimeNotFound}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(ModelsTest, CancelTouchesOnlyTheActiveEngine) {
  CoreController c = build(std::string(R"({"active_stt_model_id": ")") + kQwenId + R"("})");
  const uint64_t whisper = c.whisper.generation(), parakeet = c.parakeet.generation(), qwen = c.qwen.generation();
  c.cancel_active_engine(app());
  EXPECT_EQ(c.whisper.generation(), whisper);
  EXPECT_EQ(c.parakeet.generation(), parakeet);
  EXPECT_EQ(c.qwen.generation(), qwen + 1);
}

TEST_F(ModelsTest, QwenRuntimeUnloadsOnlyWhileIdle) {
  CoreController c = build(std::string(R"({"stt_provider": "qwen", "active_stt_model_id": ")") + kQwenId +
                           R"(", "qwen_always_armed_capture": true, "onboarding_completed": true})");
  c.sync_qwen_capture_mode();
  ASSERT_TRUE(c.qwen.always_armed());

  c.set_state(AppState::Listening);
  EXPECT_EQ(c.dispatch(CoreRequest{R::UnloadQwenRuntime{}}),
            std::unexpected(std::string("Stop dictation before managing the Qwen runtime.")));
  EXPECT_TRUE(c.qwen.always_armed());
  EXPECT_EQ(log_text().find("qwen: unload runtime requested"), std::string::npos);

  c.set_state(AppState::Idle);
  const uint64_t generation = c.qwen.generation();
  EXPECT_EQ(c.dispatch(CoreRequest{R::UnloadQwenRuntime{}}), Json(true));
  EXPECT_FALSE(c.qwen.always_armed());
  EXPECT_GT(c.qwen.generation(), generation);
  const std::string log = log_text();
  EXPECT_NE(log.find("qwen: unload runtime requested"), std::string::npos);
  EXPECT_NE(log.find("qwen: always armed disabled reason=runtime_unload"), std::string::npos);
  EXPECT_EQ(c.settings.snapshot().qwen_always_armed_capture, true);
}

}  // namespace
}  // namespace orvix::core::controller::testing
