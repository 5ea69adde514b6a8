#include "core/audio_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/unicode.h"
#include "core/audio_capture.h"

namespace orvix::core::audio_devices {

namespace {

struct SourceSlot {
  std::mutex mutex;
  std::shared_ptr<const InputDeviceSource> source;
};

SourceSlot& source_slot() {
  static SourceSlot slot;
  return slot;
}

}  // namespace

RawInputDeviceList raw_devices_of(platform::AudioInput& input) {
  RawInputDeviceList list;
  list.default_input_id = input.default_input_device();
  for (const auto& device : input.devices()) {
    list.devices.push_back({device.id, device.name, device.input_channels.value_or(0), device.monitor});
  }
  return list;
}

namespace {

// Copies the source out under its mutex and calls it without the lock, so a slow listing never
// holds up another caller that swaps the source.
RawInputDeviceList read_raw_devices() {
  std::shared_ptr<const InputDeviceSource> source;
  {
    std::lock_guard<std::mutex> hold(source_slot().mutex);
    source = source_slot().source;
  }
  if (source && *source) return (*source)();
  return raw_devices_of(*audio_capture::audio_input());
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> trimmed_preference(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = base::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<AudioInputDevice> first_default(const std::vector<AudioInputDevice>& devices) {
  const auto it = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.is_default; });
  if (it == devices.end()) return std::nullopt;
  return *it;
}

}  // namespace

std::string_view to_string(AudioInputRisk risk) { return risk == AudioInputRisk::Virtual ? "virtual" : "normal"; }

void to_json(base::Json& out, const AudioInputDevice& device) {
  out = base::Json::object();
  out["id"] = device.id;
  out["name"] = device.name;
  out["isDefault"] = device.is_default;
  out["isAvailable"] = device.is_available;
  out["risk"] = std::string(to_string(device.risk));
  out["riskReason"] = device.risk_reason ? base::Json(*device.risk_reason) : base::Json(nullptr);
}

void set_input_device_source(InputDeviceSource source) {
  auto shared = source ? std::make_shared<const InputDeviceSource>(std::move(source)) : nullptr;
  std::lock_guard<std::mutex> hold(source_slot().mutex);
  source_slot().source = std::move(shared);
}

std::pair<AudioInputRisk, std::optional<std::string>> classify_input_name(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  for (const std::string_view pattern : kRiskyInputPatterns) {
    if (lower.find(pattern) != std::string::npos) {
      return {AudioInputRisk::Virtual, fmt::format("Matches risky input pattern: {}", pattern)};
    }
  }
  return {AudioInputRisk::Normal, std::nullopt};
}

std::vector<AudioInputDevice> input_devices_from(const RawInputDeviceList& raw) {
  std::vector<std::pair<std::string, AudioInputDevice>> keyed;
  for (const auto& item : raw.devices) {
    if (item.input_channels == 0) continue;
    if (!item.name || base::trim(*item.name).empty()) continue;
    AudioInputDevice device;
    device.id = std::to_string(item.id);
    device.name = *item.name;
    device.is_default = raw.default_input_id && *raw.default_input_id == item.id;
    device.is_available = true;
    auto [risk, reason] = item.monitor ? std::pair{AudioInputRisk::Virtual, std::optional<std::string>(kMonitorSourceReason)}
                                       : classify_input_name(device.name);
    device.risk = risk;
    device.risk_reason = std::move(reason);
    keyed.emplace_back(base::to_lower(device.name), std::move(device));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AudioInputDevice> out;
  out.reserve(keyed.size());
  for (auto& [key, device] : keyed) out.push_back(std::move(device));
  return out;
}

ResolvedAudioInput resolve_input_device_in(const std::vector<AudioInputDevice>& devices,
                                           const std::optional<std::string>& preferred_id,
                                           const std::optional<std::string>& preferred_name) {
  ResolvedAudioInput out;
  out.requested_id = trimmed_preference(preferred_id);
  out.requested_name = trimmed_preference(preferred_name);
  if (out.requested_id) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == *out.requested_id; });
    if (it != devices.end()) {
      out.device = *it;
      return out;
    }
  }
  if (out.requested_name) {
    const auto it = std::find_if(devices.begin(), devices.end(),
                                 [&](const auto& d) { return equals_ignoring_ascii_case(d.name, *out.requested_name); });
    if (it != devices.end()) {
      out.device = *it;
      return out;
    }
  }
  out.device = first_default(devices);
  if (out.requested_id || out.requested_name) {
    out.used_fallback = true;
    out.fallback_reason = std::string(kPreferredInputUnavailable);
  }
  return out;
}

InputDeviceNames input_device_names_in(const std::vector<AudioInputDevice>& devices) {
  InputDeviceNames out;
  out.names.reserve(devices.size());
  for (const auto& device : devices) out.names.push_back(device.name);
  if (auto device = first_default(devices)) out.default_name = device->name;
  return out;
}

std::vector<AudioInputDevice> input_devices() { return input_devices_from(read_raw_devices()); }

ResolvedAudioInput resolve_input_device(const std::optional<std::string>& preferred_id,
                                        const std::optional<std::string>& preferred_name) {
  return resolve_input_device_in(input_devices(), preferred_id, preferred_name);
}

InputDeviceNames input_device_names() { return input_device_names_in(input_devices()); }

}  // namespace orvix::core::audio_devices
