#include "core/speech/model_catalog.h"

#include <gtest/gtest.h>

#include "core/controller/provider.h"
#include "core/settings_store.h"

namespace orvix::core::speech {
namespace {

using settings::SttProvider;

TEST(ModelCatalog, WhisperEntriesInOrder) {
  const auto models = WhisperModelCatalog::standard_models();
  ASSERT_EQ(models.size(), 5u);
  const char* ids[] = {"tiny", "base.en", "small.en", "large-v3-turbo", "distil-large-v3"};
  const uint64_t sizes[] = {77691713, 147964211, 487614201, 1624555275, 1519521155};
  for (size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i].id, ids[i]);
    EXPECT_EQ(models[i].size, sizes[i]);
    EXPECT_EQ(models[i].revision.size(), 40u);
    EXPECT_EQ(models[i].sha256.size(), 64u);
    EXPECT_EQ(models[i].file_name, "ggml-" + models[i].id + ".bin");
  }
  EXPECT_EQ(models[1].language, "en");
  EXPECT_EQ(models[2].language, "en");
  EXPECT_EQ(models[0].language, std::nullopt);
  EXPECT_EQ(models[3].display_name, "Large V3 Turbo");
  EXPECT_EQ(models[3].sha256, "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69");
  EXPECT_EQ(models[0].repository, models[3].repository);
  EXPECT_EQ(models[4].repository, "distil-whisper/distil-large-v3-ggml");
  EXPECT_EQ(models[4].revision, "0d78dd96ed9fc152325f63b53788fec3b43de031");
  EXPECT_EQ(models[4].description, "Large, faster");

  EXPECT_EQ(WhisperModelCatalog::model_for("tiny"), models[0]);
  EXPECT_EQ(WhisperModelCatalog::model_for("Tiny"), std::nullopt);
  EXPECT_EQ(WhisperModelCatalog::model_for(" tiny"), std::nullopt);
}

TEST(ModelCatalog, ParakeetEntriesAndRequiredFiles) {
  const auto models = ParakeetModelCatalog::standard_models();
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(models[1].display_name, "Parakeet TDT 0.6B V2 (Multilingual)");
  EXPECT_EQ(models[2].required_files, (std::vector<std::string>{"model.int8.onnx", "tokens.txt"}));
  EXPECT_TRUE(models[2].is_sense_voice);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(models[i].required_files.size(), 4u);
    EXPECT_FALSE(models[i].is_sense_voice);
    EXPECT_EQ(models[i].description, "Multilingual");
  }
  EXPECT_EQ(models[0].archive_url,
            "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
            "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2");
  EXPECT_TRUE(models[2].archive_url.ends_with(
      "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2025-09-09.tar.bz2"));
  EXPECT_EQ(ParakeetModelCatalog::model_for("parakeet-tdt-0.6b-v2-int8"), models[1]);
  EXPECT_EQ(ParakeetModelCatalog::model_for("PARAKEET-tdt-0.6b-v2-int8"), std::nullopt);
}

TEST(ModelCatalog, QwenLookupNormalizesTheShortName) {
  const auto models = QwenModelCatalog::standard_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0], (QwenModel{"mlx-community/Qwen3-ASR-1.7B-8bit", "Qwen3-ASR-1.7B-8bit", "Managed in Orvix"}));
  EXPECT_EQ(QwenModelCatalog::model_for("QWEN3-ASR-1.7B-8BIT"), models[0]);
  EXPECT_EQ(QwenModelCatalog::model_for("  mlx-community/Qwen3-ASR-1.7B-8bit \n"), models[0]);
  EXPECT_EQ(QwenModelCatalog::model_for("MLX-COMMUNITY/QWEN3-ASR-1.7B-8BIT"), std::nullopt);

  EXPECT_EQ(qwen::normalize_model_id(""), "");
  EXPECT_EQ(qwen::normalize_model_id("  \t"), "");
  EXPECT_EQ(qwen::normalize_model_id(" qwen3-ASR-1.7b-8bit "), "mlx-community/Qwen3-ASR-1.7B-8bit");
  EXPECT_EQ(qwen::normalize_model_id(" Other Model "), "Other Model");
  EXPECT_EQ(qwen::normalize_model_id("qwen3-asr-1.7b-8bits"), "qwen3-asr-1.7b-8bits");
}

TEST(ProviderForModelId, CataloguesFirstThenPrefixes) {
  struct Case {
    const char* id;
    SttProvider provider;
  };
  const Case cases[] = {
      {"parakeet-tdt-0.6b-v3-int8", SttProvider::Parakeet},
      {"sense-voice-zh-en-ja-ko-yue-int8-2025-09-09", SttProvider::Parakeet},
      {"mlx-community/Qwen3-ASR-1.7B-8bit", SttProvider::Qwen},
      {"qwen3-asr-1.7b-8bit", SttProvider::Qwen},
      {"small.en", SttProvider::Whisper},
      {"distil-large-v3", SttProvider::Whisper},
      {" SenseVoice-x", SttProvider::Parakeet},
      {"PARAKEET-new", SttProvider::Parakeet},
      {"Qwen3-ASR-0.6B", SttProvider::Qwen},
      {"qwen-anything", SttProvider::Qwen},
      {"MLX-Community/Qwen3-ASR-other", SttProvider::Qwen},
      {"mlx-community/whisper-large", SttProvider::Whisper},
      {"", SttProvider::Whisper},
      {"my-own-model", SttProvider::Whisper},
      {"  QWEN3-ASR-1.7B-8BIT  ", SttProvider::Qwen},
      {"\tparakeet-custom ", SttProvider::Parakeet},
      {"sense_voice-small", SttProvider::Whisper},
      {"   ", SttProvider::Whisper},
      {"tiny", SttProvider::Whisper},
      {"large-v3-turbo", SttProvider::Whisper},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller::provider_for_model_id(c.id), c.provider) << c.id;
    // The store's prefix-only rule gives the same answers for these ids.
    EXPECT_EQ(settings::provider_for_model_id_prefix(c.id), c.provider) << c.id;
  }
}

}  // namespace
}  // namespace orvix::core::speech
