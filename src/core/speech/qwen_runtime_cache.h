// The Qwen runtime checks, remembered. Finding the interpreter runs it to check its packages, and
// the engine asks often (every dictation start, every always-armed round, every diagnostics
// snapshot the HUD polls for), so the answer is kept while nothing it depends on has changed: the
// runtime variables, the candidate interpreters, the model cache directories and the ready marker
// (a cheap look at each). Changes inside an environment (packages added or removed) are caught by
// checking anew after a while: soon for a runtime found missing, rarely for a ready one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/speech/qwen_recorder.h"
#include "core/speech/qwen_runtime.h"

namespace orvix::core::speech::qwen {

struct RuntimeCacheLimits {
  std::chrono::milliseconds ready_for = std::chrono::minutes(10);
  std::chrono::milliseconds missing_for = std::chrono::seconds(60);
};

// The state of everything the runtime checks look at, as text; equal texts mean nothing changed.
std::string runtime_fingerprint();

class RuntimeStatusCache {
 public:
  using Probe = std::function<RuntimeStatus()>;
  using Fingerprint = std::function<std::string()>;

  explicit RuntimeStatusCache(Clock clock, RuntimeCacheLimits limits = {}, Probe probe = locate_runtime,
                              Fingerprint fingerprint = runtime_fingerprint);

  // The remembered status while the fingerprint is unchanged and the status young enough, else a
  // new check. Callers that arrive during a check wait for it.
  RuntimeStatus status();
  // The next status() checks anew.
  void invalidate();

 private:
  Clock clock_;
  RuntimeCacheLimits limits_;
  Probe probe_;
  Fingerprint fingerprint_;
  std::mutex mutex_;
  std::optional<RuntimeStatus> status_;
  std::string fingerprint_text_;
  TimePoint checked_at_{};
};

}  // namespace orvix::core::speech::qwen
