#include "core/analytics.h"

#include <array>

#include "analytics_build_config.h"
#include "app/app_context.h"
#include "base/unicode.h"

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

std::optional<std::string> MixpanelAnalyticsSink::Identity::read() const {
  std::shared_lock hold(mutex);
  return value;
}

void MixpanelAnalyticsSink::Identity::write(std::optional<std::string> new_value) {
  std::unique_lock hold(mutex);
  value = std::move(new_value);
}

MixpanelAnalyticsSink::MixpanelAnalyticsSink(std::string project_token)
    : token_(std::move(project_token)), enabled_(!base::trim(token_).empty()) {}

void MixpanelAnalyticsSink::set_device_id(std::string device_id) { device_id_.write(std::move(device_id)); }
void MixpanelAnalyticsSink::set_user_id(std::optional<std::string> user_id) { user_id_.write(std::move(user_id)); }
void MixpanelAnalyticsSink::set_os(std::string os) { os_.write(std::move(os)); }
void MixpanelAnalyticsSink::set_runtime_channel(std::string channel) { runtime_channel_.write(std::move(channel)); }

std::optional<std::string> MixpanelAnalyticsSink::device_id() const { return device_id_.read(); }
std::optional<std::string> MixpanelAnalyticsSink::user_id() const { return user_id_.read(); }
std::optional<std::string> MixpanelAnalyticsSink::os() const { return os_.read(); }
std::optional<std::string> MixpanelAnalyticsSink::runtime_channel() const { return runtime_channel_.read(); }

PropertyMap MixpanelAnalyticsSink::event_properties(const std::string& distinct_id,
                                                    std::optional<PropertyMap> properties) const {
  PropertyMap out = sanitize_analytics_properties(properties.value_or(PropertyMap{}), is_safe_property_key);
  out["distinct_id"] = distinct_id;
  out["app_version"] = app::compiled_build_settings().version;
  if (auto value = device_id_.read()) out["$device_id"] = *value;
  if (auto value = user_id_.read()) out["$user_id"] = *value;
  if (auto value = os_.read()) out["$os"] = *value;
  if (auto value = runtime_channel_.read()) out["runtime_channel"] = *value;
  return out;
}

// Without a project token analytics are off by choice, which is no failure: nothing is said.
void MixpanelAnalyticsSink::track(std::string distinct_id, std::string,
                                  std::optional<PropertyMap> properties) {
  if (!enabled_) return;
  (void)event_properties(distinct_id, std::move(properties));
}

void MixpanelAnalyticsSink::alias(std::string, std::string) {}

void MixpanelAnalyticsSink::identify_user_profile(std::string, PropertyMap) {}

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
