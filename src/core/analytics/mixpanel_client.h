// The client for the analytics service's HTTP API: one shared handle to the project token, the
// service address and the identity values that every event carries. Its operations block on the
// network and are meant to run on a worker; the sink starts them and never waits.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/analytics.h"

namespace orvix::core::analytics {

inline constexpr const char* kDefaultAnalyticsBaseUrl = "https://api.mixpanel.com";
inline constexpr const char* kAnalyticsBaseUrlEnv = "ORVIX_ANALYTICS_BASE_URL";

// ORVIX_ANALYTICS_BASE_URL when set and not blank (trimmed, one trailing "/" dropped), else the
// service's own address.
std::string analytics_base_url_from_env();

struct MixpanelClientConfig {
  std::string base_url = kDefaultAnalyticsBaseUrl;
  // The service derives the sender's location from the request's address.
  bool ip_geolocation = true;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds total_timeout{30};
};

// The failure of one send.
struct AnalyticsError {
  enum class Kind { Disabled, Request };
  Kind kind = Kind::Disabled;
  std::string detail;  // the service client's own error text (Request)

  static AnalyticsError disabled() { return {Kind::Disabled, {}}; }
  static AnalyticsError request(std::string detail) { return {Kind::Request, std::move(detail)}; }
  // "Analytics disabled" or "Mixpanel request error: {detail}".
  std::string display() const;
};

using AnalyticsResult = std::expected<void, AnalyticsError>;

class MixpanelClient {
 public:
  // Disabled when the token is blank; the token is sent as given.
  MixpanelClient(std::string project_token, MixpanelClientConfig config);

  bool enabled() const;

  void set_device_id(std::optional<std::string> value);
  void set_user_id(std::optional<std::string> value);
  void set_os(std::optional<std::string> value);
  void set_runtime_channel(std::optional<std::string> value);
  std::optional<std::string> device_id() const;
  std::optional<std::string> user_id() const;
  std::optional<std::string> os() const;
  std::optional<std::string> runtime_channel() const;

  // The properties an event carries: the caller's through the event key filter, then
  // "distinct_id", "app_version" and the identity values that are set, read now.
  PropertyMap event_properties(const std::string& distinct_id, std::optional<PropertyMap> properties) const;
  // The properties of a profile update: the caller's through the profile key filter, then the
  // identity values that are set.
  PropertyMap profile_properties(PropertyMap properties) const;

  // Each sends one request and waits for the answer.
  AnalyticsResult track(const std::string& distinct_id, const std::string& event_name,
                        std::optional<PropertyMap> properties) const;
  AnalyticsResult alias(const std::string& distinct_id, const std::string& alias) const;
  AnalyticsResult identify_user_profile(const std::string& distinct_id, PropertyMap properties) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace orvix::core::analytics
