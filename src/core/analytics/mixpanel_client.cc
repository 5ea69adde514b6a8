#include "core/analytics/mixpanel_client.h"

#include <cstdlib>
#include <shared_mutex>

#include "app/app_context.h"
#include "base/http_download.h"
#include "base/json_text.h"
#include "base/unicode.h"

namespace orvix::core::analytics {

namespace {

constexpr const char* kDisabledText = "Analytics disabled";
constexpr std::size_t kMaxAnswerBytes = 64 << 10;

struct Identity {
  mutable std::shared_mutex mutex;
  std::optional<std::string> value;

  std::optional<std::string> read() const {
    std::shared_lock hold(mutex);
    return value;
  }
  void write(std::optional<std::string> next) {
    std::unique_lock hold(mutex);
    value = std::move(next);
  }
};

base::Json to_json_object(const PropertyMap& properties) {
  base::Json object = base::Json::object();
  for (const auto& [key, value] : properties) object[key] = value;
  return object;
}

// The service answers {"status": 1, "error": null} to a request it took (with verbose=1); a
// refusal carries its reason in "error".
AnalyticsResult read_answer(const base::http::Client::TextResponse& response) {
  if (!response.head.success()) {
    std::string text = "HTTP " + base::http::status_text(response.head.status);
    if (auto parsed = base::parse_json_strict(response.body); parsed && parsed->is_object()) {
      if (auto found = parsed->find("error"); found != parsed->end() && found->is_string()) {
        text += ": " + found->get<std::string>();
      }
    }
    return std::unexpected(AnalyticsError::request(std::move(text)));
  }
  const std::string_view body = base::trim(response.body);
  if (body == "1") return {};
  auto parsed = base::parse_json_strict(body);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(AnalyticsError::request("unexpected answer from the analytics service"));
  }
  const auto status = parsed->find("status");
  if (status != parsed->end() && status->is_number_integer() && status->get<int64_t>() == 1) return {};
  const auto error = parsed->find("error");
  if (error != parsed->end() && error->is_string()) {
    return std::unexpected(AnalyticsError::request(error->get<std::string>()));
  }
  return std::unexpected(AnalyticsError::request("the analytics service refused the request"));
}

}  // namespace

std::string analytics_base_url_from_env() {
  const char* raw = std::getenv(kAnalyticsBaseUrlEnv);
  if (raw == nullptr || !base::is_valid_utf8(raw)) return kDefaultAnalyticsBaseUrl;
  std::string url(base::trim(raw));
  if (url.empty()) return kDefaultAnalyticsBaseUrl;
  if (url.ends_with('/')) url.pop_back();
  return url;
}

std::string AnalyticsError::display() const {
  if (kind == Kind::Disabled) return kDisabledText;
  return "Mixpanel request error: " + detail;
}

struct MixpanelClient::Inner {
  std::string token;
  MixpanelClientConfig config;
  Identity device_id;
  Identity user_id;
  Identity os;
  Identity runtime_channel;
  bool enabled = false;

  // POSTs a one-element JSON batch to the endpoint ("track" or "engage").
  AnalyticsResult send(std::string_view endpoint, base::Json record) const {
    base::http::ClientOptions options;
    options.connect_timeout = config.connect_timeout;
    options.idle_timeout = config.total_timeout;
    options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.total_timeout);
    options.headers = {{"Accept", "application/json"}};
    auto client = base::http::Client::create(options);
    if (!client) return std::unexpected(AnalyticsError::request(client.error()));
    const std::string url = config.base_url + "/" + std::string(endpoint) +
                            (config.ip_geolocation ? "?ip=1&verbose=1" : "?ip=0&verbose=1");
    base::Json batch = base::Json::array({std::move(record)});
    auto response = client->post_text(url, "application/json", base::to_compact_json(batch), kMaxAnswerBytes);
    if (!response) return std::unexpected(AnalyticsError::request(response.error()));
    return read_answer(*response);
  }

  AnalyticsResult send_event(const std::string& event_name, PropertyMap properties) const {
    base::Json props = to_json_object(properties);
    // The project is named inside the event; the key filter keeps callers from setting it.
    props["token"] = token;
    return send("track", base::Json{{"event", event_name}, {"properties", std::move(props)}});
  }
};

MixpanelClient::MixpanelClient(std::string project_token, MixpanelClientConfig config)
    : inner_(std::make_shared<Inner>()) {
  inner_->enabled = !base::trim(project_token).empty();
  inner_->token = std::move(project_token);
  inner_->config = std::move(config);
}

bool MixpanelClient::enabled() const { return inner_->enabled; }

void MixpanelClient::set_device_id(std::optional<std::string> value) { inner_->device_id.write(std::move(value)); }
void MixpanelClient::set_user_id(std::optional<std::string> value) { inner_->user_id.write(std::move(value)); }
void MixpanelClient::set_os(std::optional<std::string> value) { inner_->os.write(std::move(value)); }
void MixpanelClient::set_runtime_channel(std::optional<std::string> value) {
  inner_->runtime_channel.write(std::move(value));
}
std::optional<std::string> MixpanelClient::device_id() const { return inner_->device_id.read(); }
std::optional<std::string> MixpanelClient::user_id() const { return inner_->user_id.read(); }
std::optional<std::string> MixpanelClient::os() const { return inner_->os.read(); }
std::optional<std::string> MixpanelClient::runtime_channel() const { return inner_->runtime_channel.read(); }

PropertyMap MixpanelClient::event_properties(const std::string& distinct_id,
                                             std::optional<PropertyMap> properties) const {
  PropertyMap out = sanitize_analytics_properties(properties.value_or(PropertyMap{}), is_safe_property_key);
  out["distinct_id"] = distinct_id;
  out["app_version"] = app::compiled_build_settings().version;
  if (auto value = inner_->device_id.read()) out["$device_id"] = *value;
  if (auto value = inner_->user_id.read()) out["$user_id"] = *value;
  if (auto value = inner_->os.read()) out["$os"] = *value;
  if (auto value = inner_->runtime_channel.read()) out["runtime_channel"] = *value;
  return out;
}

PropertyMap MixpanelClient::profile_properties(PropertyMap properties) const {
  PropertyMap out = sanitize_analytics_properties(properties, is_safe_user_property_key);
  if (auto value = inner_->user_id.read()) out["$user_id"] = *value;
  if (auto value = inner_->device_id.read()) out["$device_id"] = *value;
  if (auto value = inner_->os.read()) out["$os"] = *value;
  if (auto value = inner_->runtime_channel.read()) out["runtime_channel"] = *value;
  return out;
}

AnalyticsResult MixpanelClient::track(const std::string& distinct_id, const std::string& event_name,
                                      std::optional<PropertyMap> properties) const {
  if (!inner_->enabled) return std::unexpected(AnalyticsError::disabled());
  return inner_->send_event(event_name, event_properties(distinct_id, std::move(properties)));
}

AnalyticsResult MixpanelClient::alias(const std::string& distinct_id, const std::string& alias) const {
  if (!inner_->enabled) return std::unexpected(AnalyticsError::disabled());
  return inner_->send_event(kAliasEventName, PropertyMap{{"distinct_id", distinct_id}, {"alias", alias}});
}

AnalyticsResult MixpanelClient::identify_user_profile(const std::string& distinct_id, PropertyMap properties) const {
  if (!inner_->enabled) return std::unexpected(AnalyticsError::disabled());
  base::Json record{{"$token", inner_->token},
                    {"$distinct_id", distinct_id},
                    {"$set", to_json_object(profile_properties(std::move(properties)))}};
  return inner_->send("engage", std::move(record));
}

}  // namespace orvix::core::analytics
