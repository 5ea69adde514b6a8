// Deleting and clearing downloads and revealing the model folders, through the request router,
// with the desktop's gio and xdg-open replaced by stand-ins on the search path.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "base/json_text.h"
#include "core/controller/dispatch.h"
#include "core/controller/models.h"
#include "core/core_state_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "platform/xdg/xdg_opener.h"
#include "platform/xdg/xdg_workspace.h"
#include "support/desktop_tools.h"

namespace orvix::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using orvix::testing::DesktopTools;
using orvix::testing::read_text;
using orvix::testing::write_text;

constexpr const char* kQwenId = "mlx-community/Qwen3-ASR-1.7B-8bit";
constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";
constexpr const char* kQwenCacheName = "models--mlx-community--Qwen3-ASR-1.7B-8bit";

void sized_file(const fs::path& path, uint64_t size) {
  write_text(path, "");
  fs::resize_file(path, size);
}

void transducer_files(const fs::path& dir) {
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    write_text(dir / name, "x");
}

class ModelRemovalTest : public testing::CoreStateFixture {
 protected:
  ModelRemovalTest() { fresh(std::nullopt); }

  // A controller over the settings text (when given) whose workspace runs the desktop tools.
  void fresh(std::optional<std::string> settings_text) {
    workspace_ = std::make_shared<platform::XdgWorkspace>(backends_.workspace);
    state_.controller = build_shared(std::move(settings_text));
  }

  Json stored() const {
    auto parsed = base::parse_json_strict(read_text(settings_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : Json();
  }
  std::expected<Json, std::string> send(std::string_view method, const Json& params = Json::object()) {
    return request(method, params);
  }

  fs::path data() const { return diagnostics::support_dir(); }
  // Whisper ready: a custom program and the model of the catalogue size for `id`.
  std::string whisper_ready_settings(const std::string& active) {
    sized_file(data() / "WhisperModels" / "ggml-tiny.bin", 77691713);
    return Json{{"active_stt_model_id", active},
                {"whisper_model_id", "tiny"},
                {"whisper_binary_path", orvix::testing::whisper_standin().string()}}
        .dump();
  }

  DesktopTools tools_;
};

// --- Whisper ------------------------------------------------------------------------------

TEST_F(ModelRemovalTest, DeletingTheSelectedWhisperModelFallsBackEvenWhenItWasNeverDownloaded) {
  fresh(R"({"active_stt_model_id": "tiny", "whisper_model_id": "tiny"})");
  ASSERT_EQ(send("delete_whisper_model", {{"modelId", "tiny"}}), Json(true));
  EXPECT_EQ(stored()["whisper_model_id"], "large-v3-turbo");
  EXPECT_EQ(stored()["active_stt_model_id"], "large-v3-turbo");
  EXPECT_EQ(stored()["stt_provider"], "whisper");
}

TEST_F(ModelRemovalTest, AWhisperModelWithACustomPathOrAShippedCopyKeepsTheSelection) {
  fresh(R"({"active_stt_model_id": "tiny", "whisper_model_id": "tiny", "whisper_model_path": "/models/custom.bin"})");
  sized_file(data() / "WhisperModels" / "ggml-tiny.bin", 77691713);
  ASSERT_EQ(send("delete_whisper_model", {{"modelId", "tiny"}}), Json(true));
  EXPECT_FALSE(fs::exists(data() / "WhisperModels" / "ggml-tiny.bin"));
  EXPECT_EQ(stored()["whisper_model_id"], "tiny");
  EXPECT_EQ(stored()["whisper_model_path"], "/models/custom.bin");

  fresh(R"({"active_stt_model_id": "tiny", "whisper_model_id": "tiny"})");
  sized_file(resources_root() / "WhisperModels" / "ggml-tiny.bin", 77691713);
  ASSERT_EQ(send("delete_whisper_model", {{"modelId", "tiny"}}), Json(true));
  EXPECT_EQ(stored()["whisper_model_id"], "tiny");
  EXPECT_TRUE(fs::exists(resources_root() / "WhisperModels" / "ggml-tiny.bin"));
}

TEST_F(ModelRemovalTest, DeletingTheActiveDefaultWhisperModelWritesTheDefaultAgain) {
  fresh(R"({"active_stt_model_id": "large-v3-turbo", "whisper_model_id": "large-v3-turbo", "stt_provider": "whisper"})");
  sized_file(data() / "WhisperModels" / "ggml-large-v3-turbo.bin", 1624555275);
  ASSERT_EQ(send("delete_whisper_model", {{"modelId", "large-v3-turbo"}}), Json(true));
  EXPECT_FALSE(fs::exists(data() / "WhisperModels" / "ggml-large-v3-turbo.bin"));
  EXPECT_EQ(stored()["active_stt_model_id"], "large-v3-turbo");
  EXPECT_EQ(send("delete_whisper_model", {{"modelId", "Tiny"}}).error(), "Unknown modelId");
}

TEST_F(ModelRemovalTest, AFileThatCannotBeRemovedGivesTheSystemsText) {
  fresh(R"({"active_stt_model_id": "tiny", "whisper_model_id": "tiny"})");
  write_text(data() / "WhisperModels" / "ggml-tiny.bin" / "inside", "a folder in the file's place");
  EXPECT_EQ(send("delete_whisper_model", {{"modelId", "tiny"}}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(stored()["whisper_model_id"], "tiny");
}

TEST_F(ModelRemovalTest, ClearingWhisperRemovesBothFoldersAndResetsItsSettings) {
  fresh(R"({"active_stt_model_id": "tiny", "whisper_model_id": "tiny", "whisper_binary_path": "/bin/w"})");
  ASSERT_EQ(send("clear_whisper_downloads"), Json(true));  // neither folder there
  EXPECT_EQ(stored()["whisper_model_id"], "large-v3-turbo");
  EXPECT_EQ(stored()["active_stt_model_id"], "large-v3-turbo");
  EXPECT_EQ(stored()["whisper_binary_path"], nullptr);

  write_text(data() / "WhisperModels" / "ggml-tiny.bin", "m");
  write_text(data() / "Whisper" / "whisper-cli", "p");
  ASSERT_EQ(send("clear_whisper_downloads"), Json(true));
  EXPECT_FALSE(fs::exists(data() / "WhisperModels"));
  EXPECT_FALSE(fs::exists(data() / "Whisper"));
}

// --- Parakeet -----------------------------------------------------------------------------

TEST_F(ModelRemovalTest, DeletingASelectedButInactiveParakeetModelResetsOnlyItsSelection) {
  fresh(Json{{"active_stt_model_id", "tiny"}, {"parakeet_model_id", kV2}}.dump());
  transducer_files(data() / "ParakeetModels" / kV2 / "nested");
  ASSERT_EQ(send("delete_parakeet_model", {{"modelId", kV2}}), Json(true));
  EXPECT_FALSE(fs::exists(data() / "ParakeetModels" / kV2));
  EXPECT_TRUE(fs::exists(data() / "ParakeetModels"));
  EXPECT_EQ(stored()["parakeet_model_id"], kV3);
  EXPECT_EQ(stored()["active_stt_model_id"], "tiny");
}

// The default model's wider search can land on another folder; deleting it removes only its own.
TEST_F(ModelRemovalTest, DeletingTheDefaultParakeetModelNeverRemovesAnotherFolder) {
  fresh(Json{{"active_stt_model_id", kV3}, {"parakeet_model_id", kV3}}.dump());
  transducer_files(data() / "ParakeetModels" / "old-layout");
  transducer_files(data() / "ParakeetModels" / kV2);
  ASSERT_EQ(send("delete_parakeet_model", {{"modelId", kV3}}), Json(true));
  EXPECT_TRUE(fs::exists(data() / "ParakeetModels" / "old-layout" / "tokens.txt"));
  EXPECT_TRUE(fs::exists(data() / "ParakeetModels" / kV2 / "tokens.txt"));
  // Still found, so still selected.
  EXPECT_EQ(stored()["parakeet_model_id"], kV3);
}

TEST_F(ModelRemovalTest, ClearingParakeetRemovesItsFoldersButNotTheLibraries) {
  fresh(Json{{"active_stt_model_id", kV2}, {"parakeet_model_id", kV2}, {"parakeet_binary_path", "/bin/p"}}.dump());
  transducer_files(data() / "ParakeetModels" / kV2);
  write_text(data() / "Parakeet" / "sherpa-onnx-offline", "p");
  write_text(data() / "lib" / "libonnxruntime.so", "l");
  ASSERT_EQ(send("clear_parakeet_downloads"), Json(true));
  EXPECT_FALSE(fs::exists(data() / "ParakeetModels"));
  EXPECT_FALSE(fs::exists(data() / "Parakeet"));
  EXPECT_TRUE(fs::exists(data() / "lib" / "libonnxruntime.so"));
  EXPECT_EQ(stored()["parakeet_model_id"], kV3);
  EXPECT_EQ(stored()["active_stt_model_id"], kV3);
  EXPECT_EQ(stored()["parakeet_binary_path"], nullptr);
  ASSERT_EQ(send("clear_parakeet_downloads"), Json(true));  // nothing left: still fine
}

// --- Qwen ---------------------------------------------------------------------------------

TEST_F(ModelRemovalTest, TheActiveQwenModelCannotBeDeletedWhateverTheId) {
  fresh(Json{{"active_stt_model_id", kQwenId}}.dump());
  const fs::path cache = data() / "Qwen" / "huggingface" / "hub" / kQwenCacheName;
  write_text(cache / "blobs" / "a", "w");
  EXPECT_EQ(send("delete_qwen_model", {{"modelId", "nope"}}).error(), "Cannot delete the active Qwen model.");
  EXPECT_EQ(send("delete_qwen_model", {{"modelId", kQwenId}}).error(), "Cannot delete the active Qwen model.");
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(ModelRemovalTest, DeletingTheQwenModelRemovesItsCacheOnly) {
  fresh(Json{{"active_stt_model_id", "tiny"}}.dump());
  const fs::path cache = data() / "Qwen" / "huggingface" / "hub" / kQwenCacheName;
  write_text(cache / "blobs" / "a", "w");
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  EXPECT_EQ(send("delete_qwen_model", {{"modelId", "other"}}).error(), "Unknown modelId");
  ASSERT_EQ(send("delete_qwen_model", {{"modelId", " qwen3-asr-1.7b-8bit "}}), Json(true));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(data() / "Qwen" / "venv" / "bin" / "python"));
  EXPECT_EQ(stored()["active_stt_model_id"], "tiny");
}

TEST_F(ModelRemovalTest, ClearingQwenTrashesItsFolderAndMovesToAReadyProvider) {
  fresh(whisper_ready_settings(kQwenId));
  tools_.move_to_trash_folder();
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  ASSERT_EQ(send("clear_qwen_downloads"), Json(true));
  EXPECT_EQ(tools_.gio_runs(), std::vector<std::string>{"trash -- " + (data() / "Qwen").string()});
  EXPECT_FALSE(fs::exists(data() / "Qwen"));
  EXPECT_TRUE(fs::exists(tools_.trash() / "Qwen" / "venv" / "bin" / "python"));
  EXPECT_EQ(stored()["active_stt_model_id"], "tiny");
  EXPECT_EQ(stored()["stt_provider"], "whisper");
  EXPECT_EQ(stored()["qwen_model_id"], kQwenId);
  EXPECT_NE(log_text().find("qwen: unload runtime requested"), std::string::npos);
}

TEST_F(ModelRemovalTest, ClearingQwenWithoutAFolderStillUnloadsAndFallsBack) {
  fresh(Json{{"active_stt_model_id", kQwenId}}.dump());
  ASSERT_EQ(send("clear_qwen_downloads"), Json(true));
  EXPECT_TRUE(tools_.gio_runs().empty());
  EXPECT_NE(log_text().find("qwen: unload runtime requested"), std::string::npos);
  EXPECT_EQ(stored()["active_stt_model_id"], kQwenId) << "neither Whisper nor Parakeet is ready";

  // With Whisper active, Parakeet being ready changes nothing.
  fresh(Json{{"active_stt_model_id", "tiny"}, {"parakeet_binary_path", orvix::testing::sherpa_standin().string()}}.dump());
  transducer_files(data() / "ParakeetModels" / kV3);
  ASSERT_EQ(send("clear_qwen_downloads"), Json(true));
  EXPECT_EQ(stored()["active_stt_model_id"], "tiny");
}

TEST_F(ModelRemovalTest, QwenTrashFailuresLeaveTheSettingsAlone) {
  fresh(whisper_ready_settings(kQwenId));
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  tools_.refuse_trash();
  EXPECT_EQ(send("clear_qwen_downloads").error(), "Failed to move Qwen setup to Trash.");
  EXPECT_TRUE(fs::exists(data() / "Qwen"));
  EXPECT_EQ(stored()["active_stt_model_id"], kQwenId);

  orvix::testing::ScopedEnv no_tools("PATH", (home_.path() / "no-tools").string());
  EXPECT_EQ(send("clear_qwen_downloads").error(),
            "Failed to move Qwen setup to Trash: No such file or directory (os error 2)");
  EXPECT_EQ(stored()["active_stt_model_id"], kQwenId);
}

TEST_F(ModelRemovalTest, ClearingQwenFailsWhenTheFileDoesNotTakeTheFallbackAndTheEnginesStayAsTheyAre) {
  fresh(whisper_ready_settings(kQwenId));
  tools_.move_to_trash_folder();
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  (*state_.controller->lock())->whisper.update_config(speech::WhisperConfig{.model_id = "marker"});
  // A folder where the file is: the new file cannot take its place (this holds for root too).
  fs::remove(settings_path());
  fs::create_directories(settings_path() / "inner");

  const auto reply = send("clear_qwen_downloads");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("Failed to save settings: ")) << reply.error();
  EXPECT_FALSE(fs::exists(data() / "Qwen")) << "the folder is in the trash all the same";
  auto guard = state_.controller->lock();
  EXPECT_EQ((*guard)->settings.snapshot().active_stt_model_id, kQwenId);
  EXPECT_EQ((*guard)->whisper.config_snapshot().model_id, "marker");
}

TEST_F(ModelRemovalTest, ClearingQwenIsRefusedOutsideTheIdleState) {
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  (*state_.controller->lock())->set_state(controller::AppState::Listening);
  EXPECT_EQ(send("clear_qwen_downloads").error(), "Stop dictation before managing the Qwen runtime.");
  EXPECT_TRUE(tools_.gio_runs().empty());
  EXPECT_EQ(log_text().find("qwen: unload runtime requested"), std::string::npos);
}

// While gio works the controller stays free: other requests are answered meanwhile.
TEST_F(ModelRemovalTest, TheTrashToolRunsWithoutTheControllerMutex) {
  write_text(data() / "Qwen" / "venv" / "bin" / "python", "p");
  tools_.hold_gio();
  auto clearing = std::async(std::launch::async, [this] { return send("clear_qwen_downloads"); });
  ASSERT_TRUE(controller::testing::eventually([&] { return !tools_.gio_runs().empty(); }, 30s));
  auto config = std::async(std::launch::async, [this] { return send("get_config"); });
  const bool answered = config.wait_for(30s) == std::future_status::ready;
  write_text(tools_.gio_release(), "go");
  EXPECT_TRUE(answered) << "get_config waited for the trash tool";
  EXPECT_EQ(clearing.get(), Json(true));
  EXPECT_TRUE(config.get().has_value());
}

// --- Reveals ------------------------------------------------------------------------------

TEST_F(ModelRemovalTest, RevealsCreateTheFolderAndOpenIt) {
  ASSERT_EQ(send("reveal_whisper_models_dir"), Json(true));
  ASSERT_EQ(send("reveal_whisper_models_dir"), Json(true));
  ASSERT_EQ(send("reveal_parakeet_models_dir"), Json(true));
  ASSERT_EQ(send("reveal_qwen_runtime_dir"), Json(true));
  EXPECT_TRUE(fs::is_directory(data() / "WhisperModels"));
  EXPECT_TRUE(fs::is_directory(data() / "ParakeetModels"));
  EXPECT_TRUE(fs::is_directory(data() / "Qwen"));
  auto runs = tools_.wait_for_open_runs(4);
  std::sort(runs.begin(), runs.end());
  const auto address = [&](const char* name) { return platform::file_uri(fs::canonical(data() / name).string()); };
  EXPECT_EQ(runs, (std::vector<std::string>{address("ParakeetModels"), address("Qwen"), address("WhisperModels"),
                                            address("WhisperModels")}));
}

// A desktop that cannot show the folder is the answer, in its own words; a folder that cannot
// be made is too, and nothing is opened then.
TEST_F(ModelRemovalTest, ARevealTheDesktopCouldNotDoAnswersWhy) {
  {
    orvix::testing::ScopedEnv refuse("XDG_OPEN_STANDIN_EXIT", "3");
    for (const auto& [method, folder] : std::vector<std::pair<std::string, std::string>>{
             {"reveal_whisper_models_dir", "WhisperModels"},
             {"reveal_parakeet_models_dir", "ParakeetModels"},
             {"reveal_qwen_runtime_dir", "Qwen"}}) {
      const auto answer = send(method);
      ASSERT_FALSE(answer.has_value()) << method;
      EXPECT_EQ(answer.error(), "Could not open the folder \"" + folder + "\": no app is set up to open it.");
    }
  }
  EXPECT_EQ(tools_.open_runs().size(), 3u);
  fs::remove_all(data() / "WhisperModels");
  write_text(data() / "WhisperModels", "a file where the folder goes");
  EXPECT_EQ(send("reveal_whisper_models_dir").error(),
            "Could not open the folder \"WhisperModels\": Not a directory (os error 20)");
  EXPECT_EQ(tools_.open_runs().size(), 3u);
}

TEST_F(ModelRemovalTest, TheDispatcherLeavesTheseRequestsToTheRouter) {
  auto guard = state_.controller->lock();
  for (const auto& request : {CoreRequest{CoreRequest::GetModelsPageState{}}, CoreRequest{CoreRequest::ClearQwenDownloads{}},
                              CoreRequest{CoreRequest::RevealWhisperModelsDir{}}}) {
    EXPECT_EQ((*guard)->dispatch(request).error(), controller::kMutexFreeRequestsElsewhere) << request.method_name();
  }
}

}  // namespace
}  // namespace orvix::core
