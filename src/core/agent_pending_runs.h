// The voice agent's runs that wait for the user's confirmation, by run id. A run waits a limited
// time and only so many wait at once: a plan confirmed long after it was shown could act on a
// desktop that has changed since, and runs that nobody answers must not pile up.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/agent/agent.h"

namespace orvix::core {

inline constexpr std::chrono::milliseconds kPendingAgentRunLifetime{std::chrono::minutes(10)};
inline constexpr size_t kPendingAgentRunCapacity = 16;
inline constexpr const char* kAgentRunExpired = "This agent plan has expired. Run the request again.";

class PendingAgentRuns {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Lookup { found, missing, expired };

  PendingAgentRuns();
  // Tests give their own clock, lifetime and capacity.
  PendingAgentRuns(Clock clock, std::chrono::milliseconds lifetime, size_t capacity);

  // Stores a copy under the id (replacing one of the same id); the expired runs go, then the
  // oldest ones beyond the capacity.
  void store(const std::string& run_id, const agent::ValidatedAgentPlan& plan);
  // Removes the run; its plan when it was still waiting.
  Lookup take(const std::string& run_id, std::optional<agent::ValidatedAgentPlan>& plan);
  // Removes the run; `found` only for one that was still waiting.
  Lookup remove(const std::string& run_id);

  // The runs held now, expired ones not yet dropped included.
  size_t size() const { return runs_.size(); }
  bool empty() const { return runs_.empty(); }
  bool contains(const std::string& run_id) const { return runs_.contains(run_id); }

 private:
  struct Entry {
    agent::ValidatedAgentPlan plan;
    std::chrono::steady_clock::time_point stored_at;
    uint64_t order = 0;
  };
  bool expired(const Entry& entry) const;
  void drop_expired();

  Clock clock_;
  std::chrono::milliseconds lifetime_;
  size_t capacity_;
  uint64_t next_order_ = 0;
  std::map<std::string, Entry> runs_;
};

}  // namespace orvix::core
