#include "core/status.h"

#include <cmath>

#include "base/number_text.h"

namespace orvix::core::diagnostics {

namespace {

using base::Json;
using base::OrderedJson;

// Both forms are built by the same code: with Json the keys come out sorted, with OrderedJson
// in the order they are set here, which is the field order.
template <typename J>
J optional_value(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

template <typename J>
J optional_value(const std::optional<int32_t>& value) {
  return value ? J(*value) : J(nullptr);
}

template <typename J>
J strings(const std::vector<std::string>& values) {
  J out = J::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

template <typename J>
J build(const EngineStatus& s) {
  J out = J::object();
  out["name"] = s.name;
  out["model"] = s.model;
  out["summary"] = s.summary;
  return out;
}

template <typename J>
J build(const HotkeyStatus& s) {
  J out = J::object();
  out["active"] = s.active;
  out["healthy"] = s.healthy;
  out["listenerStarted"] = s.listener_started;
  out["lastListenerStartedAt"] = optional_value<J>(s.last_listener_started_at);
  out["lastListenerHeartbeatAt"] = optional_value<J>(s.last_listener_heartbeat_at);
  out["lastRawEventAt"] = optional_value<J>(s.last_raw_event_at);
  out["lastCallbackAt"] = optional_value<J>(s.last_callback_at);
  out["mode"] = s.mode;
  out["lastDown"] = optional_value<J>(s.last_down);
  out["lastUp"] = optional_value<J>(s.last_up);
  out["lastToggle"] = optional_value<J>(s.last_toggle);
  out["error"] = optional_value<J>(s.error);
  return out;
}

template <typename J>
J build(const AudioInputStatus& s) {
  J out = J::object();
  out["preferredId"] = optional_value<J>(s.preferred_id);
  out["preferredName"] = optional_value<J>(s.preferred_name);
  out["activeDeviceId"] = optional_value<J>(s.active_device_id);
  out["activeDeviceName"] = optional_value<J>(s.active_device_name);
  out["usedFallback"] = s.used_fallback;
  out["fallbackReason"] = optional_value<J>(s.fallback_reason);
  out["risk"] = s.risk;
  out["riskReason"] = optional_value<J>(s.risk_reason);
  out["backend"] = optional_value<J>(s.backend);
  out["voiceProcessingRequested"] = s.voice_processing_requested;
  out["voiceProcessingActive"] = s.voice_processing_active;
  return out;
}

template <typename J>
J build(const PermissionsStatus& s) {
  J out = J::object();
  out["microphone"] = s.microphone;
  out["accessibility"] = s.accessibility;
  out["inputMonitoring"] = s.input_monitoring;
  return out;
}

template <typename J>
J build(const HudStatus& s) {
  J out = J::object();
  out["size"] = s.size;
  out["armingActive"] = s.arming_active;
  out["warmupActive"] = s.warmup_active;
  out["warmupMessage"] = s.warmup_message;
  out["lastErrorCode"] = optional_value<J>(s.last_error_code);
  out["errorActive"] = s.error_active;
  return out;
}

template <typename J>
J build(const DiagnosticsSelfCheck& s) {
  J out = J::object();
  out["startedAt"] = s.started_at;
  out["finishedAt"] = s.finished_at;
  out["durationMs"] = s.duration_ms;
  out["permissionsOk"] = s.permissions_ok;
  out["engineAvailable"] = s.engine_available;
  out["hotkeyActive"] = s.hotkey_active;
  out["microphoneReady"] = s.microphone_ready;
  out["injectionOk"] = s.injection_ok;
  out["notes"] = strings<J>(s.notes);
  return out;
}

template <typename J>
J build(const DiagnosticsSTTResult& s) {
  J out = J::object();
  out["id"] = s.id;
  out["engine"] = s.engine;
  out["locale"] = s.locale;
  out["audioFile"] = s.audio_file;
  out["expected"] = s.expected;
  out["minNormalizedLength"] = optional_value<J>(s.min_normalized_length);
  out["tier"] = optional_value<J>(s.tier);
  out["transcript"] = s.transcript;
  out["normalizedExpected"] = s.normalized_expected;
  out["normalizedTranscript"] = s.normalized_transcript;
  out["ok"] = s.ok;
  out["error"] = optional_value<J>(s.error);
  out["startedAt"] = s.started_at;
  out["finishedAt"] = s.finished_at;
  out["durationMs"] = s.duration_ms;
  return out;
}

template <typename J>
J build(const DiagnosticsSTTCheck& s) {
  J out = J::object();
  out["startedAt"] = s.started_at;
  out["finishedAt"] = s.finished_at;
  out["durationMs"] = s.duration_ms;
  out["passed"] = s.passed;
  out["notes"] = strings<J>(s.notes);
  J results = J::array();
  for (const auto& result : s.results) results.push_back(build<J>(result));
  out["results"] = std::move(results);
  return out;
}

// The pretty text of a value that stands one level deep: layout line breaks only occur outside
// strings (line feeds inside strings are escaped), so each gets one more level of indentation.
std::string nested_text(std::string text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') out += "  ";
  }
  return out;
}

template <typename Record>
std::string pretty_text(const Record& record) {
  return base::to_pretty_json(build<OrderedJson>(record));
}

}  // namespace

std::optional<std::string> time_text(const std::optional<base::SystemTime>& time) {
  if (!time) return std::nullopt;
  return base::format_rfc3339_millis(*time);
}

Json EngineStatus::to_json_value() const { return build<Json>(*this); }
std::string EngineStatus::to_json_text() const { return pretty_text(*this); }
Json HotkeyStatus::to_json_value() const { return build<Json>(*this); }
std::string HotkeyStatus::to_json_text() const { return pretty_text(*this); }
Json AudioInputStatus::to_json_value() const { return build<Json>(*this); }
std::string AudioInputStatus::to_json_text() const { return pretty_text(*this); }
Json PermissionsStatus::to_json_value() const { return build<Json>(*this); }
std::string PermissionsStatus::to_json_text() const { return pretty_text(*this); }
Json HudStatus::to_json_value() const { return build<Json>(*this); }
std::string HudStatus::to_json_text() const { return pretty_text(*this); }
Json DiagnosticsSelfCheck::to_json_value() const { return build<Json>(*this); }
std::string DiagnosticsSelfCheck::to_json_text() const { return pretty_text(*this); }
Json DiagnosticsSTTResult::to_json_value() const { return build<Json>(*this); }
std::string DiagnosticsSTTResult::to_json_text() const { return pretty_text(*this); }
Json DiagnosticsSTTCheck::to_json_value() const { return build<Json>(*this); }
std::string DiagnosticsSTTCheck::to_json_text() const { return pretty_text(*this); }

Json DiagnosticsSnapshot::to_json_value() const {
  const auto level = [](float value) {
    return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr);
  };
  Json out = Json::object();
  out["timestamp"] = timestamp;
  out["appVersion"] = app_version;
  out["build"] = build;
  out["osVersion"] = os_version;
  out["state"] = state;
  out["hud"] = hud.to_json_value();
  out["permissions"] = permissions.to_json_value();
  out["audioInput"] = audio_input.to_json_value();
  out["hotkey"] = hotkey.to_json_value();
  out["engine"] = engine.to_json_value();
  out["cleanup"] = cleanup;
  out["lastPartial"] = last_partial;
  out["lastFinal"] = last_final;
  out["lastInsert"] = last_insert;
  out["micLevel"] = level(mic_level);
  out["micPeak"] = level(mic_peak);
  out["lastError"] = last_error;
  out["logPath"] = log_path;
  if (self_check) out["selfCheck"] = self_check->to_json_value();
  if (stt_check) out["sttCheck"] = stt_check->to_json_value();
  if (openclaw_integration) out["openclawIntegration"] = *openclaw_integration;
  if (action) out["action"] = *action;
  return out;
}

std::string DiagnosticsSnapshot::to_json_text() const {
  // Written member by member so that the two levels can carry their 32-bit shortest form, which a
  // JSON value (holding 64-bit floats only) cannot express.
  std::string out = "{";
  bool first = true;
  const auto member = [&](const char* key, const std::string& value_text) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += base::json_quote(key);
    out += ": ";
    out += value_text;
  };
  const auto value = [](const OrderedJson& v) { return nested_text(base::to_pretty_json(v)); };
  const auto level = [](float v) { return base::format_f32(v); };  // non-finite gives null

  member("timestamp", value(timestamp));
  member("appVersion", value(app_version));
  member("build", value(build));
  member("osVersion", value(os_version));
  member("state", value(state));
  member("hud", value(diagnostics::build<OrderedJson>(hud)));
  member("permissions", value(diagnostics::build<OrderedJson>(permissions)));
  member("audioInput", value(diagnostics::build<OrderedJson>(audio_input)));
  member("hotkey", value(diagnostics::build<OrderedJson>(hotkey)));
  member("engine", value(diagnostics::build<OrderedJson>(engine)));
  member("cleanup", value(cleanup));
  member("lastPartial", value(last_partial));
  member("lastFinal", value(last_final));
  member("lastInsert", value(last_insert));
  member("micLevel", level(mic_level));
  member("micPeak", level(mic_peak));
  member("lastError", value(last_error));
  member("logPath", value(log_path));
  if (self_check) member("selfCheck", value(diagnostics::build<OrderedJson>(*self_check)));
  if (stt_check) member("sttCheck", value(diagnostics::build<OrderedJson>(*stt_check)));
  // Caller-given values are JSON values already: their keys come out sorted here too.
  if (openclaw_integration) member("openclawIntegration", nested_text(base::to_pretty_json(*openclaw_integration)));
  if (action) member("action", nested_text(base::to_pretty_json(*action)));
  out += "\n}";
  return out;
}

}  // namespace orvix::core::diagnostics
