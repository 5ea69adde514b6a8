#include "core/models_page_cache.h"

#include <sys/stat.h>

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace orvix::core::models {

namespace fs = std::filesystem;

std::shared_ptr<ModelsPageCache> ModelsPageCache::create(Spawn spawn, ModelsPageProbe live) {
  return std::shared_ptr<ModelsPageCache>(new ModelsPageCache(std::move(spawn), std::move(live)));
}

ModelsPageCache::ModelsPageCache(Spawn spawn, ModelsPageProbe live) : spawn_(std::move(spawn)), live_(std::move(live)) {}

base::Json ModelsPageCache::payload(const fs::path& resource_dir, const settings::AppSettings& effective) {
  bool used_kept = false;
  ModelsPageProbe probe{[this, &used_kept](const fs::path& dir) { return directory_size(dir, used_kept); },
                        [this, &used_kept] { return qwen_facts(used_kept); }};
  base::Json reply = models_page_state_payload(resource_dir, effective, probe);
  if (used_kept) start_refresh();
  return reply;
}

std::optional<uint64_t> ModelsPageCache::directory_size(const fs::path& dir, bool& used_kept) {
  uint64_t generation = 0;
  {
    std::lock_guard hold(mutex_);
    if (auto kept = sizes_.find(dir); kept != sizes_.end()) {
      used_kept = true;
      return kept->second;
    }
    generation = generation_;
  }
  const auto size = live_.directory_size(dir);
  std::lock_guard hold(mutex_);
  if (generation == generation_) sizes_[dir] = size;
  return size;
}

QwenFacts ModelsPageCache::qwen_facts(bool& used_kept) {
  uint64_t generation = 0;
  {
    std::lock_guard hold(mutex_);
    if (qwen_) {
      used_kept = true;
      return *qwen_;
    }
    generation = generation_;
  }
  QwenFacts facts = live_.qwen_facts();
  std::lock_guard hold(mutex_);
  if (generation == generation_) qwen_ = facts;
  return facts;
}

void ModelsPageCache::invalidate() {
  std::lock_guard hold(mutex_);
  ++generation_;
  qwen_.reset();
  sizes_.clear();
}

void ModelsPageCache::wait_for_refresh() {
  std::unique_lock hold(mutex_);
  refreshed_.wait(hold, [this] { return !refreshing_; });
}

void ModelsPageCache::start_refresh() {
  std::vector<fs::path> dirs;
  uint64_t generation = 0;
  {
    std::lock_guard hold(mutex_);
    if (refreshing_) return;
    refreshing_ = true;
    generation = generation_;
    for (const auto& [dir, size] : sizes_) dirs.push_back(dir);
  }
  auto self = shared_from_this();
  auto refresh = [self, dirs = std::move(dirs), generation] {
    std::optional<std::map<fs::path, std::optional<uint64_t>>> sizes;
    std::optional<QwenFacts> facts;
    try {
      sizes.emplace();
      for (const auto& dir : dirs) {
        // A folder that went away is no longer asked for; it is measured afresh if it comes back.
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0) (*sizes)[dir] = self->live_.directory_size(dir);
      }
      facts = self->live_.qwen_facts();
    } catch (...) {
      facts.reset();  // what is kept stays as it was
    }
    std::lock_guard hold(self->mutex_);
    if (facts && generation == self->generation_) {
      self->sizes_ = std::move(*sizes);
      self->qwen_ = std::move(*facts);
    }
    self->refreshing_ = false;
    self->refreshed_.notify_all();
  };
  // A refresh that cannot be started leaves what is kept as it is.
  const auto give_up = [&self] {
    std::lock_guard hold(self->mutex_);
    self->refreshing_ = false;
    self->refreshed_.notify_all();
  };
  try {
    if (spawn_) {
      spawn_(std::move(refresh));
    } else {
      std::thread(std::move(refresh)).detach();
    }
  } catch (...) {
    give_up();
  }
}

}  // namespace orvix::core::models
