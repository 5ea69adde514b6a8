// Analytics and update operations of the controller (the diagnostics ones are in
// diagnostics_snapshot.cc, diagnostics_checks.cc and diagnostics_service.cc).
#include "core/controller/diagnostics_snapshot.h"

#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/settings_changes.h"

namespace orvix::core::controller {

namespace {

constexpr std::size_t kEventNameCap = 128;

}  // namespace

// --- Analytics ---

void CoreController::track_event_best_effort(std::string_view name, std::optional<analytics::PropertyMap> properties) {
  const std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return;
  std::string event_name = analytics::truncate_for_analytics(trimmed, kEventNameCap);
  if (properties) *properties = analytics::sanitize_analytics_properties(*properties, analytics::is_safe_property_key);
  analytics->track(analytics_user_id.value_or(analytics_device_id), std::move(event_name), std::move(properties));
}

void CoreController::analytics_upsert_user_profile_best_effort(const settings::AppSettings&) {
  if (!analytics_user_id) return;
  const std::string user_id(base::trim(*analytics_user_id));
  if (user_id.empty()) return;
  analytics->identify_user_profile(user_id, analytics::PropertyMap{{"$user_id", user_id},
                                                                   {"$device_id", analytics_device_id},
                                                                   {"$os", kOsName},
                                                                   {"runtime_channel", std::string(runtime_channel())}});
}

void CoreController::track_whisper_model_changed_event(const WhisperModelChange& change) {
  analytics::PropertyMap properties;
  switch (change.kind) {
    case WhisperModelChange::Kind::Settings:
    case WhisperModelChange::Kind::Installer:
      properties["source"] = change.kind == WhisperModelChange::Kind::Settings ? "settings" : "installer";
      properties["previous_model_id"] = change.previous_model_id;
      properties["new_model_id"] = change.new_model_id;
      break;
    case WhisperModelChange::Kind::CustomPath:
      properties["source"] = "custom_path";
      properties["had_custom_path"] = change.had_custom_path;
      break;
  }
  track_event_best_effort("Whisper Model Changed", std::move(properties));
}

// --- Updates ---

void CoreController::set_pending_update_version(std::optional<std::string> version) {
  if (settings.snapshot().pending_update_version == version) return;
  settings::set_pending_update_version(settings, std::move(version));
  refresh_tray_menu();
}

void CoreController::clear_applied_pending_update_if_needed() {
  const auto pending = settings.snapshot().pending_update_version;
  if (!pending || *pending != package_version(app)) return;
  settings::clear_pending_update_version(settings);
  refresh_tray_menu();
}

}  // namespace orvix::core::controller
