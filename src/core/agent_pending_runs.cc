#include "core/agent_pending_runs.h"

#include <algorithm>
#include <utility>

namespace orvix::core {

PendingAgentRuns::PendingAgentRuns()
    : PendingAgentRuns([] { return std::chrono::steady_clock::now(); }, kPendingAgentRunLifetime,
                       kPendingAgentRunCapacity) {}

PendingAgentRuns::PendingAgentRuns(Clock clock, std::chrono::milliseconds lifetime, size_t capacity)
    : clock_(std::move(clock)), lifetime_(lifetime), capacity_(std::max<size_t>(capacity, 1)) {}

bool PendingAgentRuns::expired(const Entry& entry) const { return clock_() - entry.stored_at >= lifetime_; }

void PendingAgentRuns::drop_expired() {
  std::erase_if(runs_, [&](const auto& item) { return expired(item.second); });
}

void PendingAgentRuns::store(const std::string& run_id, const agent::ValidatedAgentPlan& plan) {
  drop_expired();
  runs_.insert_or_assign(run_id, Entry{plan, clock_(), next_order_++});
  while (runs_.size() > capacity_) {
    auto oldest = std::min_element(runs_.begin(), runs_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    runs_.erase(oldest);
  }
}

PendingAgentRuns::Lookup PendingAgentRuns::take(const std::string& run_id, std::optional<agent::ValidatedAgentPlan>& plan) {
  plan.reset();
  auto found = runs_.find(run_id);
  if (found == runs_.end()) return Lookup::missing;
  const bool was_expired = expired(found->second);
  if (!was_expired) plan = std::move(found->second.plan);
  runs_.erase(found);
  return was_expired ? Lookup::expired : Lookup::found;
}

PendingAgentRuns::Lookup PendingAgentRuns::remove(const std::string& run_id) {
  std::optional<agent::ValidatedAgentPlan> ignored;
  return take(run_id, ignored);
}

}  // namespace orvix::core
