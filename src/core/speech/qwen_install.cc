#include "core/speech/qwen_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/files.h"
#include "base/unicode.h"
#include "core/diagnostics.h"
#include "core/speech/speech_paths.h"

namespace orvix::core::speech::qwen_install {

namespace fs = std::filesystem;

// Shared by both scripts. The interpreter runs with -S, so nothing of site-packages has been
// imported or executed yet: the folders are worked out here the way the site module would (the
// virtual environment's pyvenv.cfg, and the base installation only when it includes the system
// packages), put on sys.path without processing any .pth file, and scanned for start-up hooks.
namespace {
constexpr std::string_view kCheckPrelude = R"PY(import os
import sys
import site


def _site_dirs():
    exe_dir = os.path.dirname(os.path.abspath(sys.executable))
    config = None
    for candidate in (os.path.join(exe_dir, "pyvenv.cfg"), os.path.join(os.path.dirname(exe_dir), "pyvenv.cfg")):
        if os.path.isfile(candidate):
            config = candidate
            break
    prefixes = []
    system = True
    base = [sys.prefix, sys.exec_prefix]
    if config is not None:
        system = False
        with open(config, encoding="utf-8") as handle:
            for line in handle:
                key, sep, value = line.partition("=")
                if sep and key.strip().lower() == "include-system-site-packages":
                    system = value.strip().lower() == "true"
        # As the site module does for a virtual environment; some builds name its folders by it.
        sys.prefix = sys.exec_prefix = os.path.dirname(config)
        prefixes.append(sys.prefix)
    if system:
        prefixes.extend(base)
    found = []
    for path in site.getsitepackages(list(dict.fromkeys(prefixes))):
        if path not in found and os.path.isdir(path):
            found.append(path)
    return found


SITE_DIRS = _site_dirs()
for _path in SITE_DIRS:
    if _path not in sys.path:
        sys.path.append(_path)

BLOCKED_PACKAGES = ("litellm",)


def installed_version(name):
    from importlib import metadata
    try:
        return metadata.version(name)
    except metadata.PackageNotFoundError:
        return None


def startup_hooks():
    hooks = []
    for directory in SITE_DIRS:
        try:
            names = sorted(os.listdir(directory))
        except OSError:
            continue
        hooks.extend(os.path.join(directory, name) for name in names
                     if name.endswith(".pth") and name != "distutils-precedence.pth")
        for name in ("sitecustomize.py", "usercustomize.py"):
            path = os.path.join(directory, name)
            if os.path.exists(path):
                hooks.append(path)
    return hooks


def unsafe_problems():
    problems = []
    for name in BLOCKED_PACKAGES:
        version = installed_version(name)
        if version is not None:
            problems.append("blocked package present: " + name + "==" + version)
    hooks = startup_hooks()
    if hooks:
        problems.append("unexpected startup hooks: " + ", ".join(hooks))
    return problems
)PY";
}  // namespace

const std::string_view kRequirementsText =
    "# Managed Qwen runtime package set.\n"
    "# Update intentionally after verifying the full runtime on Apple Silicon macOS.\n"
    "Jinja2==3.1.6\n"
    "MarkupSafe==3.0.3\n"
    "PyYAML==6.0.3\n"
    "Pygments==2.19.2\n"
    "annotated-doc==0.0.4\n"
    "anyio==4.12.1\n"
    "audioread==3.1.0\n"
    "certifi==2026.2.25\n"
    "cffi==2.0.0\n"
    "charset-normalizer==3.4.6\n"
    "click==8.3.1\n"
    "decorator==5.2.1\n"
    "filelock==3.25.2\n"
    "fsspec==2026.2.0\n"
    "h11==0.16.0\n"
    "hf-xet==1.4.2\n"
    "httpcore==1.0.9\n"
    "httpx==0.28.1\n"
    "huggingface_hub==1.7.1\n"
    "idna==3.11\n"
    "joblib==1.5.3\n"
    "lazy-loader==0.5\n"
    "librosa==0.11.0\n"
    "llvmlite==0.46.0\n"
    "markdown-it-py==4.0.0\n"
    "mdurl==0.1.2\n"
    "miniaudio==1.61\n"
    "mlx==0.31.1\n"
    "mlx-audio==0.4.1\n"
    "mlx-lm==0.31.1\n"
    "mlx-metal==0.31.1\n"
    "msgpack==1.1.2\n"
    "numba==0.64.0\n"
    "numpy==2.4.3\n"
    "packaging==26.0\n"
    "pip==26.0.1\n"
    "platformdirs==4.9.4\n"
    "pooch==1.9.0\n"
    "protobuf==7.34.0\n"
    "pycparser==3.0\n"
    "pyloudnorm==0.2.0\n"
    "regex==2026.2.28\n"
    "requests==2.32.5\n"
    "rich==14.3.3\n"
    "safetensors==0.7.0\n"
    "scikit-learn==1.8.0\n"
    "scipy==1.17.1\n"
    "sentencepiece==0.2.1\n"
    "setuptools==82.0.1\n"
    "shellingham==1.5.4\n"
    "sounddevice==0.5.3\n"
    "soundfile==0.13.1\n"
    "soxr==1.0.0\n"
    "threadpoolctl==3.6.0\n"
    "tokenizers==0.22.2\n"
    "tqdm==4.67.3\n"
    "transformers==5.3.0\n"
    "typer==0.24.1\n"
    "typing_extensions==4.15.0\n"
    "urllib3==2.6.3\n"
    "wheel==0.46.3\n";

namespace {
constexpr std::string_view kValidationBody = R"PY(
import re


def _normalise(name):
    return re.sub(r"[-_.]+", "-", name).lower()


expected = {}
for raw in os.environ.get("ORVIX_QWEN_REQUIREMENTS_TEXT", "").splitlines():
    line = raw.strip()
    if not line or line.startswith("#"):
        continue
    if "==" not in line:
        raise SystemExit("Unsupported requirement line: " + line)
    name, _, version = line.partition("==")
    expected[_normalise(name)] = version.strip()

problems = []
for name, version in expected.items():
    found = installed_version(name)
    if found != version:
        problems.append(name + " expected " + version + ", found " + (found if found is not None else "missing"))
problems.extend(unsafe_problems())
if problems:
    sys.stderr.write("; ".join(problems) + "\n")
    sys.exit(1)
)PY";

constexpr std::string_view kImportCheckBody = R"PY(
problems = unsafe_problems()
if problems:
    sys.stderr.write("; ".join(problems) + "\n")
    sys.exit(1)
import mlx
import mlx_audio
import huggingface_hub
import numpy
from mlx_audio.stt import load
)PY";

fs::path qwen_dir() { return diagnostics::support_dir() / "Qwen"; }

fs::path from_environment_or(const char* variable, const fs::path& fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? fs::path(value) : fallback;
}

std::optional<fs::path> resolved(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  fs::path out(real);
  ::free(real);
  return out;
}

// The path with links resolved in its folders but not in its last component: a virtual
// environment's interpreter is usually a link to the system's, and must still count as inside.
std::optional<fs::path> resolved_folders(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return resolved(path);
  auto folder = resolved(path.has_parent_path() ? path.parent_path() : fs::path("."));
  if (!folder) return std::nullopt;
  return *folder / name;
}

bool lies_inside(const fs::path& path, const fs::path& base) {
  const auto inner = resolved_folders(path);
  const auto outer = resolved(base);
  return inner && outer && speech_paths::starts_with_components(*inner, *outer);
}

base::ProcessSpec check_command(const fs::path& interpreter, std::string_view script, std::chrono::seconds limit) {
  base::ProcessSpec command = python_command(interpreter);
  command.argv.insert(command.argv.end(), {"-I", "-S", "-c", std::string(script)});
  command.timeout = limit;
  return command;
}

std::string trimmed_lossy(const std::string& bytes) { return std::string(base::trim(base::utf8_lossy(bytes))); }

// "numpy expected 2.4.3, found 1.26.0; pip expected 26.0.1, found missing": every problem the
// validation wrote is of that form. Anything else (a blocked package, a start-up hook, a crash)
// is not.
bool only_version_mismatches(std::string_view detail) {
  static const re2::RE2 kMismatch(R"([a-z0-9]+(?:-[a-z0-9]+)* expected [^;,]+, found [^;,]+)");
  if (detail.empty()) return false;
  size_t start = 0;
  while (start <= detail.size()) {
    const size_t end = std::min(detail.find("; ", start), detail.size());
    if (!re2::RE2::FullMatch(detail.substr(start, end - start), kMismatch)) return false;
    start = end + 2;
  }
  return true;
}

}  // namespace

const std::string& validation_script() {
  static const std::string script = std::string(kCheckPrelude) + std::string(kValidationBody);
  return script;
}

const std::string& import_check_script() {
  static const std::string script = std::string(kCheckPrelude) + std::string(kImportCheckBody);
  return script;
}

fs::path managed_venv_dir() { return from_environment_or(kVenvVariable, qwen_dir() / "venv"); }
fs::path managed_hf_home_dir() { return from_environment_or(kHfHomeVariable, qwen_dir() / "huggingface"); }
fs::path managed_ready_marker_path() { return qwen_dir() / ".runtime-ready"; }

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

std::expected<void, std::string> write_ready_marker(const fs::path& path) {
  const auto failure = [](int error) -> std::expected<void, std::string> {
    if (error == ENOSPC) return std::unexpected(std::string(kNotEnoughDiskSpace));
    return std::unexpected(base::os_error_text(error));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(errno);
  int error = base::write_all_fd(fd, "ready") ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return failure(error);
  return {};
}

PackageCheck check_runtime_packages(const fs::path& interpreter) {
  base::ProcessSpec command = check_command(interpreter, validation_script(), kValidationTimeLimit);
  command.env.emplace_back("ORVIX_QWEN_REQUIREMENTS_TEXT", std::string(kRequirementsText));
  auto ran = base::run_process(command);
  if (!ran) return {std::unexpected(ran.error().text()), false};
  if (ran->success()) return {{}, false};
  std::string detail = trimmed_lossy(ran->stderr_text);
  if (detail.empty()) detail = trimmed_lossy(ran->stdout_text);
  const bool mismatches = !ran->timed_out && ran->exit_code == 1 && only_version_mismatches(detail);
  if (ran->timed_out && detail.empty()) {
    detail = fmt::format("The check did not finish within {} seconds.", kValidationTimeLimit.count());
  }
  if (detail.empty()) return {std::unexpected(std::string(kValidationFailed)), false};
  return {std::unexpected(fmt::format("{} {}", kValidationFailed, detail)), mismatches};
}

std::expected<void, std::string> validate_runtime_packages(const fs::path& interpreter) {
  return check_runtime_packages(interpreter).outcome;
}

bool runtime_packages_acceptable(const fs::path& interpreter) {
  const PackageCheck checked = check_runtime_packages(interpreter);
  if (checked.outcome) return true;
  return checked.only_version_mismatches && legacy_runtime_compatible(interpreter);
}

bool legacy_runtime_compatible(const fs::path& interpreter) {
  base::ProcessSpec command = check_command(interpreter, import_check_script(), kImportCheckTimeLimit);
  command.env.emplace_back("ORVIX_QWEN_COMPAT_CHECK", "1");
  auto ran = base::run_process(command);
  return ran && ran->success();
}

bool ensure_managed_ready_marker_for_existing_install(const fs::path& interpreter, const fs::path& model_cache_dir) {
  const fs::path marker = managed_ready_marker_path();
  if (speech_paths::is_file(marker)) return true;
  if (!lies_inside(interpreter, managed_venv_dir()) || !lies_inside(model_cache_dir, managed_hf_home_dir())) {
    return false;
  }
  if (!speech_paths::is_file(interpreter) || !speech_paths::entry_exists(model_cache_dir)) return false;
  if (!runtime_packages_acceptable(interpreter)) return false;
  if (!base::create_private_dirs(marker.parent_path())) return false;
  return write_ready_marker(marker).has_value();
}

}  // namespace orvix::core::speech::qwen_install
