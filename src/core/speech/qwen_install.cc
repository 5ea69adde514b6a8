#include "core/speech/qwen_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "core/diagnostics.h"
#include "core/speech/speech_paths.h"

namespace orvix::core::speech::qwen_install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImportCheckScript =
    "import mlx\n"
    "import mlx_audio\n"
    "import huggingface_hub\n"
    "import numpy\n"
    "from mlx_audio.stt import load\n";

fs::path env_path_or(const char* name, fs::path fallback) {
  if (const char* value = std::getenv(name)) return fs::path(value);
  return fallback;
}

}  // namespace

fs::path managed_venv_dir() { return env_path_or("ORVIX_QWEN3_VENV", diagnostics::support_dir() / "Qwen" / "venv"); }

fs::path managed_hf_home_dir() {
  return env_path_or("ORVIX_QWEN3_HF_HOME", diagnostics::support_dir() / "Qwen" / "huggingface");
}

fs::path managed_ready_marker_path() { return diagnostics::support_dir() / "Qwen" / ".runtime-ready"; }

std::string interpreter_argument(const fs::path& interpreter) {
  if (interpreter.native().find('/') == std::string::npos) return "./" + interpreter.native();
  return interpreter.native();
}

base::ProcessSpec python_command(const fs::path& interpreter) {
  base::ProcessSpec command;
  command.argv = {interpreter_argument(interpreter)};
  command.env = {{"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                 {"PIP_CONFIG_FILE", "/dev/null"},
                 {"PIP_NO_CACHE_DIR", "1"},
                 {"PYTHONDONTWRITEBYTECODE", "1"},
                 {"PYTHONNOUSERSITE", "1"}};
  command.stdout_mode = base::StreamMode::kCapture;
  command.stderr_mode = base::StreamMode::kCapture;
  command.timeout = kCheckTimeLimit;
  command.max_capture_bytes = 1024 * 1024;
  return command;
}

std::expected<void, std::string> validate_runtime_packages(const fs::path&) {
  return std::unexpected(std::string("Managed Qwen runtime validation failed."));
}

bool legacy_runtime_compatible(const fs::path& interpreter) {
  base::ProcessSpec command = python_command(interpreter);
  command.argv.insert(command.argv.end(), {"-c", kImportCheckScript});
  command.env.emplace_back("ORVIX_QWEN_COMPAT_CHECK", "1");
  command.stdout_mode = base::StreamMode::kDiscard;
  command.stderr_mode = base::StreamMode::kDiscard;
  const auto result = base::run_process(command);
  return result && result->success();
}

std::expected<void, std::string> write_ready_marker(const fs::path& marker) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (!base::write_all_fd(fd, "ready")) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  if (error == 0) return {};
  if (error == ENOSPC) return std::unexpected(std::string("Not enough disk space to finish Qwen setup."));
  return std::unexpected(base::os_error_text(error));
}

bool ensure_managed_ready_marker_for_existing_install(const fs::path& interpreter, const fs::path& model_cache_dir) {
  const fs::path marker = managed_ready_marker_path();
  if (speech_paths::is_file(marker)) return true;
  if (!speech_paths::starts_with_components(interpreter, managed_venv_dir())) return false;
  if (!speech_paths::starts_with_components(model_cache_dir, managed_hf_home_dir())) return false;
  if (!speech_paths::is_file(interpreter) || !speech_paths::entry_exists(model_cache_dir)) return false;
  if (!validate_runtime_packages(interpreter) && !legacy_runtime_compatible(interpreter)) return false;
  if (!base::create_private_dirs(marker.parent_path())) return false;
  return write_ready_marker(marker).has_value();
}

}  // namespace orvix::core::speech::qwen_install
