// Where the Qwen worker's interpreter and model cache are, and whether the runtime is ready.
// Nothing is cached: every call looks at the environment and the file system anew, and finding an
// interpreter runs it once or twice to check its packages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::core::speech::qwen {

inline constexpr const char* kQwenRuntimeNotFound = "Qwen runtime not found. Install Qwen from the Models screen.";

// hub/models--mlx-community--Qwen3-ASR-1.7B-8bit, whatever model id is configured.
std::filesystem::path model_cache_dir_in(const std::filesystem::path& hf_home);
// bin/python inside an environment directory.
std::filesystem::path interpreter_in(const std::filesystem::path& venv_dir);

// The developer checkout's .venvs/qwen3-asr; only development builds have one.
std::optional<std::filesystem::path> dev_checkout_venv_dir();

// ORVIX_QWEN3_VENV when set, the managed environment, then the developer checkout's environment.
// Folders near the working directory or the executable are never candidates: their interpreters
// would be run to check them, which runs whatever someone placed there.
std::vector<std::filesystem::path> candidate_venv_dirs();
std::filesystem::path default_venv_dir();

// ORVIX_QWEN3_PYTHON when it is a regular file passing a check, else the first environment
// candidate whose bin/python does.
std::optional<std::filesystem::path> resolve_python_path();

// ORVIX_QWEN3_HF_HOME, HF_HOME, the managed home, then ~/.cache/huggingface.
std::vector<std::filesystem::path> candidate_hf_home_dirs();
// The first home that holds the model cache directory, else the managed home.
std::filesystem::path resolve_hf_home_dir();
// The model cache directory of the first home where it exists.
std::optional<std::filesystem::path> resolve_model_cache_dir();

// What the runtime checks found: the interpreter, the model cache directory and whether the
// runtime is ready (both found and the ready marker present, written here for a valid existing
// managed install).
struct RuntimeStatus {
  std::optional<std::filesystem::path> python;
  std::optional<std::filesystem::path> model_cache_dir;
  bool ready = false;
  bool operator==(const RuntimeStatus&) const = default;
};
// Runs the checks once (the interpreter check starts it).
RuntimeStatus locate_runtime();

// locate_runtime().ready.
bool runtime_ready();
// The same for an interpreter and cache directory already looked up, so a caller that needs them
// too does not run the interpreter checks twice.
bool runtime_ready(const std::optional<std::filesystem::path>& python,
                   const std::optional<std::filesystem::path>& model_cache_dir);

// First occurrence of each path kept, by text (invalid UTF-8 replaced), order kept.
std::vector<std::filesystem::path> dedupe_paths(std::vector<std::filesystem::path> paths);

// The language name the worker is given ("English", "Korean" ...), empty for "auto" and for codes
// without a name.
std::string qwen_language_label(std::string_view code);

}  // namespace orvix::core::speech::qwen
