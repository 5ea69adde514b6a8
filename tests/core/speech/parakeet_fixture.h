// The stand-in recogniser set up for a Parakeet test: a transducer and a SenseVoice model folder
// holding every file of their kind, the stand-in's run record, and no inherited library path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/speech/parakeet_runner.h"
#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

namespace orvix::testing {

inline constexpr const char* kParakeetV3 = "parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* kSenseVoice = "sense-voice-zh-en-ja-ko-yue-int8-2025-09-09";

class ParakeetStandIn {
 public:
  explicit ParakeetStandIn(const std::filesystem::path& root)
      : transducer(root / "transducer"), sense_voice(root / "sense-voice"), record(root / "runs.jsonl") {
    for (const auto& name : core::speech::parakeet_model_files(core::speech::ParakeetModelKind::kTransducer)) {
      write_text(transducer / name, "model bytes");
    }
    for (const auto& name : core::speech::parakeet_model_files(core::speech::ParakeetModelKind::kSenseVoice)) {
      write_text(sense_voice / name, "model bytes");
    }
  }

  // The stand-in and the model folder of the id's kind as custom paths.
  core::speech::ParakeetConfig config(const std::string& model_id = kParakeetV3) const {
    core::speech::ParakeetConfig config;
    config.model_id = model_id;
    config.model_path = (model_id == kSenseVoice ? sense_voice : transducer).string();
    config.binary_path = sherpa_standin().string();
    return config;
  }

  std::vector<base::Json> runs() const { return standin_runs(record); }

  const std::filesystem::path transducer;
  const std::filesystem::path sense_voice;
  const std::filesystem::path record;

 private:
  ScopedEnv record_env_{"SHERPA_STANDIN_RECORD", record.string()};
  ScopedEnv library_env_{core::speech::kLibraryPathVariable, std::nullopt};
};

// A run's process id, as /proc names it.
inline std::string pid_of(const base::Json& run) { return std::to_string(run["pid"].get<int>()); }

}  // namespace orvix::testing
