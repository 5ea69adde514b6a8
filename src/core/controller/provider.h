// The engine that serves a model id, as the controller decides it: the model catalogues first,
// then the id's prefix. (The settings store has a prefix-only rule of its own for the stored
// provider; the two are kept apart on purpose.)
#pragma once

#include <string_view>

#include "core/settings.h"

namespace orvix::core::controller {

// The provider whose catalogue holds exactly this id (Parakeet, then Qwen, then Whisper); else, on
// the trimmed, ASCII-lower-cased id: parakeet for "parakeet", "sense-voice" or "sensevoice", qwen
// for "qwen3-asr", "mlx-community/qwen3-asr" or "qwen", whisper for anything else. Takes no lock.
settings::SttProvider provider_for_model_id(std::string_view model_id);

// "parakeetLocal", "qwenLocal", "whisperLocal": the engine's name in history items and log lines.
std::string_view engine_kind(settings::SttProvider provider);

}  // namespace orvix::core::controller
