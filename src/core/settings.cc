#include "core/settings.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <span>
#include <utility>

#include "base/unicode.h"

namespace orvix::core::settings {

using base::Json;
using base::OrderedJson;

namespace {

constexpr std::array<std::pair<std::string_view, SttProvider::Value>, 3> kProviderNames = {{
    {"parakeet", SttProvider::Parakeet},
    {"qwen", SttProvider::Qwen},
    {"whisper", SttProvider::Whisper},
}};

constexpr std::array<std::pair<std::string_view, HudSize::Value>, 3> kHudSizeNames = {{
    {"small", HudSize::Small},
    {"medium", HudSize::Medium},
    {"large", HudSize::Large},
}};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <typename Value, size_t N>
std::optional<Value> lenient_lookup(const std::array<std::pair<std::string_view, Value>, N>& names,
                                    std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  for (const auto& [name, value] : names) {
    if (equals_ignoring_ascii_case(trimmed, name)) return value;
  }
  return std::nullopt;
}

template <typename Value, size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, Value>, N>& names, Value value) {
  for (const auto& [name, v] : names) {
    if (v == value) return name;
  }
  return names[0].first;
}

}  // namespace

std::optional<SttProvider> SttProvider::from_str(std::string_view text) {
  if (auto value = lenient_lookup(kProviderNames, text)) return SttProvider(*value);
  return std::nullopt;
}

std::string_view SttProvider::as_str() const { return name_of(kProviderNames, value_); }

std::optional<HudSize> HudSize::from_str(std::string_view text) {
  if (auto value = lenient_lookup(kHudSizeNames, text)) return HudSize(*value);
  return std::nullopt;
}

std::string_view HudSize::as_str() const { return name_of(kHudSizeNames, value_); }

std::string_view HudSize::debug_name() const {
  switch (value_) {
    case Small: return "Small";
    case Medium: return "Medium";
    case Large: return "Large";
  }
  return "Medium";
}

void to_json(Json& out, SttProvider provider) { out = std::string(provider.as_str()); }

void to_json(Json& out, HudSize size) { out = std::string(size.as_str()); }

void to_json(Json& out, const HotkeyModifiers& modifiers) {
  out = Json::object();
  out["alt"] = modifiers.alt;
  out["ctrl"] = modifiers.ctrl;
  out["fn_key"] = modifiers.fn_key;
  out["meta"] = modifiers.meta;
  out["shift"] = modifiers.shift;
}

void to_json(Json& out, const HotkeyBinding& binding) {
  out = Json::object();
  out["key"] = binding.key;
  out["modifiers"] = binding.modifiers;
}

void to_json(Json& out, const DictionaryEntry& entry) {
  out = Json::object();
  out["from"] = entry.from;
  out["to"] = entry.to;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson modifiers_value(const HotkeyModifiers& m) {
  OrderedJson out = OrderedJson::object();
  out["ctrl"] = m.ctrl;
  out["shift"] = m.shift;
  out["alt"] = m.alt;
  out["meta"] = m.meta;
  out["fn_key"] = m.fn_key;
  return out;
}

OrderedJson binding_value(const std::optional<HotkeyBinding>& binding) {
  if (!binding) return nullptr;
  OrderedJson out = OrderedJson::object();
  out["key"] = binding->key;
  out["modifiers"] = modifiers_value(binding->modifiers);
  return out;
}

OrderedJson hotkeys_value(const HotkeySettings& h) {
  OrderedJson out = OrderedJson::object();
  out["hold_enabled"] = h.hold_enabled;
  out["hold_binding"] = binding_value(h.hold_binding);
  out["toggle_enabled"] = h.toggle_enabled;
  out["toggle_binding"] = binding_value(h.toggle_binding);
  return out;
}

}  // namespace

std::string settings_file_text(const AppSettings& s) {
  OrderedJson out = OrderedJson::object();
  out["stt_provider"] = std::string(s.stt_provider.as_str());
  out["active_stt_model_id"] = s.active_stt_model_id;
  out["whisper_model_id"] = s.whisper_model_id;
  out["whisper_model_path"] = optional_text(s.whisper_model_path);
  out["whisper_binary_path"] = optional_text(s.whisper_binary_path);
  out["whisper_language_code"] = s.whisper_language_code;
  out["parakeet_model_id"] = s.parakeet_model_id;
  out["parakeet_model_path"] = optional_text(s.parakeet_model_path);
  out["parakeet_binary_path"] = optional_text(s.parakeet_binary_path);
  out["parakeet_language_code"] = s.parakeet_language_code;
  out["qwen_model_id"] = s.qwen_model_id;
  out["qwen_language_code"] = s.qwen_language_code;
  out["qwen_always_armed_capture"] = s.qwen_always_armed_capture;
  out["preferred_audio_input_id"] = optional_text(s.preferred_audio_input_id);
  out["preferred_audio_input_name"] = optional_text(s.preferred_audio_input_name);
  out["save_whisper_recordings"] = s.save_whisper_recordings;
  out["history_enabled"] = s.history_enabled;
  out["history_retention_days"] =
      s.history_retention_days ? OrderedJson(static_cast<uint64_t>(*s.history_retention_days)) : OrderedJson(nullptr);
  out["hotkeys"] = hotkeys_value(s.hotkeys);
  if (s.fn_space_toggle_enabled) out["fn_space_toggle_enabled"] = *s.fn_space_toggle_enabled;
  if (s.fn_hold_to_talk_enabled) out["fn_hold_to_talk_enabled"] = *s.fn_hold_to_talk_enabled;
  out["hotkey_mode"] = s.hotkey_mode;
  out["cleanup_enabled"] = s.cleanup_enabled;
  out["cleanup_codex_enabled"] = s.cleanup_codex_enabled;
  out["cleanup_fix_grammar"] = s.cleanup_fix_grammar;
  out["cleanup_remove_fillers"] = s.cleanup_remove_fillers;
  out["cleanup_smart_punctuation"] = s.cleanup_smart_punctuation;
  out["cleanup_professional_tone"] = s.cleanup_professional_tone;
  out["live_transcription_enabled"] = s.live_transcription_enabled;
  out["live_transcription_preview_model_id"] = s.live_transcription_preview_model_id;
  out["remote_desktop_compat_enabled"] = s.remote_desktop_compat_enabled;
  out["remote_desktop_auto_paste_enabled"] = s.remote_desktop_auto_paste_enabled;
  out["keep_transcript_in_clipboard"] = s.keep_transcript_in_clipboard;
  out["clipboard_fallback_when_no_input_focused"] = s.clipboard_fallback_when_no_input_focused;
  out["hud_size"] = std::string(s.hud_size.as_str());
  out["launch_at_login"] = s.launch_at_login;
  out["onboarding_completed"] = s.onboarding_completed;
  if (s.pending_update_version) out["pending_update_version"] = *s.pending_update_version;
  out["agent_enabled"] = s.agent_enabled;
  out["agent_provider"] = s.agent_provider;
  out["agent_confirm_risky"] = s.agent_confirm_risky;
  out["agent_extended_actions_enabled"] = s.agent_extended_actions_enabled;
  out["dictionary_enabled"] = s.dictionary_enabled;
  out["dictionary_preset"] = s.dictionary_preset;
  OrderedJson entries = OrderedJson::array();
  for (const auto& entry : s.dictionary_user_entries) {
    OrderedJson item = OrderedJson::object();
    item["from"] = entry.from;
    item["to"] = entry.to;
    entries.push_back(std::move(item));
  }
  out["dictionary_user_entries"] = std::move(entries);
  if (s.analytics.analytics_device_id) out["analytics_device_id"] = *s.analytics.analytics_device_id;
  return base::to_pretty_json(out);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using Status = std::expected<void, std::string>;

std::unexpected<std::string> type_error(const Json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
}

Status read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_optional_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return type_error(v, "a string or null");
  out = v.get_ref<const std::string&>();
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Status read_optional_bool(const Json& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_boolean()) return type_error(v, "a boolean or null");
  out = v.get<bool>();
  return {};
}

// Only a plain non-negative integer: a sign, a fraction or an exponent makes the parser give a
// signed or floating-point number, both refused.
Status read_optional_u32(const Json& v, std::optional<uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_number_unsigned()) return type_error(v, "an unsigned 32-bit integer or null");
  const uint64_t n = v.get<uint64_t>();
  if (n > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value: {}, expected an unsigned 32-bit integer", n));
  }
  out = static_cast<uint32_t>(n);
  return {};
}

// An enumeration value is its exact text form, or an object whose one key is the text form and
// whose value is null.
template <typename Value, size_t N>
Status read_enum(const Json& v, const std::array<std::pair<std::string_view, Value>, N>& names, Value& out) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = &v.begin().key();
  } else {
    return type_error(v, "an enumeration value");
  }
  for (const auto& [name, value] : names) {
    if (*text == name) {
      out = value;
      return {};
    }
  }
  return std::unexpected(fmt::format("unknown variant `{}`", *text));
}

Status in_field(std::string_view key, Status status) {
  if (!status) return std::unexpected(fmt::format("{}: {}", key, status.error()));
  return {};
}

// One field of a nested record: its key, whether it must be given, and how it is read.
struct NestedField {
  std::string_view name;
  bool required;
  std::function<Status(const Json&)> read;
};

// A nested record is an object of its fields, or an array of their values in declared order.
Status read_nested(const Json& v, std::string_view what, std::span<const NestedField> fields) {
  if (v.is_object()) {
    for (const auto& field : fields) {
      const auto it = v.find(std::string(field.name));
      if (it == v.end()) {
        if (field.required) return std::unexpected(fmt::format("missing field `{}`", field.name));
        continue;
      }
      if (auto status = in_field(field.name, field.read(*it)); !status) return status;
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), what,
                                         fields.size()));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) {
        if (fields[i].required) {
          return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), what,
                                             fields.size()));
        }
        continue;
      }
      if (auto status = in_field(fields[i].name, fields[i].read(v[i])); !status) return status;
    }
    return {};
  }
  return type_error(v, what);
}

Status read_modifiers(const Json& v, HotkeyModifiers& out) {
  HotkeyModifiers m;
  const NestedField fields[] = {
      {"ctrl", false, [&](const Json& x) { return read_bool(x, m.ctrl); }},
      {"shift", false, [&](const Json& x) { return read_bool(x, m.shift); }},
      {"alt", false, [&](const Json& x) { return read_bool(x, m.alt); }},
      {"meta", false, [&](const Json& x) { return read_bool(x, m.meta); }},
      {"fn_key", false, [&](const Json& x) { return read_bool(x, m.fn_key); }},
  };
  if (auto status = read_nested(v, "struct HotkeyModifiers", fields); !status) return status;
  out = m;
  return {};
}

Status read_binding(const Json& v, std::optional<HotkeyBinding>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  HotkeyBinding b{"Space", {}};
  const NestedField fields[] = {
      {"key", false, [&](const Json& x) { return read_text(x, b.key); }},
      {"modifiers", false, [&](const Json& x) { return read_modifiers(x, b.modifiers); }},
  };
  if (auto status = read_nested(v, "struct HotkeyBinding", fields); !status) return status;
  out = std::move(b);
  return {};
}

Status read_hotkeys(const Json& v, HotkeySettings& out) {
  HotkeySettings h;
  const NestedField fields[] = {
      {"hold_enabled", false, [&](const Json& x) { return read_bool(x, h.hold_enabled); }},
      {"hold_binding", false, [&](const Json& x) { return read_binding(x, h.hold_binding); }},
      {"toggle_enabled", false, [&](const Json& x) { return read_bool(x, h.toggle_enabled); }},
      {"toggle_binding", false, [&](const Json& x) { return read_binding(x, h.toggle_binding); }},
  };
  if (auto status = read_nested(v, "struct HotkeySettings", fields); !status) return status;
  out = std::move(h);
  return {};
}

Status read_entry(const Json& v, DictionaryEntry& out) {
  DictionaryEntry e;
  const NestedField fields[] = {
      {"from", true, [&](const Json& x) { return read_text(x, e.from); }},
      {"to", true, [&](const Json& x) { return read_text(x, e.to); }},
  };
  if (auto status = read_nested(v, "struct DictionaryEntry", fields); !status) return status;
  out = std::move(e);
  return {};
}

Status read_entries(const Json& v, std::vector<DictionaryEntry>& out) {
  if (!v.is_array()) return type_error(v, "a sequence");
  std::vector<DictionaryEntry> entries;
  entries.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    DictionaryEntry entry;
    if (auto status = read_entry(v[i], entry); !status) {
      return std::unexpected(fmt::format("[{}]: {}", i, status.error()));
    }
    entries.push_back(std::move(entry));
  }
  out = std::move(entries);
  return {};
}

constexpr std::string_view kKeepTranscriptKey = "keep_transcript_in_clipboard";
constexpr std::string_view kKeepTranscriptAlias = "remote_desktop_keep_transcript_in_clipboard";

}  // namespace

std::expected<AppSettings, std::string> read_settings(const Json& object) {
  if (!object.is_object()) return type_error(object, "struct AppSettings");
  AppSettings s;

  using Reader = std::function<Status(const Json&)>;
  auto text = [](std::string& field) -> Reader { return [&field](const Json& v) { return read_text(v, field); }; };
  auto optional_text = [](std::optional<std::string>& field) -> Reader {
    return [&field](const Json& v) { return read_optional_text(v, field); };
  };
  auto flag = [](bool& field) -> Reader { return [&field](const Json& v) { return read_bool(v, field); }; };
  auto optional_flag = [](std::optional<bool>& field) -> Reader {
    return [&field](const Json& v) { return read_optional_bool(v, field); };
  };

  const std::pair<std::string_view, Reader> fields[] = {
      {"stt_provider",
       [&](const Json& v) {
         SttProvider::Value value{};
         auto status = read_enum(v, kProviderNames, value);
         if (status) s.stt_provider = value;
         return status;
       }},
      {"active_stt_model_id", text(s.active_stt_model_id)},
      {"whisper_model_id", text(s.whisper_model_id)},
      {"whisper_model_path", optional_text(s.whisper_model_path)},
      {"whisper_binary_path", optional_text(s.whisper_binary_path)},
      {"whisper_language_code", text(s.whisper_language_code)},
      {"parakeet_model_id", text(s.parakeet_model_id)},
      {"parakeet_model_path", optional_text(s.parakeet_model_path)},
      {"parakeet_binary_path", optional_text(s.parakeet_binary_path)},
      {"parakeet_language_code", text(s.parakeet_language_code)},
      {"qwen_model_id", text(s.qwen_model_id)},
      {"qwen_language_code", text(s.qwen_language_code)},
      {"qwen_always_armed_capture", flag(s.qwen_always_armed_capture)},
      {"preferred_audio_input_id", optional_text(s.preferred_audio_input_id)},
      {"preferred_audio_input_name", optional_text(s.preferred_audio_input_name)},
      {"save_whisper_recordings", flag(s.save_whisper_recordings)},
      {"history_enabled", flag(s.history_enabled)},
      {"history_retention_days", [&](const Json& v) { return read_optional_u32(v, s.history_retention_days); }},
      {"hotkeys", [&](const Json& v) { return read_hotkeys(v, s.hotkeys); }},
      {"fn_space_toggle_enabled", optional_flag(s.fn_space_toggle_enabled)},
      {"fn_hold_to_talk_enabled", optional_flag(s.fn_hold_to_talk_enabled)},
      {"hotkey_mode", text(s.hotkey_mode)},
      {"cleanup_enabled", flag(s.cleanup_enabled)},
      {"cleanup_codex_enabled", flag(s.cleanup_codex_enabled)},
      {"cleanup_fix_grammar", flag(s.cleanup_fix_grammar)},
      {"cleanup_remove_fillers", flag(s.cleanup_remove_fillers)},
      {"cleanup_smart_punctuation", flag(s.cleanup_smart_punctuation)},
      {"cleanup_professional_tone", flag(s.cleanup_professional_tone)},
      {"live_transcription_enabled", flag(s.live_transcription_enabled)},
      {"live_transcription_preview_model_id", text(s.live_transcription_preview_model_id)},
      {"remote_desktop_compat_enabled", flag(s.remote_desktop_compat_enabled)},
      {"remote_desktop_auto_paste_enabled", flag(s.remote_desktop_auto_paste_enabled)},
      {kKeepTranscriptKey, flag(s.keep_transcript_in_clipboard)},
      {"clipboard_fallback_when_no_input_focused", flag(s.clipboard_fallback_when_no_input_focused)},
      {"hud_size",
       [&](const Json& v) {
         HudSize::Value value{};
         auto status = read_enum(v, kHudSizeNames, value);
         if (status) s.hud_size = value;
         return status;
       }},
      {"launch_at_login", flag(s.launch_at_login)},
      {"onboarding_completed", flag(s.onboarding_completed)},
      {"pending_update_version", optional_text(s.pending_update_version)},
      {"agent_enabled", flag(s.agent_enabled)},
      {"agent_provider", text(s.agent_provider)},
      {"agent_confirm_risky", flag(s.agent_confirm_risky)},
      {"agent_extended_actions_enabled", flag(s.agent_extended_actions_enabled)},
      {"dictionary_enabled", flag(s.dictionary_enabled)},
      {"dictionary_preset", text(s.dictionary_preset)},
      {"dictionary_user_entries", [&](const Json& v) { return read_entries(v, s.dictionary_user_entries); }},
      {"analytics_device_id", optional_text(s.analytics.analytics_device_id)},
  };

  const bool has_key = object.contains(std::string(kKeepTranscriptKey));
  const bool has_alias = object.contains(std::string(kKeepTranscriptAlias));
  if (has_key && has_alias) return std::unexpected(fmt::format("duplicate field `{}`", kKeepTranscriptKey));

  for (const auto& [key, read] : fields) {
    auto it = object.find(std::string(key));
    if (it == object.end() && key == kKeepTranscriptKey) it = object.find(std::string(kKeepTranscriptAlias));
    if (it == object.end()) continue;
    if (auto status = in_field(key, read(*it)); !status) return std::unexpected(status.error());
  }
  return s;
}

}  // namespace orvix::core::settings
