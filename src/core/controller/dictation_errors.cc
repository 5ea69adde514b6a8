#include "core/controller/dictation_errors.h"

#include <array>
#include <string>

#include "base/unicode.h"

namespace orvix::core::controller {

namespace {

struct ErrorWord {
  std::string_view word;
  std::string_view category;
};

// In rule order; the words of one rule are next to each other, so the first word found decides.
constexpr std::array<ErrorWord, 8> kErrorWords = {{
    {"permission", "permission"},
    {"timeout", "timeout"},
    {"audio", "audio"},
    {"microphone", "audio"},
    {"inject", "injection"},
    {"model", "model"},
    {"whisper", "model"},
    {"parakeet", "model"},
}};

}  // namespace

analytics::PropertyMap dictation_error_props(std::string_view message) {
  const std::string lower = base::ascii_lower(message);
  for (const ErrorWord& entry : kErrorWords) {
    if (lower.find(entry.word) != std::string::npos) return {{"error_category", std::string(entry.category)}};
  }
  return {{"error_category", "unknown"}};
}

}  // namespace orvix::core::controller
