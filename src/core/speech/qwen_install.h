// The managed Qwen runtime: where its virtual environment, model cache home and ready marker live,
// the check of an interpreter's packages against the pinned list, the import check that older
// installs pass, and the rule that marks an existing managed install as ready.
//
// Every check starts the interpreter isolated (-I -S): the .pth files and customize modules that
// the check looks for must not have run before it looks, so site-packages are found and scanned
// by the check itself. The import check stands in for a failed package check only when every
// problem was a version mismatch, and fails by itself over a blocked package or a start-up hook.
// Every child has a time limit.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/process.h"

namespace orvix::core::speech::qwen_install {

inline constexpr const char* kVenvVariable = "ORVIX_QWEN3_VENV";
inline constexpr const char* kHfHomeVariable = "ORVIX_QWEN3_HF_HOME";
inline constexpr const char* kValidationFailed = "Managed Qwen runtime validation failed.";
inline constexpr const char* kNotEnoughDiskSpace = "Not enough disk space to finish Qwen setup.";
// How long one interpreter check may run before it is killed: a check that hangs must not hold up
// whoever asked. Importing the machine-learning packages for the first time takes longer.
inline constexpr std::chrono::seconds kCheckTimeLimit{60};
inline constexpr std::chrono::seconds kValidationTimeLimit = kCheckTimeLimit;
inline constexpr std::chrono::seconds kImportCheckTimeLimit{180};

// The pinned package list: two comment lines and 61 "name==version" lines, each ending in "\n".
extern const std::string_view kRequirementsText;
// The Python programs run with "-c".
const std::string& validation_script();
const std::string& import_check_script();

// ORVIX_QWEN3_VENV when set (unchanged), else <support>/Qwen/venv.
std::filesystem::path managed_venv_dir();
// ORVIX_QWEN3_HF_HOME when set (unchanged), else <support>/Qwen/huggingface.
std::filesystem::path managed_hf_home_dir();
// <support>/Qwen/.runtime-ready
std::filesystem::path managed_ready_marker_path();

// The interpreter as a program argument: a bare name is made "./name", so it is never looked up on
// PATH in place of the file that was checked.
std::string interpreter_argument(const std::filesystem::path& interpreter);

// The interpreter with the inherited environment plus PIP_DISABLE_PIP_VERSION_CHECK=1,
// PIP_CONFIG_FILE=/dev/null, PIP_NO_CACHE_DIR=1, PYTHONDONTWRITEBYTECODE=1, PYTHONNOUSERSITE=1;
// empty standard input, both outputs captured (1 MiB each at most), kCheckTimeLimit. No
// arguments yet.
base::ProcessSpec python_command(const std::filesystem::path& interpreter);

// Writes "ready" (five bytes, no line end), creating or replacing the file; the parent is not
// created. A full device gives kNotEnoughDiskSpace, other errors the system's text.
std::expected<void, std::string> write_ready_marker(const std::filesystem::path& path);

// The validation script's outcome, and whether every problem it found was a version mismatch
// (a pinned package at another version, or missing), the only case in which the import check may
// stand in for it.
struct PackageCheck {
  std::expected<void, std::string> outcome;
  bool only_version_mismatches = false;
};
PackageCheck check_runtime_packages(const std::filesystem::path& interpreter);

// The validation script against kRequirementsText. Its failure reads "Managed Qwen runtime
// validation failed. {detail}" (the trimmed error output, else the trimmed output) or, without a
// detail, kValidationFailed; a child that cannot start gives the system's text.
std::expected<void, std::string> validate_runtime_packages(const std::filesystem::path& interpreter);

// The import check ("mlx", "mlx_audio", "huggingface_hub", "numpy", then load from
// "mlx_audio.stt"), which also fails for a blocked package or a start-up hook in site-packages.
bool legacy_runtime_compatible(const std::filesystem::path& interpreter);

// What an interpreter must pass to be used: the package check, or, when it found nothing but
// version mismatches, the import check.
bool runtime_packages_acceptable(const std::filesystem::path& interpreter);

// True at once when the marker is a regular file. Otherwise the interpreter must be a regular file
// inside the managed virtual environment and the cache directory must exist inside the managed
// cache home (both compared by whole components after resolving links in their folders), and
// runtime_packages_acceptable must hold; then the marker is written. Every failure is false.
bool ensure_managed_ready_marker_for_existing_install(const std::filesystem::path& interpreter,
                                                      const std::filesystem::path& model_cache_dir);

}  // namespace orvix::core::speech::qwen_install
