#include "core/speech/qwen_runtime_cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/speech/qwen_install.h"

namespace orvix::core::speech::qwen {

namespace fs = std::filesystem;

namespace {

void add_variable(std::string& out, const char* name) {
  const char* value = std::getenv(name);
  out += value ? fmt::format("{}={}\n", name, value) : fmt::format("{} unset\n", name);
}

// Following links: an environment's interpreter is usually a link to the system's.
void add_entry(std::string& out, const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    out += fmt::format("{} -\n", path.native());
    return;
  }
  out += fmt::format("{} {} {} {} {}.{}\n", path.native(), info.st_ino, info.st_mode, info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

}  // namespace

std::string runtime_fingerprint() {
  std::string out;
  for (const char* name : {"ORVIX_QWEN3_PYTHON", "ORVIX_QWEN3_VENV", "ORVIX_QWEN3_HF_HOME", "HF_HOME", "HOME"}) {
    add_variable(out, name);
  }
  if (const char* python = std::getenv("ORVIX_QWEN3_PYTHON")) add_entry(out, python);
  for (const auto& venv : candidate_venv_dirs()) add_entry(out, interpreter_in(venv));
  for (const auto& home : candidate_hf_home_dirs()) add_entry(out, model_cache_dir_in(home));
  add_entry(out, qwen_install::managed_ready_marker_path());
  return out;
}

RuntimeStatusCache::RuntimeStatusCache(Clock clock, RuntimeCacheLimits limits, Probe probe, Fingerprint fingerprint)
    : clock_(std::move(clock)), limits_(limits), probe_(std::move(probe)), fingerprint_(std::move(fingerprint)) {}

RuntimeStatus RuntimeStatusCache::status() {
  std::lock_guard hold(mutex_);
  std::string now_fingerprint = fingerprint_();
  const TimePoint now = clock_();
  if (status_ && now_fingerprint == fingerprint_text_) {
    const auto keep = status_->ready ? limits_.ready_for : limits_.missing_for;
    if (now - checked_at_ < keep) return *status_;
  }
  status_ = probe_();
  // Taken after the check too: a check that writes the ready marker changes what it looked at.
  fingerprint_text_ = fingerprint_();
  checked_at_ = now;
  return *status_;
}

void RuntimeStatusCache::invalidate() {
  std::lock_guard hold(mutex_);
  status_.reset();
}

}  // namespace orvix::core::speech::qwen
