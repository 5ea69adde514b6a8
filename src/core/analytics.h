// Product analytics: the sink interface the controller holds, the privacy rules every property
// passes before it leaves the process, and the sink over the analytics service. Sending is fire
// and forget: no operation returns a value or fails towards its caller.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_text.h"
#include "base/thread_pool.h"

namespace orvix::core::analytics {

// Keys to JSON values; the order is unspecified.
using PropertyMap = std::unordered_map<std::string, base::Json>;

inline constexpr std::size_t kPropertyCap = 48;
inline constexpr std::size_t kTextValueCap = 256;
inline constexpr const char* kAliasEventName = "$create_alias";

// Callable from any thread, also while the caller holds its own locks.
class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  virtual void set_device_id(std::string device_id) = 0;
  virtual void set_user_id(std::optional<std::string> user_id) = 0;
  virtual void set_os(std::string os) = 0;
  virtual void set_runtime_channel(std::string channel) = 0;
  virtual void track(std::string distinct_id, std::string event_name, std::optional<PropertyMap> properties) = 0;
  virtual void alias(std::string distinct_id, std::string alias) = 0;
  virtual void identify_user_profile(std::string distinct_id, PropertyMap properties) = 0;
};

// Event properties: unsafe when the ASCII-lower-cased key contains any of "text", "prompt",
// "transcript", "license_key", "api_key", "token", "password", "secret", "diagnostics",
// "clipboard", "email", "name".
bool is_safe_property_key(std::string_view key);
// Profile properties: "$" keys only when exactly "$os", "$name", "$email", "$user_id" or
// "$device_id"; then the event words except "email" and "name".
bool is_safe_user_property_key(std::string_view key);
// The first `max` Unicode scalar values; no ellipsis.
std::string truncate_for_analytics(std::string_view text, std::size_t max);
// Filters keys, keeps null, boolean and number values, cuts texts to 256 characters, drops
// arrays and objects, and stops after 48 kept entries.
PropertyMap sanitize_analytics_properties(const PropertyMap& properties, bool (*key_filter)(std::string_view));

class MixpanelClient;
struct MixpanelClientConfig;

// The sink over the analytics service, built from the project token and the service address
// (ORVIX_ANALYTICS_BASE_URL or the service's own when none is given). With a blank token it is
// disabled: nothing leaves the process and nothing is reported, since a build without a token has
// analytics off by choice; the identity setters keep working either way.
//
// Every send is a job on the sink's own workers: the caller (often holding the controller mutex)
// never waits for the network, and a failure is one "[Analytics] ..." line on standard error.
class MixpanelAnalyticsSink final : public AnalyticsSink {
 public:
  explicit MixpanelAnalyticsSink(std::string project_token);
  MixpanelAnalyticsSink(std::string project_token, MixpanelClientConfig config);
  // Waits for the sends still running (each is bounded by the client's time-outs).
  ~MixpanelAnalyticsSink() override;

  void set_device_id(std::string device_id) override;
  void set_user_id(std::optional<std::string> user_id) override;
  void set_os(std::string os) override;
  void set_runtime_channel(std::string channel) override;
  void track(std::string distinct_id, std::string event_name, std::optional<PropertyMap> properties) override;
  void alias(std::string distinct_id, std::string alias) override;
  void identify_user_profile(std::string distinct_id, PropertyMap properties) override;

  bool enabled() const;
  std::optional<std::string> device_id() const;
  std::optional<std::string> user_id() const;
  std::optional<std::string> os() const;
  std::optional<std::string> runtime_channel() const;

  // The properties a track would send: the caller's (sanitised), then "distinct_id",
  // "app_version" and the identity values that are set.
  PropertyMap event_properties(const std::string& distinct_id, std::optional<PropertyMap> properties) const;

 private:
  std::unique_ptr<MixpanelClient> client_;
  std::unique_ptr<base::ThreadPool> workers_;
};

// Records every call in order, for tests and for builds without analytics.
class RecordingAnalyticsSink final : public AnalyticsSink {
 public:
  struct Call {
    std::string operation;  // "set_device_id", ..., "identify_user_profile"
    std::vector<std::string> texts;  // the text arguments in order ("" for an absent user id)
    std::optional<PropertyMap> properties;
    bool operator==(const Call&) const = default;
  };

  void set_device_id(std::string device_id) override;
  void set_user_id(std::optional<std::string> user_id) override;
  void set_os(std::string os) override;
  void set_runtime_channel(std::string channel) override;
  void track(std::string distinct_id, std::string event_name, std::optional<PropertyMap> properties) override;
  void alias(std::string distinct_id, std::string alias) override;
  void identify_user_profile(std::string distinct_id, PropertyMap properties) override;

  std::vector<Call> calls() const;

 private:
  void record(Call call);
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// The project token this build was configured with (the ORVIX_ANALYTICS_PROJECT_TOKEN build
// setting; empty unless a build sets it).
std::string_view built_in_project_token();

}  // namespace orvix::core::analytics
