#include "core/controller/provider.h"

#include <string>

#include "base/unicode.h"
#include "core/speech/model_catalog.h"

namespace orvix::core::controller {

using settings::SttProvider;

SttProvider provider_for_model_id(std::string_view model_id) {
  if (speech::ParakeetModelCatalog::model_for(model_id)) return SttProvider::Parakeet;
  if (speech::QwenModelCatalog::model_for(model_id)) return SttProvider::Qwen;
  if (speech::WhisperModelCatalog::model_for(model_id)) return SttProvider::Whisper;
  const std::string id = base::ascii_lower(base::trim(model_id));
  if (id.starts_with("parakeet") || id.starts_with("sense-voice") || id.starts_with("sensevoice")) {
    return SttProvider::Parakeet;
  }
  if (id.starts_with("qwen3-asr") || id.starts_with("mlx-community/qwen3-asr") || id.starts_with("qwen")) {
    return SttProvider::Qwen;
  }
  return SttProvider::Whisper;
}

std::string_view engine_kind(SttProvider provider) {
  switch (provider) {
    case SttProvider::Parakeet: return "parakeetLocal";
    case SttProvider::Qwen: return "qwenLocal";
    case SttProvider::Whisper: return "whisperLocal";
  }
  return "whisperLocal";
}

}  // namespace orvix::core::controller
