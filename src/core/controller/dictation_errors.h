// The analytics properties of a "Dictation Error": which kind of failure its message describes.
#pragma once

#include <string_view>

#include "core/analytics.h"

namespace orvix::core::controller {

// {"error_category": ...} by the first word found in the ASCII-lower-cased message: "permission";
// "timeout"; "audio" or "microphone" (audio); "inject" (injection); "model", "whisper" or
// "parakeet" (model); else "unknown".
analytics::PropertyMap dictation_error_props(std::string_view message);

}  // namespace orvix::core::controller
