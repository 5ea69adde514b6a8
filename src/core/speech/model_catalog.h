// The compiled-in model tables of the three engines. Every call builds fresh copies; lookups are
// linear scans over a handful of entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::speech {

struct WhisperModel {
  std::string id;  // stored in the settings as the Whisper model id
  std::string display_name;
  std::string file_name;  // in the model folders and in the hub repository
  std::string description;
  std::optional<std::string> language;  // "en" for English-only models
  std::string repository;
  std::string revision;  // the repository commit the file is fetched at
  std::string sha256;    // lower-case hex
  uint64_t size = 0;     // exact file size in bytes
  bool operator==(const WhisperModel&) const = default;
};

struct WhisperModelCatalog {
  static std::vector<WhisperModel> standard_models();
  // Exact, case-sensitive id; no trimming.
  static std::optional<WhisperModel> model_for(std::string_view id);
};

struct ParakeetModel {
  std::string id;  // also the name of the installed folder
  std::string display_name;
  std::string archive_url;  // a .tar.bz2 in the code host's release download area
  std::vector<std::string> required_files;
  std::string description;
  bool is_sense_voice = false;  // SenseVoice rather than a NeMo transducer
  // The archive's digest (lower-case hex), checked after the download when known.
  std::optional<std::string> sha256;
  bool operator==(const ParakeetModel&) const = default;
};

struct ParakeetModelCatalog {
  static std::vector<ParakeetModel> standard_models();
  // Exact, case-sensitive id; no trimming.
  static std::optional<ParakeetModel> model_for(std::string_view id);
};

struct QwenModel {
  std::string id;  // a model hub repository id
  std::string display_name;
  std::string description;
  bool operator==(const QwenModel&) const = default;
};

struct QwenModelCatalog {
  static std::vector<QwenModel> standard_models();
  // The entry whose normalized id equals the normalized given id.
  static std::optional<QwenModel> model_for(std::string_view id);
};

namespace qwen {

// Trims Unicode white space; the short name "qwen3-asr-1.7b-8bit" in any ASCII case becomes the
// full repository id; anything else stays as trimmed.
std::string normalize_model_id(std::string_view id);

}  // namespace qwen

}  // namespace orvix::core::speech
