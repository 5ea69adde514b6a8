#include "core/analytics.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <functional>

#include "analytics_build_config.h"
#include "base/unicode.h"
#include "core/analytics/mixpanel_client.h"

namespace orvix::core::analytics {

namespace {

constexpr std::array<std::string_view, 10> kSensitiveWords = {
    "text", "prompt", "transcript", "license_key", "api_key", "token", "password", "secret", "diagnostics", "clipboard",
};
constexpr std::array<std::string_view, 5> kProfileDollarKeys = {"$os", "$name", "$email", "$user_id", "$device_id"};

bool contains_sensitive_word(const std::string& lowered, bool with_identity_words) {
  for (std::string_view word : kSensitiveWords)
    if (lowered.find(word) != std::string::npos) return true;
  if (with_identity_words)
    return lowered.find("email") != std::string::npos || lowered.find("name") != std::string::npos;
  return false;
}

}  // namespace

bool is_safe_property_key(std::string_view key) {
  return !contains_sensitive_word(base::ascii_lower(key), true);
}

bool is_safe_user_property_key(std::string_view key) {
  if (key.starts_with('$')) {
    bool allowed = false;
    for (std::string_view known : kProfileDollarKeys) allowed = allowed || key == known;
    if (!allowed) return false;
  }
  return !contains_sensitive_word(base::ascii_lower(key), false);
}

std::string truncate_for_analytics(std::string_view text, std::size_t max) {
  if (base::char_count(text) <= max) return std::string(text);
  return base::take_chars(text, max);
}

PropertyMap sanitize_analytics_properties(const PropertyMap& properties, bool (*key_filter)(std::string_view)) {
  PropertyMap out;
  for (const auto& [key, value] : properties) {
    if (out.size() >= kPropertyCap) break;
    if (!key_filter(key)) continue;
    if (value.is_null() || value.is_boolean() || value.is_number()) {
      out.emplace(key, value);
    } else if (value.is_string()) {
      out.emplace(key, truncate_for_analytics(value.get_ref<const std::string&>(), kTextValueCap));
    }
  }
  return out;
}

std::string_view built_in_project_token() { return build_config::project_token; }

// --- MixpanelAnalyticsSink ---

namespace {

// Failures of a disabled sink are analytics being off by choice, not worth a line.
void report(const AnalyticsResult& result, const std::function<std::string(const std::string&)>& line) {
  if (result || result.error().kind == AnalyticsError::Kind::Disabled) return;
  const std::string text = line(result.error().display()) + "\n";
  std::fputs(text.c_str(), stderr);
}

base::ThreadPool::Options worker_options() {
  base::ThreadPool::Options options;
  options.max_threads = 4;
  options.idle_timeout = std::chrono::seconds(10);
  return options;
}

}  // namespace

MixpanelAnalyticsSink::MixpanelAnalyticsSink(std::string project_token)
    : MixpanelAnalyticsSink(std::move(project_token), MixpanelClientConfig{analytics_base_url_from_env()}) {}

MixpanelAnalyticsSink::MixpanelAnalyticsSink(std::string project_token, MixpanelClientConfig config)
    : client_(std::make_unique<MixpanelClient>(std::move(project_token), std::move(config))),
      workers_(std::make_unique<base::ThreadPool>(worker_options())) {}

MixpanelAnalyticsSink::~MixpanelAnalyticsSink() { workers_.reset(); }

void MixpanelAnalyticsSink::set_device_id(std::string device_id) { client_->set_device_id(std::move(device_id)); }
void MixpanelAnalyticsSink::set_user_id(std::optional<std::string> user_id) { client_->set_user_id(std::move(user_id)); }
void MixpanelAnalyticsSink::set_os(std::string os) { client_->set_os(std::move(os)); }
void MixpanelAnalyticsSink::set_runtime_channel(std::string channel) { client_->set_runtime_channel(std::move(channel)); }

bool MixpanelAnalyticsSink::enabled() const { return client_->enabled(); }
std::optional<std::string> MixpanelAnalyticsSink::device_id() const { return client_->device_id(); }
std::optional<std::string> MixpanelAnalyticsSink::user_id() const { return client_->user_id(); }
std::optional<std::string> MixpanelAnalyticsSink::os() const { return client_->os(); }
std::optional<std::string> MixpanelAnalyticsSink::runtime_channel() const { return client_->runtime_channel(); }

PropertyMap MixpanelAnalyticsSink::event_properties(const std::string& distinct_id,
                                                    std::optional<PropertyMap> properties) const {
  return client_->event_properties(distinct_id, std::move(properties));
}

// Each job holds its own copy of the client handle; filtering and request building happen there.
void MixpanelAnalyticsSink::track(std::string distinct_id, std::string event_name,
                                  std::optional<PropertyMap> properties) {
  if (!client_->enabled()) return;
  workers_->spawn([client = *client_, distinct_id = std::move(distinct_id), event_name = std::move(event_name),
                   properties = std::move(properties)]() mutable {
    report(client.track(distinct_id, event_name, std::move(properties)),
           [&](const std::string& error) { return fmt::format("[Analytics] track failed for '{}': {}", event_name, error); });
  });
}

void MixpanelAnalyticsSink::alias(std::string distinct_id, std::string alias) {
  if (!client_->enabled()) return;
  workers_->spawn([client = *client_, distinct_id = std::move(distinct_id), alias = std::move(alias)] {
    report(client.alias(distinct_id, alias),
           [](const std::string& error) { return fmt::format("[Analytics] alias failed: {}", error); });
  });
}

void MixpanelAnalyticsSink::identify_user_profile(std::string distinct_id, PropertyMap properties) {
  if (!client_->enabled()) return;
  workers_->spawn([client = *client_, distinct_id = std::move(distinct_id), properties = std::move(properties)]() mutable {
    report(client.identify_user_profile(distinct_id, std::move(properties)),
           [](const std::string& error) { return fmt::format("[Analytics] profile upsert failed: {}", error); });
  });
}

// --- RecordingAnalyticsSink ---

void RecordingAnalyticsSink::record(Call call) {
  std::lock_guard hold(mutex_);
  calls_.push_back(std::move(call));
}

void RecordingAnalyticsSink::set_device_id(std::string device_id) { record({"set_device_id", {std::move(device_id)}, {}}); }
void RecordingAnalyticsSink::set_user_id(std::optional<std::string> user_id) {
  record({"set_user_id", {user_id.value_or("")}, {}});
}
void RecordingAnalyticsSink::set_os(std::string os) { record({"set_os", {std::move(os)}, {}}); }
void RecordingAnalyticsSink::set_runtime_channel(std::string channel) {
  record({"set_runtime_channel", {std::move(channel)}, {}});
}
void RecordingAnalyticsSink::track(std::string distinct_id, std::string event_name,
                                   std::optional<PropertyMap> properties) {
  record({"track", {std::move(distinct_id), std::move(event_name)}, std::move(properties)});
}
void RecordingAnalyticsSink::alias(std::string distinct_id, std::string alias) {
  record({"alias", {std::move(distinct_id), std::move(alias)}, {}});
}
void RecordingAnalyticsSink::identify_user_profile(std::string distinct_id, PropertyMap properties) {
  record({"identify_user_profile", {std::move(distinct_id)}, std::move(properties)});
}

std::vector<RecordingAnalyticsSink::Call> RecordingAnalyticsSink::calls() const {
  std::lock_guard hold(mutex_);
  return calls_;
}

}  // namespace orvix::core::analytics
