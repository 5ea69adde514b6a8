#include "core/speech/model_catalog.h"

#include "base/unicode.h"

namespace orvix::core::speech {

namespace {

// The whisper.cpp project's repository of converted model files on the model hub.
constexpr std::string_view kWhisperCppRepository = "ggerganov/whisper.cpp";
constexpr std::string_view kWhisperCppRevision = "5359861c739e955e79d9a303bcbc70fb988958b1";
constexpr std::string_view kCodeHost = "https://github.com";

std::string parakeet_archive(std::string_view file) {
  return std::string(kCodeHost) + "/k2-fsa/sherpa-onnx/releases/download/asr-models/" + std::string(file);
}

}  // namespace

std::vector<WhisperModel> WhisperModelCatalog::standard_models() {
  const std::string repo(kWhisperCppRepository);
  const std::string rev(kWhisperCppRevision);
  return {
      {"tiny", "Tiny", "ggml-tiny.bin", "Smallest", std::nullopt, repo, rev,
       "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21", 77691713},
      {"base.en", "Base (English)", "ggml-base.en.bin", "English-only", "en", repo, rev,
       "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211},
      {"small.en", "Small (English)", "ggml-small.en.bin", "English", "en", repo, rev,
       "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487614201},
      {"large-v3-turbo", "Large V3 Turbo", "ggml-large-v3-turbo.bin", "Large", std::nullopt, repo, rev,
       "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69", 1624555275},
      {"distil-large-v3", "Distil Large V3", "ggml-distil-large-v3.bin", "Large, faster", std::nullopt,
       "distil-whisper/distil-large-v3-ggml", "0d78dd96ed9fc152325f63b53788fec3b43de031",
       "2883a11b90fb10ed592d826edeaee7d2929bf1ab985109fe9e1e7b4d2b69a298", 1519521155},
  };
}

std::optional<WhisperModel> WhisperModelCatalog::model_for(std::string_view id) {
  for (auto& model : standard_models()) {
    if (model.id == id) return std::move(model);
  }
  return std::nullopt;
}

std::vector<ParakeetModel> ParakeetModelCatalog::standard_models() {
  const std::vector<std::string> transducer_files = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                                     "tokens.txt"};
  return {
      {"parakeet-tdt-0.6b-v3-int8", "Parakeet TDT 0.6B V3 (Multilingual)",
       parakeet_archive("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2"), transducer_files, "Multilingual",
       false, std::nullopt},
      {"parakeet-tdt-0.6b-v2-int8", "Parakeet TDT 0.6B V2 (Multilingual)",
       parakeet_archive("sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8.tar.bz2"), transducer_files, "Multilingual",
       false, std::nullopt},
      {"sense-voice-zh-en-ja-ko-yue-int8-2025-09-09", "SenseVoice Small (ZH/EN/JA/KO/YUE)",
       parakeet_archive("sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2025-09-09.tar.bz2"),
       {"model.int8.onnx", "tokens.txt"}, "Multilingual", true, std::nullopt},
  };
}

std::optional<ParakeetModel> ParakeetModelCatalog::model_for(std::string_view id) {
  for (auto& model : standard_models()) {
    if (model.id == id) return std::move(model);
  }
  return std::nullopt;
}

std::vector<QwenModel> QwenModelCatalog::standard_models() {
  return {{"mlx-community/Qwen3-ASR-1.7B-8bit", "Qwen3-ASR-1.7B-8bit", "Managed in Orvix"}};
}

std::optional<QwenModel> QwenModelCatalog::model_for(std::string_view id) {
  const std::string wanted = qwen::normalize_model_id(id);
  for (auto& model : standard_models()) {
    if (qwen::normalize_model_id(model.id) == wanted) return std::move(model);
  }
  return std::nullopt;
}

namespace qwen {

std::string normalize_model_id(std::string_view id) {
  const std::string_view trimmed = base::trim(id);
  if (trimmed.size() == 19 && base::ascii_lower(trimmed) == "qwen3-asr-1.7b-8bit") {
    return "mlx-community/Qwen3-ASR-1.7B-8bit";
  }
  return std::string(trimmed);
}

}  // namespace qwen

}  // namespace orvix::core::speech
