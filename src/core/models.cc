#include "core/models.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/controller/controller.h"
#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_paths.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_runtime.h"
#include "core/speech/speech_paths.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::models {

namespace fs = std::filesystem;
using base::Json;
using settings::AppSettings;

namespace {

constexpr std::string_view kWhisperLabel = "Whisper (Local)";
constexpr std::string_view kParakeetLabel = "Parakeet (Local)";
constexpr std::string_view kQwenLabel = "Qwen3 ASR (MLX)";
constexpr std::string_view kQwenFileName = "mlx-community/Qwen3-ASR-1.7B-8bit";
constexpr std::string_view kQwenApproximateSize = "~2.3 GB";

struct ParakeetUiMeta {
  uint8_t speed;
  uint8_t accuracy;
  std::string_view approximate_size;
};

ParakeetUiMeta parakeet_model_ui_meta(std::string_view model_id) {
  if (model_id == "parakeet-tdt-0.6b-v3-int8") return {3, 5, "~465 MB"};
  if (model_id == "parakeet-tdt-0.6b-v2-int8") return {4, 4, "~460 MB"};
  if (model_id == "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09") return {5, 4, "~265 MB"};
  return {3, 3, ""};
}

std::string text(const fs::path& path) { return speech::speech_paths::path_text(path); }

Json nullable_text(const std::string& value) { return value.empty() ? Json(nullptr) : Json(value); }

Json optional_size(const std::optional<uint64_t>& size) { return size ? Json(*size) : Json(nullptr); }

Json component(bool available, const std::optional<fs::path>& path, std::string_view source) {
  return Json{{"available", available}, {"path", path ? Json(text(*path)) : Json(nullptr)}, {"source", source}};
}

Json resolved_component(const speech::ResolvedPath& resolved) {
  return component(resolved.found(), resolved.path, speech::path_kind_label(resolved.kind));
}

Json language_object(std::string code, std::string label, bool locked) {
  return Json{{"code", std::move(code)}, {"label", std::move(label)}, {"lockedByModelHint", locked}};
}

Json provider_summary(std::string_view id, std::string_view label, Json language, const fs::path& models_dir,
                      Json runtime) {
  return Json{{"id", id},
              {"label", label},
              {"language", std::move(language)},
              {"modelsDir", text(models_dir)},
              {"runtime", std::move(runtime)}};
}

Json model_entry(const std::string& id, const std::string& display_name, std::string_view file_name,
                 std::string_view install_source, std::optional<uint64_t> size, std::string size_label,
                 std::pair<uint8_t, uint8_t> ratings, Json note) {
  return Json{{"accuracyRating", ratings.second},
              {"displayName", display_name},
              {"fileName", file_name},
              {"id", id},
              {"installSource", install_source},
              {"installed", install_source != "missing"},
              {"note", std::move(note)},
              {"sizeBytes", optional_size(size)},
              {"sizeLabel", std::move(size_label)},
              {"speedRating", ratings.first}};
}

struct ProviderPart {
  Json summary;
  Json models = Json::array();
};

ProviderPart whisper_part(const fs::path& resource_dir, const fs::path& data_dir, const AppSettings& e) {
  const fs::path downloaded = data_dir / "WhisperModels";
  const fs::path shipped = resource_dir / "WhisperModels";
  const speech::WhisperConfig config = controller::CoreController::whisper_config_from_settings(e);
  const auto binary = speech::whisper_paths::resolve_binary(e.whisper_binary_path, resource_dir, data_dir);
  const auto model = speech::whisper_paths::resolve_model(e.whisper_model_id, e.whisper_model_path, resource_dir, data_dir);
  const auto configured = speech::WhisperModelCatalog::model_for(e.whisper_model_id);
  const bool locked = configured && configured->language.has_value();

  ProviderPart part;
  for (const auto& entry : speech::WhisperModelCatalog::standard_models()) {
    std::string_view source = "missing";
    if (speech::whisper_paths::has_expected_size(downloaded / entry.file_name, entry.size)) {
      source = "downloaded";
    } else if (speech::whisper_paths::has_expected_size(shipped / entry.file_name, entry.size)) {
      source = "bundled";
    }
    const std::optional<uint64_t> size = source != "missing" ? std::optional<uint64_t>(entry.size) : std::nullopt;
    part.models.push_back(model_entry(entry.id, entry.display_name, entry.file_name, source, size,
                                      human_size(entry.size), whisper_model_ui_meta(entry.id),
                                      nullable_text(entry.description)));
  }
  Json runtime{{"available", binary.found() && model.found()},
               {"binary", resolved_component(binary)},
               {"model", resolved_component(model)}};
  part.summary = provider_summary("whisper", kWhisperLabel,
                                  language_object(locked ? *configured->language : e.whisper_language_code,
                                                  speech::language_label(config), locked),
                                  downloaded, std::move(runtime));
  return part;
}

ProviderPart parakeet_part(const fs::path& resource_dir, const fs::path& data_dir, const AppSettings& e,
                           const ModelsPageProbe& probe) {
  const fs::path downloaded = data_dir / "ParakeetModels";
  const fs::path shipped = resource_dir / "ParakeetModels";
  const speech::ParakeetConfig config = controller::CoreController::parakeet_config_from_settings(e);
  const auto binary = speech::parakeet_paths::resolve_binary(e.parakeet_binary_path, resource_dir, data_dir);
  const auto model =
      speech::parakeet_paths::resolve_model(e.parakeet_model_id, e.parakeet_model_path, resource_dir, data_dir);

  ProviderPart part;
  for (const auto& entry : speech::ParakeetModelCatalog::standard_models()) {
    std::string_view source = "missing";
    auto found = speech::parakeet_paths::find_model_dir_for_model(downloaded, entry.id, entry.required_files);
    if (found) {
      source = "downloaded";
    } else if ((found = speech::parakeet_paths::find_model_dir_for_model(shipped, entry.id, entry.required_files))) {
      source = "bundled";
    }
    const std::optional<uint64_t> size = found ? probe.directory_size(*found) : std::nullopt;
    const ParakeetUiMeta meta = parakeet_model_ui_meta(entry.id);
    part.models.push_back(model_entry(entry.id, entry.display_name, entry.id, source, size,
                                      size ? human_size(*size) : std::string(meta.approximate_size),
                                      {meta.speed, meta.accuracy}, nullable_text(entry.description)));
  }
  Json runtime{{"available", binary.found() && model.found()},
               {"binary", resolved_component(binary)},
               {"model", resolved_component(model)}};
  part.summary = provider_summary(
      "parakeet", kParakeetLabel,
      language_object(e.parakeet_language_code, speech::language_label(config), false), downloaded, std::move(runtime));
  return part;
}

ProviderPart qwen_part(const AppSettings& e, const QwenFacts& facts, std::string_view active_provider) {
  const speech::QwenConfig config = controller::CoreController::qwen_config_from_settings(e);
  const bool installed = facts.cache_dir.has_value();
  const std::string size_label = facts.cache_size ? human_size(*facts.cache_size) : std::string(kQwenApproximateSize);

  ProviderPart part;
  for (const auto& entry : speech::QwenModelCatalog::standard_models()) {
    Json model = model_entry(entry.id, entry.display_name, kQwenFileName, installed ? "downloaded" : "missing",
                             facts.cache_size, size_label, {5, 5},
                             installed ? nullable_text(entry.description) : Json("Set up in Orvix"));
    model["canDelete"] = installed && active_provider != "qwen";
    part.models.push_back(std::move(model));
  }
  Json runtime{{"available", facts.runtime_ready},
               {"binary", component(facts.python.has_value(), facts.python.value_or(facts.default_python), "managed")},
               {"model", component(installed, facts.cache_dir.value_or(facts.expected_cache_dir), "managed")}};
  part.summary = provider_summary("qwen", kQwenLabel,
                                  language_object(e.qwen_language_code, speech::language_label(config), false),
                                  facts.expected_cache_dir, std::move(runtime));
  return part;
}

}  // namespace

QwenFacts gather_qwen_facts() {
  QwenFacts facts;
  facts.python = speech::qwen::resolve_python_path();
  facts.cache_dir = speech::qwen::resolve_model_cache_dir();
  facts.expected_cache_dir = expected_qwen_cache_dir();
  facts.default_python = speech::qwen::interpreter_in(speech::qwen::default_venv_dir());
  facts.runtime_ready = speech::qwen::runtime_ready(facts.python, facts.cache_dir);
  if (facts.cache_dir) {
    if (auto size = directory_size_bytes(*facts.cache_dir)) facts.cache_size = *size;
  }
  return facts;
}

ModelsPageProbe live_probe() {
  return ModelsPageProbe{[](const fs::path& dir) -> std::optional<uint64_t> {
                           auto size = directory_size_bytes(dir);
                           return size ? std::optional<uint64_t>(*size) : std::nullopt;
                         },
                         [] { return gather_qwen_facts(); }};
}

Json models_page_state_payload(const fs::path& resource_dir, const AppSettings& effective) {
  return models_page_state_payload(resource_dir, effective, live_probe());
}

Json models_page_state_payload(const fs::path& resource_dir, const AppSettings& effective,
                               const ModelsPageProbe& probe) {
  const fs::path data_dir = diagnostics::support_dir();
  const std::string_view active = models_page_active_provider_id(effective.active_stt_model_id);
  ProviderPart whisper = whisper_part(resource_dir, data_dir, effective);
  ProviderPart parakeet = parakeet_part(resource_dir, data_dir, effective, probe);
  ProviderPart qwen = qwen_part(effective, probe.qwen_facts(), active);

  std::vector<Json> models;
  models.reserve(whisper.models.size() + parakeet.models.size() + qwen.models.size());
  append_provider_models(models, whisper.models, "whisper", kWhisperLabel);
  append_provider_models(models, parakeet.models, "parakeet", kParakeetLabel);
  append_provider_models(models, qwen.models, "qwen", kQwenLabel);

  const Json& summary = active == "parakeet" ? parakeet.summary : active == "qwen" ? qwen.summary : whisper.summary;
  return Json{{"activeModelId", effective.active_stt_model_id},
              {"activeProviderId", active},
              {"language", payload_field(summary, "language")},
              {"models", std::move(models)},
              {"modelsDir", payload_field(summary, "modelsDir")},
              {"provider", active},
              {"providers", Json::array({whisper.summary, parakeet.summary, qwen.summary})},
              {"runtime", payload_field(summary, "runtime")}};
}

std::string_view models_page_active_provider_id(std::string_view active_model_id) {
  if (speech::ParakeetModelCatalog::model_for(active_model_id)) return "parakeet";
  if (speech::QwenModelCatalog::model_for(active_model_id)) return "qwen";
  return "whisper";
}

std::string human_size(uint64_t bytes) {
  constexpr uint64_t kKb = 1024;
  constexpr uint64_t kMb = kKb * 1024;
  constexpr uint64_t kGb = kMb * 1024;
  // printf rounds the exact binary value to nearest, an exact half to even.
  char out[64];
  if (bytes >= kGb) {
    std::snprintf(out, sizeof out, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGb));
  } else if (bytes >= kMb) {
    std::snprintf(out, sizeof out, "%.0f MB", static_cast<double>(bytes) / static_cast<double>(kMb));
  } else if (bytes >= kKb) {
    std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(bytes) / static_cast<double>(kKb));
  } else {
    std::snprintf(out, sizeof out, "%llu B", static_cast<unsigned long long>(bytes));
  }
  return out;
}

std::expected<uint64_t, std::string> directory_size_bytes(const fs::path& path) {
  uint64_t total = 0;
  bool overflow = false;
  const auto add_if_file = [&](const fs::path& entry) {
    struct stat info {};
    if (::stat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const auto size = static_cast<uint64_t>(info.st_size);
    if (total > UINT64_MAX - size) overflow = true;
    total += size;
  };
  struct stat start {};
  if (::stat(path.c_str(), &start) != 0) return total;
  if (!S_ISDIR(start.st_mode)) {
    add_if_file(path);
  } else {
    std::vector<fs::path> pending{path};
    while (!pending.empty() && !overflow) {
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      DIR* stream = ::opendir(dir.c_str());
      if (stream == nullptr) continue;  // unreadable: skipped
      while (const dirent* item = ::readdir(stream)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        const fs::path entry = dir / item->d_name;
        struct stat own {};
        if (::lstat(entry.c_str(), &own) != 0) continue;
        if (S_ISDIR(own.st_mode)) {
          pending.push_back(entry);
        } else {
          add_if_file(entry);
          if (overflow) break;
        }
      }
      ::closedir(stream);
    }
  }
  if (overflow) return std::unexpected(std::string("Directory too large"));
  return total;
}

std::pair<uint8_t, uint8_t> whisper_model_ui_meta(std::string_view model_id) {
  if (model_id == "tiny") return {5, 2};
  if (model_id == "base.en") return {4, 3};
  if (model_id == "small.en") return {3, 4};
  if (model_id == "large-v3-turbo") return {4, 5};
  if (model_id == "distil-large-v3") return {4, 4};
  return {3, 3};
}

fs::path expected_qwen_cache_dir() { return speech::qwen::model_cache_dir_in(speech::qwen::resolve_hf_home_dir()); }

Json payload_field(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

void append_provider_models(std::vector<Json>& list, const Json& entries, std::string_view provider_id,
                            std::string_view provider_label) {
  if (!entries.is_array()) return;
  for (const auto& entry : entries) {
    Json copy = entry;
    if (copy.is_object()) {
      copy["providerId"] = provider_id;
      copy["providerLabel"] = provider_label;
    }
    list.push_back(std::move(copy));
  }
}

}  // namespace orvix::core::models
