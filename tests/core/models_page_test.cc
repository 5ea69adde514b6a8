// The models screen payload, its size texts and folder sizes, and the cache that keeps its slow
// facts between requests.
#include "core/models.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json_text.h"
#include "core/diagnostics.h"
#include "core/models_page_cache.h"
#include "core/speech/qwen_runtime.h"
#include "support/test_support.h"

namespace orvix::core::models {
namespace {

namespace fs = std::filesystem;
using base::Json;
using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using orvix::testing::write_text;

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(HumanSize, TheTableAtItsEdgesWithHalvesToEven) {
  const std::vector<std::pair<uint64_t, std::string>> table{
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},  // 1.5: to the even 2
      {2560, "2 KB"},  // 2.5: to the even 2
      {3584, "4 KB"},  // 3.5: to the even 4
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {487614201, "465 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.0 GB"},
      {1342177280, "1.2 GB"},  // 1.25: to the even 1.2
      {1610612736, "1.5 GB"},
      {1624555275, "1.5 GB"},
      {2469606195ull, "2.3 GB"},
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& [bytes, text] : table) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(DirectorySizeBytes, CountsFilesAndLinksToFilesButNothingElse) {
  TempDir dir;
  write_text(dir.path() / "a" / "file.bin", std::string(1000, 'x'));
  fs::create_symlink("file.bin", dir.path() / "a" / "link.bin");
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "dir-link");
  fs::create_symlink(dir.path() / "absent", dir.path() / "broken");
  fs::create_directories(dir.path() / "empty" / "deeper");
  EXPECT_EQ(directory_size_bytes(dir.path()), 2000u);
  // The start is followed when it is a link, and may be a file.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "start");
  EXPECT_EQ(directory_size_bytes(dir.path() / "start"), 2000u);
  EXPECT_EQ(directory_size_bytes(dir.path() / "a" / "file.bin"), 1000u);
  // Sizes as the files declare them, however little room they take.
  sparse_file(dir.path() / "big" / "weights.bin", 3ull << 30);
  EXPECT_EQ(directory_size_bytes(dir.path() / "big"), 3ull << 30);
}

TEST(DirectorySizeBytes, AnUnreadableFolderIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
  TempDir dir;
  write_text(dir.path() / "ok" / "a.bin", std::string(10, 'x'));
  write_text(dir.path() / "locked" / "b.bin", std::string(20, 'x'));
  fs::permissions(dir.path() / "locked", fs::perms::none);
  EXPECT_EQ(directory_size_bytes(dir.path()), 10u);
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(ModelsPage, ActiveProviderRuleAndRatings) {
  EXPECT_EQ(models_page_active_provider_id("parakeet-tdt-0.6b-v2-int8"), "parakeet");
  EXPECT_EQ(models_page_active_provider_id(" QWEN3-ASR-1.7B-8BIT "), "qwen");
  EXPECT_EQ(models_page_active_provider_id("mlx-community/Qwen3-ASR-1.7B-8bit"), "qwen");
  EXPECT_EQ(models_page_active_provider_id("parakeet-unknown"), "whisper");
  EXPECT_EQ(models_page_active_provider_id("tiny"), "whisper");
  EXPECT_EQ(whisper_model_ui_meta("tiny"), (std::pair<uint8_t, uint8_t>{5, 2}));
  EXPECT_EQ(whisper_model_ui_meta("large-v3-turbo"), (std::pair<uint8_t, uint8_t>{4, 5}));
  EXPECT_EQ(whisper_model_ui_meta("other"), (std::pair<uint8_t, uint8_t>{3, 3}));
  EXPECT_EQ(payload_field(Json{{"a", 1}}, "a"), Json(1));
  EXPECT_EQ(payload_field(Json{{"a", 1}}, "b"), Json(nullptr));
  std::vector<Json> list;
  append_provider_models(list, Json::array({Json{{"id", "x"}}}), "qwen", "Qwen3 ASR (MLX)");
  EXPECT_EQ(list, (std::vector<Json>{Json{{"id", "x"}, {"providerId", "qwen"}, {"providerLabel", "Qwen3 ASR (MLX)"}}}));
}

class ModelsPageTest : public ::testing::Test {
 protected:
  ModelsPageTest() {
    for (const char* name : {"ORVIX_QWEN3_VENV", "ORVIX_QWEN3_HF_HOME", "ORVIX_QWEN3_PYTHON", "HF_HOME"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    fs::create_directories(resources());
  }

  fs::path resources() const { return home_.path() / "Resources"; }
  fs::path data() const { return diagnostics::support_dir(); }

  Json payload(const settings::AppSettings& settings = {}) { return models_page_state_payload(resources(), settings); }
  // A probe that measures as the live one but answers the Qwen facts as the test says.
  Json payload_with(const QwenFacts& facts, const settings::AppSettings& settings = {},
                    std::function<std::optional<uint64_t>(const fs::path&)> sizes = {}) {
    ModelsPageProbe probe = live_probe();
    probe.qwen_facts = [facts] { return facts; };
    if (sizes) probe.directory_size = std::move(sizes);
    return models_page_state_payload(resources(), settings, probe);
  }
  static Json model(const Json& page, const std::string& id) {
    for (const auto& entry : page["models"])
      if (entry["id"] == id) return entry;
    return nullptr;
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Nothing downloaded and nothing shipped.
TEST_F(ModelsPageTest, EmptyHomeMatchesTheGolden) {
  const std::string text = replace_all(base::to_pretty_json(payload()), home_.path().string(), "$HOME");
  const fs::path golden = orvix::testing::fixtures_dir() / "models" / "models_page_empty.json";
  if (std::getenv("ORVIX_UPDATE_GOLDENS") != nullptr) orvix::testing::write_text(golden, text + "\n");
  EXPECT_EQ(text + "\n", read_text(golden));
  // Keys in byte order: "installSource" before "installed", "models" before "modelsDir".
  EXPECT_LT(text.find("\"installSource\""), text.find("\"installed\""));
  EXPECT_LT(text.find("\"models\""), text.find("\"modelsDir\""));
}

TEST_F(ModelsPageTest, WhisperEntriesNeedTheExactCatalogSize) {
  sparse_file(data() / "WhisperModels" / "ggml-tiny.bin", 77691713 - 1);
  sparse_file(data() / "WhisperModels" / "ggml-base.en.bin", 147964211);
  sparse_file(data() / "WhisperModels" / "ggml-large-v3-turbo.bin", 1624555275);
  sparse_file(resources() / "WhisperModels" / "ggml-large-v3-turbo.bin", 1624555275);
  sparse_file(resources() / "WhisperModels" / "ggml-small.en.bin", 487614201);
  const Json page = payload();
  EXPECT_EQ(model(page, "tiny")["installSource"], "missing");
  EXPECT_EQ(model(page, "tiny")["sizeBytes"], nullptr);
  EXPECT_EQ(model(page, "base.en")["installSource"], "downloaded");
  EXPECT_EQ(model(page, "base.en")["installed"], true);
  EXPECT_EQ(model(page, "base.en")["sizeBytes"], 147964211);
  EXPECT_EQ(model(page, "small.en")["installSource"], "bundled");
  // Downloaded wins for the entry; the resolver prefers the shipped copy.
  EXPECT_EQ(model(page, "large-v3-turbo")["installSource"], "downloaded");
  EXPECT_EQ(page["providers"][0]["runtime"]["model"]["source"], "bundled");
  EXPECT_EQ(page["providers"][0]["runtime"]["model"]["available"], true);
  EXPECT_EQ(page["providers"][0]["runtime"]["available"], false);  // no whisper-cli
}

TEST_F(ModelsPageTest, LanguageObjects) {
  settings::AppSettings settings;
  settings.whisper_model_id = "base.en";
  settings.whisper_language_code = "ko";
  settings.parakeet_language_code = " AUTO ";
  settings.qwen_language_code = " ja ";
  Json page = payload(settings);
  EXPECT_EQ(page["providers"][0]["language"], (Json{{"code", "en"}, {"label", "en (model)"}, {"lockedByModelHint", true}}));
  EXPECT_EQ(page["providers"][1]["language"], (Json{{"code", " AUTO "}, {"label", "auto"}, {"lockedByModelHint", false}}));
  EXPECT_EQ(page["providers"][2]["language"], (Json{{"code", " ja "}, {"label", "ja"}, {"lockedByModelHint", false}}));

  settings.whisper_model_id = "my-own";
  settings.whisper_language_code = " AUTO ";
  page = payload(settings);
  EXPECT_EQ(page["providers"][0]["language"], (Json{{"code", " AUTO "}, {"label", "auto"}, {"lockedByModelHint", false}}));
}

TEST_F(ModelsPageTest, TheActiveProvidersSummaryIsCopiedToTheTop) {
  settings::AppSettings settings;
  settings.active_stt_model_id = "parakeet-tdt-0.6b-v2-int8";
  settings.stt_provider = settings::SttProvider::Whisper;
  Json page = payload(settings);
  EXPECT_EQ(page["activeProviderId"], "parakeet");
  EXPECT_EQ(page["provider"], "parakeet");
  EXPECT_EQ(page["activeModelId"], "parakeet-tdt-0.6b-v2-int8");
  EXPECT_EQ(page["modelsDir"], page["providers"][1]["modelsDir"]);
  EXPECT_EQ(page["runtime"], page["providers"][1]["runtime"]);
  EXPECT_EQ(page["language"], page["providers"][1]["language"]);

  settings.active_stt_model_id = " QWEN3-ASR-1.7B-8BIT ";
  EXPECT_EQ(payload(settings)["activeProviderId"], "qwen");
  settings.active_stt_model_id = "nobody-knows";
  settings.stt_provider = settings::SttProvider::Parakeet;
  page = payload(settings);
  EXPECT_EQ(page["activeProviderId"], "whisper");
  EXPECT_EQ(page["modelsDir"], page["providers"][0]["modelsDir"]);
}

TEST_F(ModelsPageTest, ParakeetEntriesAreMeasured) {
  const fs::path dir = data() / "ParakeetModels" / "parakeet-tdt-0.6b-v2-int8";
  sparse_file(dir / "encoder.int8.onnx", 487614201 - 30);
  for (const char* name : {"decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"}) write_text(dir / name, "0123456789");
  const fs::path shipped = resources() / "ParakeetModels" / "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09";
  write_text(shipped / "model.int8.onnx", "m");
  write_text(shipped / "tokens.txt", "t");
  Json page = payload();
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["installSource"], "downloaded");
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["sizeBytes"], 487614201);
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["sizeLabel"], "465 MB");
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["fileName"], "parakeet-tdt-0.6b-v2-int8");
  EXPECT_EQ(model(page, "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09")["installSource"], "bundled");
  EXPECT_EQ(model(page, "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09")["sizeLabel"], "2 B");

  // A found folder whose measurement fails stays installed, with the approximate size.
  page = payload_with(gather_qwen_facts(), {}, [](const fs::path&) { return std::nullopt; });
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["installed"], true);
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["sizeBytes"], nullptr);
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["sizeLabel"], "~460 MB");
}

TEST_F(ModelsPageTest, QwenEntryFollowsItsFacts) {
  QwenFacts facts;
  facts.cache_dir = home_.path() / "hf" / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit";
  facts.python = home_.path() / "venv" / "bin" / "python";
  facts.expected_cache_dir = *facts.cache_dir;
  facts.default_python = *facts.python;
  facts.runtime_ready = false;  // no ready marker yet
  facts.cache_size = 2469606195ull;
  settings::AppSettings whisper_active;
  whisper_active.active_stt_model_id = "tiny";
  Json page = payload_with(facts, whisper_active);
  const Json qwen = model(page, "mlx-community/Qwen3-ASR-1.7B-8bit");
  EXPECT_EQ(qwen["installed"], true);
  EXPECT_EQ(qwen["installSource"], "downloaded");
  EXPECT_EQ(qwen["note"], "Managed in Orvix");
  EXPECT_EQ(qwen["canDelete"], true);
  EXPECT_EQ(qwen["sizeBytes"], 2469606195ull);
  EXPECT_EQ(qwen["sizeLabel"], "2.3 GB");
  EXPECT_EQ(qwen["fileName"], "mlx-community/Qwen3-ASR-1.7B-8bit");
  const Json runtime = page["providers"][2]["runtime"];
  EXPECT_EQ(runtime["available"], false);
  EXPECT_EQ(runtime["binary"], (Json{{"available", true}, {"path", facts.python->string()}, {"source", "managed"}}));
  EXPECT_EQ(runtime["model"]["available"], true);

  // While a Qwen model is active it cannot be deleted; an unmeasured cache shows the estimate.
  facts.cache_size.reset();
  settings::AppSettings qwen_active;
  qwen_active.active_stt_model_id = "mlx-community/Qwen3-ASR-1.7B-8bit";
  page = payload_with(facts, qwen_active);
  EXPECT_EQ(model(page, "mlx-community/Qwen3-ASR-1.7B-8bit")["canDelete"], false);
  EXPECT_EQ(model(page, "mlx-community/Qwen3-ASR-1.7B-8bit")["sizeBytes"], nullptr);
  EXPECT_EQ(model(page, "mlx-community/Qwen3-ASR-1.7B-8bit")["sizeLabel"], "~2.3 GB");
}

TEST_F(ModelsPageTest, TheQwenCacheIsFoundInTheCandidateHomes) {
  // Not found: the expected managed directory, nothing measured.
  QwenFacts facts = gather_qwen_facts();
  const fs::path managed = data() / "Qwen" / "huggingface" / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit";
  EXPECT_EQ(facts.cache_dir, std::nullopt);
  EXPECT_EQ(facts.expected_cache_dir, managed);
  EXPECT_EQ(facts.default_python, data() / "Qwen" / "venv" / "bin" / "python");
  EXPECT_FALSE(facts.runtime_ready);

  // HF_HOME comes before the managed home.
  const fs::path hf = home_.path() / "hf";
  write_text(hf / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit" / "blobs" / "a", std::string(4096, 'w'));
  ScopedEnv hf_home("HF_HOME", hf.string());
  facts = gather_qwen_facts();
  EXPECT_EQ(facts.cache_dir, hf / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit");
  EXPECT_EQ(facts.expected_cache_dir, *facts.cache_dir);
  EXPECT_EQ(facts.cache_size, 4096u);
  EXPECT_EQ(speech::qwen::resolve_model_cache_dir(), facts.cache_dir);
}

TEST_F(ModelsPageTest, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  const fs::path odd = home_.path() / "h\xff";
  fs::create_directories(odd);
  ScopedEnv home("HOME", odd.string());
  const Json page = payload();
  const std::string dir = page["providers"][0]["modelsDir"];
  EXPECT_NE(dir.find("h\xEF\xBF\xBD"), std::string::npos) << dir;
  EXPECT_NO_THROW((void)base::to_compact_json(page));
}

// --- The cache ----------------------------------------------------------------------------

class ModelsPageCacheTest : public ModelsPageTest {
 protected:
  std::shared_ptr<ModelsPageCache> counting_cache() {
    ModelsPageProbe live{[this](const fs::path&) {
                           ++size_calls_;
                           return std::optional<uint64_t>(size_answer_.load());
                         },
                         [this] {
                           ++qwen_calls_;
                           QwenFacts facts = gather_qwen_facts();
                           facts.runtime_ready = ready_answer_;
                           return facts;
                         }};
    return ModelsPageCache::create({}, std::move(live));
  }

  void install_v2() {
    const fs::path dir = data() / "ParakeetModels" / "parakeet-tdt-0.6b-v2-int8";
    for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
      write_text(dir / name, "x");
  }

  std::atomic<int> size_calls_ = 0;
  std::atomic<int> qwen_calls_ = 0;
  std::atomic<uint64_t> size_answer_ = 1000;
  std::atomic<bool> ready_answer_ = false;
};

TEST_F(ModelsPageCacheTest, AKeptAnswerIsRefreshedInTheBackground) {
  install_v2();
  auto cache = counting_cache();
  const Json first = cache->payload(resources(), {});
  EXPECT_EQ(size_calls_, 1);
  EXPECT_EQ(qwen_calls_, 1);
  EXPECT_EQ(model(first, "parakeet-tdt-0.6b-v2-int8")["sizeBytes"], 1000);
  EXPECT_EQ(first, payload_with(gather_qwen_facts(), {}, [](const fs::path&) { return std::optional<uint64_t>(1000); }));

  // The disk changes; the next answer is what was kept, and a refresh picks the change up.
  size_answer_ = 2000;
  ready_answer_ = true;
  const Json second = cache->payload(resources(), {});
  EXPECT_EQ(second, first);
  cache->wait_for_refresh();
  EXPECT_EQ(size_calls_, 2);
  EXPECT_EQ(qwen_calls_, 2);
  const Json third = cache->payload(resources(), {});
  EXPECT_EQ(model(third, "parakeet-tdt-0.6b-v2-int8")["sizeBytes"], 2000);
  EXPECT_EQ(third["providers"][2]["runtime"]["available"], true);
  cache->wait_for_refresh();
}

TEST_F(ModelsPageCacheTest, InvalidationMeasuresAgainAtOnce) {
  install_v2();
  auto cache = counting_cache();
  (void)cache->payload(resources(), {});
  cache->invalidate();
  size_answer_ = 3000;
  const Json page = cache->payload(resources(), {});
  EXPECT_EQ(model(page, "parakeet-tdt-0.6b-v2-int8")["sizeBytes"], 3000);
  EXPECT_EQ(size_calls_, 2);
  EXPECT_EQ(qwen_calls_, 2);
  cache->wait_for_refresh();
  EXPECT_EQ(qwen_calls_, 2) << "an answer measured afresh starts no refresh";
}

}  // namespace
}  // namespace orvix::core::models
