// The managed Qwen runtime's places (virtual environment, model cache home, ready marker) and the
// checks that tell whether an interpreter can run the worker.
//
// The check against the pinned package list is not built yet: validate_runtime_packages reports
// failure, so the import check (legacy_runtime_compatible) alone decides.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "base/process.h"

namespace orvix::core::speech::qwen_install {

// ORVIX_QWEN3_VENV when set (unchanged), else support_dir/Qwen/venv.
std::filesystem::path managed_venv_dir();
// ORVIX_QWEN3_HF_HOME when set (unchanged), else support_dir/Qwen/huggingface.
std::filesystem::path managed_hf_home_dir();
// support_dir/Qwen/.runtime-ready (no override).
std::filesystem::path managed_ready_marker_path();

// How long one interpreter check may run before it is killed: importing the MLX stack is slow on a
// cold disk, but a check that hangs must not hold up whoever asked.
inline constexpr std::chrono::seconds kCheckTimeLimit{60};

// The interpreter as a program argument: a bare name is made "./name", so it is never looked up on
// PATH in place of the file that was checked.
std::string interpreter_argument(const std::filesystem::path& interpreter);

// The interpreter with the inherited environment plus the pip and byte-code switches that keep a
// check from touching the user's configuration; empty stdin, output captured, not yet started.
base::ProcessSpec python_command(const std::filesystem::path& interpreter);

// Success, or an error text beginning "Managed Qwen runtime validation failed.".
std::expected<void, std::string> validate_runtime_packages(const std::filesystem::path& interpreter);

// True when the interpreter imports mlx, mlx_audio, huggingface_hub, numpy and mlx_audio.stt.load.
bool legacy_runtime_compatible(const std::filesystem::path& interpreter);

// Writes the five bytes "ready"; a full disk gives "Not enough disk space to finish Qwen setup.".
std::expected<void, std::string> write_ready_marker(const std::filesystem::path& marker);

// True at once when the marker is a regular file. Otherwise marks an existing managed install:
// the interpreter under managed_venv_dir, the cache directory under managed_hf_home_dir (whole
// components), the interpreter a regular file, the cache directory present and the interpreter
// passing a check; then the marker is written. Every failure gives false.
bool ensure_managed_ready_marker_for_existing_install(const std::filesystem::path& interpreter,
                                                      const std::filesystem::path& model_cache_dir);

}  // namespace orvix::core::speech::qwen_install
