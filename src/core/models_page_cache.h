// The models screen's slow facts, kept between requests: model folders of gigabytes are walked
// and the Qwen interpreter is started only when nothing is known yet. A request answered from what
// is kept starts one refresh in the background, so the next request sees the disk as it is now;
// the installs, deletions and clears that change the folders drop what is kept.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json_text.h"
#include "core/models.h"
#include "core/settings.h"

namespace orvix::core::models {

class ModelsPageCache : public std::enable_shared_from_this<ModelsPageCache> {
 public:
  // Runs a refresh off the caller's thread; empty: a thread of its own.
  using Spawn = std::function<void(std::function<void()>)>;

  // `live` measures and looks things up (live_probe() unless a test counts the calls).
  static std::shared_ptr<ModelsPageCache> create(Spawn spawn = {}, ModelsPageProbe live = live_probe());

  // models_page_state_payload with the slow facts taken from what is kept.
  base::Json payload(const std::filesystem::path& resource_dir, const settings::AppSettings& effective);
  // Forgets everything; a refresh already running keeps nothing of what it found.
  void invalidate();
  // Until no refresh is running (tests and benchmarks).
  void wait_for_refresh();

 private:
  ModelsPageCache(Spawn spawn, ModelsPageProbe live);
  std::optional<uint64_t> directory_size(const std::filesystem::path& dir, bool& used_kept);
  QwenFacts qwen_facts(bool& used_kept);
  void start_refresh();

  Spawn spawn_;
  ModelsPageProbe live_;
  std::mutex mutex_;
  std::condition_variable refreshed_;
  uint64_t generation_ = 0;
  bool refreshing_ = false;
  std::optional<QwenFacts> qwen_;
  std::map<std::filesystem::path, std::optional<uint64_t>> sizes_;
};

}  // namespace orvix::core::models
