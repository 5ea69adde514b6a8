#include "core/speech/qwen_runtime.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/unicode.h"
#include "core/diagnostics.h"
#include "core/speech/engine_support.h"
#include "core/speech/qwen_config.h"
#include "core/speech/qwen_install.h"
#include "core/speech/speech_paths.h"

namespace orvix::core::speech {

std::string language_label(const QwenConfig& config) { return language_label_for_code(config.qwen_language_code); }

namespace qwen {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  if (const char* value = std::getenv(name)) return fs::path(value);
  return std::nullopt;
}

bool usable_interpreter(const fs::path& interpreter) {
  // An empty path would name bin/python under the working directory.
  if (interpreter.empty() || !speech_paths::is_file(interpreter)) return false;
  return qwen_install::runtime_packages_acceptable(interpreter);
}

}  // namespace

fs::path model_cache_dir_in(const fs::path& hf_home) {
  return hf_home / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit";
}

fs::path interpreter_in(const fs::path& venv_dir) { return venv_dir / "bin" / "python"; }

std::optional<fs::path> dev_checkout_venv_dir() {
#ifdef ORVIX_DEV_CHECKOUT_DIR
  return fs::path(ORVIX_DEV_CHECKOUT_DIR) / ".venvs" / "qwen3-asr";
#else
  return std::nullopt;
#endif
}

std::vector<fs::path> dedupe_paths(std::vector<fs::path> paths) {
  std::vector<fs::path> out;
  std::vector<std::string> seen;
  for (auto& path : paths) {
    std::string text = base::utf8_lossy(path.native());
    bool repeated = false;
    for (const auto& earlier : seen) repeated = repeated || earlier == text;
    if (repeated) continue;
    seen.push_back(std::move(text));
    out.push_back(std::move(path));
  }
  return out;
}

std::vector<fs::path> candidate_venv_dirs() {
  std::vector<fs::path> out;
  if (auto venv = env_path(qwen_install::kVenvVariable)) out.push_back(std::move(*venv));
  out.push_back(qwen_install::managed_venv_dir());
  if (auto dev = dev_checkout_venv_dir()) out.push_back(std::move(*dev));
  return dedupe_paths(std::move(out));
}

fs::path default_venv_dir() {
  auto candidates = candidate_venv_dirs();
  if (!candidates.empty()) return std::move(candidates.front());
  return qwen_install::managed_venv_dir();
}

std::optional<fs::path> resolve_python_path() {
  if (auto python = env_path("ORVIX_QWEN3_PYTHON"); python && usable_interpreter(*python)) return python;
  for (const auto& venv : candidate_venv_dirs()) {
    if (venv.empty()) continue;
    fs::path python = interpreter_in(venv);
    if (usable_interpreter(python)) return python;
  }
  return std::nullopt;
}

std::vector<fs::path> candidate_hf_home_dirs() {
  std::vector<fs::path> out;
  if (auto home = env_path(qwen_install::kHfHomeVariable)) out.push_back(std::move(*home));
  if (auto home = env_path("HF_HOME")) out.push_back(std::move(*home));
  out.push_back(qwen_install::managed_hf_home_dir());
  out.push_back(diagnostics::home_dir() / ".cache" / "huggingface");
  return dedupe_paths(std::move(out));
}

fs::path resolve_hf_home_dir() {
  for (auto& home : candidate_hf_home_dirs()) {
    if (speech_paths::entry_exists(model_cache_dir_in(home))) return std::move(home);
  }
  return qwen_install::managed_hf_home_dir();
}

std::optional<fs::path> resolve_model_cache_dir() {
  for (const auto& home : candidate_hf_home_dirs()) {
    fs::path dir = model_cache_dir_in(home);
    if (speech_paths::entry_exists(dir)) return dir;
  }
  return std::nullopt;
}

bool runtime_ready(const std::optional<fs::path>& python, const std::optional<fs::path>& model_cache_dir) {
  if (!python || !model_cache_dir) return false;
  return speech_paths::is_file(qwen_install::managed_ready_marker_path()) ||
         qwen_install::ensure_managed_ready_marker_for_existing_install(*python, *model_cache_dir);
}

RuntimeStatus locate_runtime() {
  RuntimeStatus status;
  status.python = resolve_python_path();
  status.model_cache_dir = resolve_model_cache_dir();
  status.ready = runtime_ready(status.python, status.model_cache_dir);
  return status;
}

bool runtime_ready() { return locate_runtime().ready; }

std::string qwen_language_label(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames = {{
      {"ko", "Korean"},   {"ko-kr", "Korean"},   {"en", "English"},  {"en-us", "English"},  {"en-gb", "English"},
      {"zh", "Chinese"},  {"zh-cn", "Chinese"},  {"zh-tw", "Chinese"}, {"de", "German"},    {"de-de", "German"},
      {"ja", "Japanese"}, {"jp", "Japanese"},    {"ja-jp", "Japanese"}, {"fr", "French"},   {"fr-fr", "French"},
      {"es", "Spanish"},  {"es-es", "Spanish"},
  }};
  const std::string key = base::ascii_lower(base::trim(code));
  for (const auto& [name_code, name] : kNames) {
    if (name_code == key) return std::string(name);
  }
  return {};
}

}  // namespace qwen
}  // namespace orvix::core::speech
