// The models screen: one snapshot of the three speech providers ("get_models_page_state") with
// where each keeps its models, its language, whether its program and model are present and, for
// every catalogue model, whether and where it is installed, its size and its ratings.
//
// The slow facts (walking model folders, the Qwen interpreter checks) come through a probe, so
// that a cache can answer them (models_page_cache.h); the live probe measures every time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "core/settings.h"

namespace orvix::core::models {

// What the payload says of the Qwen runtime.
struct QwenFacts {
  std::optional<std::filesystem::path> python;     // the interpreter the worker would use
  std::optional<std::filesystem::path> cache_dir;  // the model's cache directory, when found
  std::filesystem::path expected_cache_dir;
  std::filesystem::path default_python;  // where the interpreter is expected
  bool runtime_ready = false;
  std::optional<uint64_t> cache_size;  // the cache directory's measured size
  bool operator==(const QwenFacts&) const = default;
};

// Looks the Qwen facts up now: may start the interpreter checks and walks the cache directory.
QwenFacts gather_qwen_facts();

struct ModelsPageProbe {
  // directory_size_bytes, its error as none.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> directory_size;
  std::function<QwenFacts()> qwen_facts;
};
ModelsPageProbe live_probe();

// The whole reply, from the effective settings, the resource directory and the disk.
base::Json models_page_state_payload(const std::filesystem::path& resource_dir,
                                     const settings::AppSettings& effective);
base::Json models_page_state_payload(const std::filesystem::path& resource_dir,
                                     const settings::AppSettings& effective, const ModelsPageProbe& probe);

// "parakeet" for a Parakeet catalogue id (exact), "qwen" for the Qwen catalogue's model (trimmed,
// short name in any case), else "whisper".
std::string_view models_page_active_provider_id(std::string_view active_model_id);

// 1 KB = 1024 bytes: "1.5 GB" (one decimal) from 2^30, "465 MB" from 2^20, "2 KB" from 1024, else
// "1023 B"; nearest value, an exact half to the even digit.
std::string human_size(uint64_t bytes);

// The regular files under the path (the path itself included, followed when it is a link; links
// inside are not followed, but a link to a file counts with its target's size); unreadable folders
// are skipped. "Directory too large" when the total overflows.
std::expected<uint64_t, std::string> directory_size_bytes(const std::filesystem::path& path);

// (speed, accuracy) by exact id; (3, 3) for an id outside the table.
std::pair<uint8_t, uint8_t> whisper_model_ui_meta(std::string_view model_id);

// The cache home that holds the Qwen model (else the managed one), joined with "hub" and
// "models--mlx-community--Qwen3-ASR-1.7B-8bit".
std::filesystem::path expected_qwen_cache_dir();

// A copy of the key's value, null when the object lacks it.
base::Json payload_field(const base::Json& object, std::string_view key);
// Each entry object of the array, with "providerId" and "providerLabel" set, appended to `list`.
void append_provider_models(std::vector<base::Json>& list, const base::Json& entries, std::string_view provider_id,
                            std::string_view provider_label);

}  // namespace orvix::core::models
