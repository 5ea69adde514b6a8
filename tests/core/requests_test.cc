#include "core/requests.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/text/dictionary.h"

namespace orvix::core {
namespace {

using base::Json;

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

Json draft_rows(const dictionary_draft::Rows& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back({row.id, row.from, row.to});
  return out;
}
Json draft_fields(const dictionary_draft::ChangeRequest& r) {
  Json changes = Json::array();
  for (const auto& c : r.changes) changes.push_back(c.removed ? Json{c.id, nullptr} : Json{c.id, c.from, c.to});
  return {{"changes", changes}, {"base", r.base ? draft_rows(*r.base) : Json(nullptr)}, {"source", r.source}};
}
Json draft_fields(const dictionary_draft::ReplaceRequest& r) {
  return {{"entries", draft_rows(r.rows)}, {"base", draft_rows(r.base)}, {"revision", optional_json(r.revision)},
          {"savedChanged", r.saved_changed}, {"source", r.source}};
}
Json draft_fields(const dictionary_draft::ClearRequest& r) {
  return {{"revision", optional_json(r.revision)}, {"reason", r.reason}, {"source", r.source}};
}

// The parsed parameters of a request as one JSON object, one key per field the variant has, so a
// table row can say exactly what a request carries.
Json fields_of(const CoreRequest& request) {
  return std::visit(
      [](const auto& r) {
        Json out = Json::object();
        if constexpr (requires { r.model_id; }) out["model_id"] = r.model_id;
        if constexpr (requires { r.tool_id; }) out["tool_id"] = r.tool_id;
        if constexpr (requires { r.profile_id; }) out["profile_id"] = r.profile_id;
        if constexpr (requires { r.engine_mode; }) out["engine_mode"] = r.engine_mode;
        if constexpr (requires { r.transcript; }) out["transcript"] = r.transcript;
        if constexpr (requires { r.run_id; }) out["run_id"] = r.run_id;
        if constexpr (requires { r.provider; }) out["provider"] = r.provider;
        if constexpr (requires { r.path; }) out["path"] = r.path;
        if constexpr (requires { r.language_code; }) out["language_code"] = r.language_code;
        if constexpr (requires { r.device_id; }) out["device_id"] = optional_json(r.device_id);
        if constexpr (requires { r.mode; }) out["mode"] = r.mode;
        if constexpr (requires { r.size; }) out["size"] = r.size;
        if constexpr (requires { r.preset; }) out["preset"] = r.preset;
        if constexpr (requires { r.id; }) out["id"] = r.id;
        if constexpr (requires { r.text; }) out["text"] = r.text;
        if constexpr (requires { r.event_name; }) out["event_name"] = r.event_name;
        if constexpr (requires { r.properties; }) out["properties"] = optional_json(r.properties);
        if constexpr (requires { r.enabled; }) out["enabled"] = r.enabled;
        if constexpr (requires { r.action; }) out["action"] = as_str(r.action);
        if constexpr (requires { r.kind; }) out["kind"] = as_str(r.kind);
        if constexpr (requires { r.days; }) out["days"] = optional_json(r.days);
        if constexpr (requires { r.draft; }) out = draft_fields(r.draft);
        if constexpr (requires { r.entries; }) {
          out["entries"] = Json::array();
          for (const auto& e : r.entries) out["entries"].push_back({e.from, e.to});
        }
        if constexpr (requires { r.context; }) {
          if (r.context) {
            const auto& c = *r.context;
            out["context"] = {{"frontmostAppName", optional_json(c.frontmost_app_name)},
                              {"frontmostBundleId", optional_json(c.frontmost_bundle_id)},
                              {"currentWorkingDirectory", optional_json(c.current_working_directory)},
                              {"selectedText", optional_json(c.selected_text)}};
          } else {
            out["context"] = nullptr;
          }
        }
        if constexpr (requires { r.plan; }) {
          Json actions = Json::array();
          for (const auto& a : r.plan.actions) {
            actions.push_back(agent::to_json_value(a));
          }
          out["plan"] = {{"summary", r.plan.summary}, {"actions", actions}};
        }
        return out;
      },
      request.value);
}

struct Accepted {
  std::string method;
  std::string params;  // JSON text
  std::string fields;  // JSON text of fields_of the parsed request
};

// Every method of the table with valid parameters, in table order, then the alias and the
// normalising and optional forms of the parameters.
const std::vector<Accepted> kAccepted = {
    {"install_whisper", R"({"modelId":" base"})", R"({"model_id":" base"})"},
    {"install_parakeet", R"({"modelId":"parakeet-tdt-0.6b-v3-int8"})",
     R"({"model_id":"parakeet-tdt-0.6b-v3-int8"})"},
    {"install_qwen", R"({"modelId":""})", R"({"model_id":""})"},
    {"open_whisper_installer", "{}", "{}"},
    {"ping", "{}", "{}"},
    {"get_config", "{}", "{}"},
    {"get_integration_status", R"({"toolId":" openclaw "})", R"({"tool_id":"openclaw"})"},
    {"verify_integration", R"({"toolId":"openclaw"})", R"({"tool_id":"openclaw"})"},
    {"get_integration_blueprint", R"({"toolId":"openclaw","profileId":" default\n"})",
     R"({"tool_id":"openclaw","profile_id":"default"})"},
    {"apply_integration", R"({"toolId":"openclaw","profileId":"p"})",
     R"({"tool_id":"openclaw","profile_id":"p"})"},
    {"repair_integration", R"({"toolId":"t"})", R"({"tool_id":"t"})"},
    {"restart_integration", R"({"toolId":"t"})", R"({"tool_id":"t"})"},
    {"run_integration_test", R"({"toolId":"t","profileId":"p"})",
     R"({"tool_id":"t","profile_id":"p"})"},
    {"get_openclaw_integration_status", "{}", "{}"},
    {"apply_openclaw_integration", R"({"engineMode":" whisper "})", R"({"engine_mode":"whisper"})"},
    {"repair_openclaw_gateway", "{}", "{}"},
    {"restart_openclaw_gateway", "{}", "{}"},
    {"run_openclaw_integration_test", R"({"engineMode":"qwen"})", R"({"engine_mode":"qwen"})"},
    {"get_onboarding_status", "{}", "{}"},
    {"get_stt_providers", "{}", "{}"},
    {"get_audio_input_devices", "{}", "{}"},
    {"get_whisper_models", "{}", "{}"},
    {"get_parakeet_models", "{}", "{}"},
    {"get_qwen_models", "{}", "{}"},
    {"get_models_page_state", "{}", "{}"},
    {"get_whisper_install_status", "{}", "{}"},
    {"get_parakeet_install_status", "{}", "{}"},
    {"get_qwen_install_status", "{}", "{}"},
    {"get_agent_status", "{}", "{}"},
    {"get_agent_capabilities", "{}", "{}"},
    {"start_agent_login", "{}", "{}"},
    {"logout_agent", "{}", "{}"},
    {"run_agent_intent", R"({"transcript":"  open notes  "})",
     R"({"transcript":"open notes","context":null})"},
    {"preview_agent_plan",
     R"({"plan":{"summary":"Open Notes","actions":[{"id":"a1","type":"open_app","app":"Notes"}]}})",
     R"({"plan":{"summary":"Open Notes","actions":[{"id":"a1","type":"open_app","app":"Notes","command":null,
         "content":null,"from":null,"path":null,"pid":null,"text":null,"to":null}]}})"},
    {"confirm_agent_plan", R"({"runId":" r-1 "})", R"({"run_id":"r-1"})"},
    {"cancel_agent_run", R"({"runId":"r-2"})", R"({"run_id":"r-2"})"},
    {"set_stt_provider", R"({"provider":" Whisper "})", R"({"provider":"whisper"})"},
    {"set_active_stt_model", R"({"modelId":" base.en "})", R"({"model_id":"base.en"})"},
    {"set_whisper_model", R"({"modelId":" small "})", R"({"model_id":" small "})"},
    {"set_whisper_model_path", R"({"path":" /m/ggml.bin"})", R"({"path":" /m/ggml.bin"})"},
    {"clear_whisper_model_file", "{}", "{}"},
    {"set_whisper_binary_path", R"({"path":""})", R"({"path":""})"},
    {"clear_whisper_binary_file", "{}", "{}"},
    {"set_whisper_language", R"({"languageCode":"  EN "})", R"({"language_code":"en"})"},
    {"set_parakeet_model", R"({"modelId":"m"})", R"({"model_id":"m"})"},
    {"set_parakeet_model_path", R"({"path":"/p"})", R"({"path":"/p"})"},
    {"clear_parakeet_model_file", "{}", "{}"},
    {"set_parakeet_binary_path", R"({"path":"/b"})", R"({"path":"/b"})"},
    {"clear_parakeet_binary_file", "{}", "{}"},
    {"set_parakeet_language", R"({"languageCode":"Auto"})", R"({"language_code":"auto"})"},
    {"set_qwen_language", R"({"languageCode":"ZH-Hans"})", R"({"language_code":"zh-hans"})"},
    {"set_qwen_always_armed_capture", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_preferred_audio_input", R"({"deviceId":"  abc "})", R"({"device_id":"abc"})"},
    {"reveal_whisper_models_dir", "{}", "{}"},
    {"delete_whisper_model", R"({"modelId":"base"})", R"({"model_id":"base"})"},
    {"clear_whisper_downloads", "{}", "{}"},
    {"reveal_parakeet_models_dir", "{}", "{}"},
    {"delete_parakeet_model", R"({"modelId":"p"})", R"({"model_id":"p"})"},
    {"clear_parakeet_downloads", "{}", "{}"},
    {"delete_qwen_model", R"({"modelId":"q"})", R"({"model_id":"q"})"},
    {"reveal_qwen_runtime_dir", "{}", "{}"},
    {"unload_qwen_runtime", "{}", "{}"},
    {"clear_qwen_downloads", "{}", "{}"},
    {"set_hotkey_mode", R"({"mode":"toggle"})", R"({"mode":"toggle"})"},
    {"set_alt_double_tap", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_hold_to_talk", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_fn_space_toggle", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_fn_hold_to_talk", R"({"enabled":true})", R"({"enabled":true})"},
    {"start_hotkey_capture", R"({"action":"hold"})", R"({"action":"hold"})"},
    {"cancel_hotkey_capture", "{}", "{}"},
    {"commit_hotkey_capture", R"({"action":"toggle"})", R"({"action":"toggle"})"},
    {"set_hotkey_enabled", R"({"action":"toggle","enabled":false})",
     R"({"action":"toggle","enabled":false})"},
    {"set_default_hotkey_binding", R"({"action":"hold"})", R"({"action":"hold"})"},
    {"clear_hotkey_binding", R"({"action":"toggle"})", R"({"action":"toggle"})"},
    {"set_cleanup_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_cleanup_codex_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_cleanup_fix_grammar", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_cleanup_remove_fillers", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_cleanup_smart_punctuation", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_cleanup_professional_tone", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_live_transcription_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_live_transcription_preview_model_id", R"({"modelId":"  "})", R"({"model_id":""})"},
    {"set_remote_desktop_compat_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_remote_desktop_auto_paste_enabled", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_remote_desktop_keep_transcript_in_clipboard", R"({"enabled":true})",
     R"({"enabled":true})"},
    {"set_clipboard_fallback_when_no_input_focused", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_hud_size", R"({"size":"  Large "})", R"({"size":"large"})"},
    {"set_launch_at_login", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_agent_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_agent_confirm_risky", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_agent_extended_actions_enabled", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_dictionary_enabled", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_dictionary_preset", R"({"preset":" Developer"})", R"({"preset":"developer"})"},
    {"set_dictionary_user_entries",
     R"({"entries":[{"from":" git hub ","to":" GitHub ","note":"x"},{"from":"gh","to":"GitHub"}]})",
     R"({"entries":[["git hub","GitHub"],["gh","GitHub"]]})"},
    {"get_dictionary_draft", "{}", "{}"},
    // A draft keeps the rows as typed: blanks, untrimmed texts and repeated phrases.
    {"set_dictionary_draft",
     R"({"entries":[{"id":"a","from":" git hub ","to":""},{"id":"b","from":"","to":""},{"id":"c","from":"Git  Hub","to":"x","note":1}],"base":[],"revision":3,"savedChanged":true,"source":"p1"})",
     R"({"entries":[["a"," git hub ",""],["b","",""],["c","Git  Hub","x"]],"base":[],"revision":3,"savedChanged":true,"source":"p1"})"},
    {"change_dictionary_draft",
     R"({"changes":[{"id":"a","from":" ж ","to":""},{"id":"b","removed":true}],"source":"p1"})",
     R"({"changes":[["a"," ж ",""],["b",null]],"base":null,"source":"p1"})"},
    {"clear_dictionary_draft", "{}", R"({"revision":null,"reason":"reverted","source":""})"},
    {"set_save_recordings", R"({"enabled":true})", R"({"enabled":true})"},
    {"set_capture_to_diagnostics", R"({"enabled":true})", R"({"enabled":true})"},
    {"get_diagnostics_config", "{}", "{}"},
    {"get_diagnostics_snapshot", "{}", "{}"},
    {"toggle_mic_monitor", "{}", "{}"},
    {"start_hud_preview", R"({"mode":" DEMO "})", R"({"mode":"demo"})"},
    {"stop_hud_preview", "{}", "{}"},
    {"get_transcription_history", "{}", "{}"},
    {"clear_transcription_history", "{}", "{}"},
    {"delete_transcription_history_item", R"({"id":" 7f3a "})", R"({"id":" 7f3a "})"},
    {"set_history_enabled", R"({"enabled":false})", R"({"enabled":false})"},
    {"set_history_retention_days", R"({"days":30})", R"({"days":30})"},
    {"test_injection", "{}", "{}"},
    {"run_core_check", "{}", "{}"},
    {"copy_diagnostics", "{}", "{}"},
    {"reset_diagnostics", "{}", "{}"},
    {"open_logs", "{}", "{}"},
    {"copy_text", R"({"text":"  hello\n"})", R"({"text":"  hello\n"})"},
    {"track_event", R"({"eventName":" Opened ","properties":{"screen":"models"}})",
     R"({"event_name":"Opened","properties":{"screen":"models"}})"},
    {"request_permission", R"({"kind":"microphone"})", R"({"kind":"microphone"})"},
    {"open_permission_settings", R"({"kind":"inputMonitoring"})", R"({"kind":"inputMonitoring"})"},
    {"restart_app", "{}", "{}"},
    {"toggle_dictation", "{}", "{}"},
    {"start_dictation", "{}", "{}"},
    {"stop_dictation", "{}", "{}"},
    // The alias parses to the variant of the name it stands for.
    {"set_keep_transcript_in_clipboard", R"({"enabled":false})", R"({"enabled":false})"},
    // Methods without parameters never look at params.
    {"ping", "null", "{}"},
    {"ping", "[1,2]", "{}"},
    {"ping", "5", "{}"},
    {"stop_dictation", R"({"enabled":"junk"})", "{}"},
    // Text taken as sent, trimmed, or trimmed and lower-cased.
    {"install_whisper", R"({"modelId":"base"})", R"({"model_id":"base"})"},
    {"set_active_stt_model", R"({"modelId":"   "})", R"({"model_id":""})"},
    {"set_stt_provider", R"({"provider":"QWEN"})", R"({"provider":"qwen"})"},
    {"set_stt_provider", R"({"provider":"parakeet\t"})", R"({"provider":"parakeet"})"},
    {"set_hud_size", R"({"size":"small"})", R"({"size":"small"})"},
    {"set_hud_size", R"({"size":"MEDIUM"})", R"({"size":"medium"})"},
    {"set_dictionary_preset", R"({"preset":"OFF"})", R"({"preset":"off"})"},
    {"start_hud_preview", R"({"mode":"Listening"})", R"({"mode":"listening"})"},
    {"start_hud_preview", R"({"mode":"processing "})", R"({"mode":"processing"})"},
    {"start_hud_preview", R"({"mode":"error"})", R"({"mode":"error"})"},
    {"set_hotkey_mode", R"({"mode":"hold"})", R"({"mode":"hold"})"},
    {"request_permission", R"({"kind":"accessibility"})", R"({"kind":"accessibility"})"},
    // Language codes: Unicode white space trimmed, full Unicode lower-casing.
    {"set_whisper_language", "{\"languageCode\":\"\\u3000FR\\u00a0\"}", R"({"language_code":"fr"})"},
    {"set_whisper_language", R"({"languageCode":"İ"})", R"({"language_code":"i̇"})"},
    {"set_whisper_language", R"({"languageCode":"ẞ"})", R"({"language_code":"ß"})"},
    {"set_whisper_language", R"({"languageCode":"ΟΔΟΣ"})", R"({"language_code":"οδος"})"},
    {"set_whisper_language", R"({"languageCode":"ＥＮ"})", R"({"language_code":"ｅｎ"})"},
    // The preferred input: anything but a non-blank string means none.
    {"set_preferred_audio_input", R"({"deviceId":"   "})", R"({"device_id":null})"},
    {"set_preferred_audio_input", R"({"deviceId":null})", R"({"device_id":null})"},
    {"set_preferred_audio_input", R"({"deviceId":3})", R"({"device_id":null})"},
    {"set_preferred_audio_input", "{}", R"({"device_id":null})"},
    {"set_preferred_audio_input", "null", R"({"device_id":null})"},
    // Retention days.
    {"set_history_retention_days", "{}", R"({"days":null})"},
    {"set_history_retention_days", R"({"days":null})", R"({"days":null})"},
    {"set_history_retention_days", R"({"days":0})", R"({"days":null})"},
    {"set_history_retention_days", R"({"days":-5})", R"({"days":null})"},
    {"set_history_retention_days", R"({"days":-9223372036854775808})", R"({"days":null})"},
    {"set_history_retention_days", R"({"days":1})", R"({"days":1})"},
    {"set_history_retention_days", R"({"days":4294967295})", R"({"days":4294967295})"},
    // Optional objects.
    {"track_event", R"({"eventName":"Opened"})", R"({"event_name":"Opened","properties":null})"},
    {"track_event", R"({"eventName":"Opened","properties":{}})",
     R"({"event_name":"Opened","properties":{}})"},
    {"run_agent_intent",
     R"({"transcript":"t","context":{"frontmostAppName":"Finder","selectedText":null,"other":1}})",
     R"({"transcript":"t","context":{"frontmostAppName":"Finder","frontmostBundleId":null,
         "currentWorkingDirectory":null,"selectedText":null}})"},
    {"run_agent_intent", R"({"transcript":"t","context":{}})",
     R"({"transcript":"t","context":{"frontmostAppName":null,"frontmostBundleId":null,
         "currentWorkingDirectory":null,"selectedText":null}})"},
    {"preview_agent_plan", R"({"plan":{"summary":"","actions":[]}})",
     R"({"plan":{"summary":"","actions":[]}})"},
    // Dictionary entries.
    {"set_dictionary_user_entries", R"({"entries":[]})", R"({"entries":[]})"},
    {"change_dictionary_draft", R"({"changes":[],"base":[{"id":"s0","from":"x","to":"y"}]})",
     R"({"changes":[],"base":[["s0","x","y"]],"source":""})"},
    {"clear_dictionary_draft", R"({"revision":7,"reason":"unchanged"})", R"({"revision":7,"reason":"unchanged","source":""})"},
    {"set_dictionary_user_entries",
     R"({"entries":[{"from":"Ärger","to":"a"},{"from":"ärger","to":"b"},{"from":"x","to":"b"}]})",
     R"({"entries":[["Ärger","a"],["ärger","b"],["x","b"]]})"},
};

TEST(RequestParse, AcceptsEveryMethodWithItsParameters) {
  std::set<std::string> covered;
  for (const Accepted& row : kAccepted) {
    SCOPED_TRACE(row.method + " " + row.params);
    const auto parsed = CoreRequest::parse(row.method, Json::parse(row.params));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(fields_of(*parsed), Json::parse(row.fields));
    covered.insert(row.method);
    const std::string canonical = row.method == "set_keep_transcript_in_clipboard"
                                      ? "set_remote_desktop_keep_transcript_in_clipboard"
                                      : row.method;
    EXPECT_EQ(parsed->method_name(), canonical);
  }

  // The table holds every name once, in the variants' order; the first rows above follow it.
  const auto names = CoreRequest::method_names();
  ASSERT_EQ(names.size(), std::variant_size_v<CoreRequest::Variant>);
  ASSERT_EQ(names.size(), 123u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], kAccepted[i].method) << i;
    const auto parsed = CoreRequest::parse(kAccepted[i].method, Json::parse(kAccepted[i].params));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value.index(), i) << names[i];
  }
  EXPECT_EQ(covered.size(), names.size() + 1);  // every name and the alias

  const auto alias = CoreRequest::parse("set_keep_transcript_in_clipboard", {{"enabled", true}});
  ASSERT_TRUE(alias.has_value());
  EXPECT_TRUE(alias->is<CoreRequest::SetRemoteDesktopKeepTranscriptInClipboard>());
  EXPECT_TRUE(alias->get_if<CoreRequest::SetRemoteDesktopKeepTranscriptInClipboard>()->enabled);
}

struct Refused {
  std::string method;
  std::string params;  // JSON text
  std::string error;
};

const std::vector<Refused> kRefused = {
    // Method names match byte for byte, and are reported as sent.
    {"Ping", "{}", "Unknown method: Ping"},
    {" ping", "{}", "Unknown method:  ping"},
    {"ping ", "{}", "Unknown method: ping "},
    {"", "{}", "Unknown method: "},
    {"foo", R"({"enabled":true})", "Unknown method: foo"},
    {"set_keep_transcript", R"({"enabled":true})", "Unknown method: set_keep_transcript"},
    {"SET_HUD_SIZE", R"({"size":"large"})", "Unknown method: SET_HUD_SIZE"},
    // Required parameters: absent, of another type, or params not an object.
    {"install_whisper", R"({"modelId":5})", "Missing modelId"},
    {"install_parakeet", "{}", "Missing modelId"},
    {"install_qwen", R"(["modelId"])", "Missing modelId"},
    {"get_integration_status", R"({"toolId":"  "})", "Missing toolId"},
    {"verify_integration", R"({"toolId":null})", "Missing toolId"},
    {"repair_integration", "null", "Missing toolId"},
    {"restart_integration", R"({"toolId":1})", "Missing toolId"},
    {"apply_integration", R"({"toolId":"t"})", "Missing profileId"},
    {"run_integration_test", R"({"toolId":"t","profileId":"\t"})", "Missing profileId"},
    {"apply_openclaw_integration", R"({"engineMode":""})", "Missing engineMode"},
    {"run_openclaw_integration_test", "{}", "Missing engineMode"},
    {"run_agent_intent", R"({"transcript":"   "})", "Missing transcript"},
    {"preview_agent_plan", "{}", "Missing plan"},
    {"confirm_agent_plan", R"({"runId":" "})", "Missing runId"},
    {"cancel_agent_run", "{}", "Missing runId"},
    {"set_stt_provider", "{}", "Missing provider"},
    {"set_active_stt_model", R"({"modelId":false})", "Missing modelId"},
    {"set_whisper_model", "{}", "Missing modelId"},
    {"set_whisper_model_path", R"({"path":null})", "Missing path"},
    {"set_whisper_binary_path", "{}", "Missing path"},
    {"set_parakeet_model", "{}", "Missing modelId"},
    {"set_parakeet_model_path", "{}", "Missing path"},
    {"set_parakeet_binary_path", R"({"path":[]})", "Missing path"},
    {"set_whisper_language", R"({"languageCode":"   "})", "Missing languageCode"},
    {"set_parakeet_language", "{}", "Missing languageCode"},
    {"set_qwen_language", R"({"languageCode":7})", "Missing languageCode"},
    {"delete_whisper_model", "{}", "Missing modelId"},
    {"delete_parakeet_model", "{}", "Missing modelId"},
    {"delete_qwen_model", "{}", "Missing modelId"},
    {"set_hotkey_mode", "{}", "Missing mode"},
    {"set_hotkey_mode", R"({"mode":1})", "Missing mode"},
    {"start_hotkey_capture", "{}", "Missing action"},
    {"commit_hotkey_capture", R"({"action":null})", "Missing action"},
    {"set_default_hotkey_binding", "{}", "Missing action"},
    {"clear_hotkey_binding", "[]", "Missing action"},
    {"set_hud_size", "{}", "Missing size"},
    {"set_hud_size", R"({"size":5})", "Missing size"},
    {"set_dictionary_preset", "{}", "Missing preset"},
    {"set_dictionary_user_entries", "{}", "Missing entries"},
    {"start_hud_preview", "{}", "Missing mode"},
    {"delete_transcription_history_item", "{}", "Missing id"},
    {"copy_text", R"({"text":1})", "Missing text"},
    {"track_event", R"({"eventName":"   "})", "Missing eventName"},
    {"request_permission", "{}", "Missing kind"},
    {"open_permission_settings", R"({"kind":1})", "Missing kind"},
    // The boolean must be a JSON boolean.
    {"set_cleanup_enabled", R"({"enabled":"true"})", "Missing enabled"},
    {"set_cleanup_enabled", R"({"enabled":1})", "Missing enabled"},
    {"set_history_enabled", R"({"enabled":null})", "Missing enabled"},
    {"set_agent_enabled", "{}", "Missing enabled"},
    {"set_keep_transcript_in_clipboard", "{}", "Missing enabled"},
    {"set_remote_desktop_keep_transcript_in_clipboard", "null", "Missing enabled"},
    // Values outside their sets.
    {"set_stt_provider", R"({"provider":"google"})", "Invalid provider"},
    {"set_stt_provider", R"({"provider":""})", "Invalid provider"},
    {"set_hud_size", R"({"size":"huge"})", "Invalid hud size"},
    {"set_dictionary_preset", R"({"preset":"on"})", "Invalid dictionary preset"},
    {"set_hotkey_mode", R"({"mode":"Hold"})", "Invalid hotkey mode"},
    {"set_hotkey_mode", R"({"mode":" hold"})", "Invalid hotkey mode"},
    {"start_hotkey_capture", R"({"action":"Hold"})", "Invalid hotkey action"},
    {"clear_hotkey_binding", R"({"action":"toggle "})", "Invalid hotkey action"},
    {"start_hud_preview", R"({"mode":"idle"})", "Invalid hud preview mode"},
    {"request_permission", R"({"kind":"Microphone"})", "Invalid permission kind"},
    {"request_permission", R"({"kind":" microphone"})", "Invalid permission kind"},
    {"open_permission_settings", R"({"kind":"input_monitoring"})", "Invalid permission kind"},
    {"track_event", R"({"eventName":"e","properties":null})", "Invalid properties"},
    {"track_event", R"({"eventName":"e","properties":[]})", "Invalid properties"},
    {"track_event", R"({"eventName":"e","properties":"x"})", "Invalid properties"},
    // Retention days: fractions, exponents, other types and counts beyond 32 bits.
    {"set_history_retention_days", R"({"days":1.5})", "Invalid days"},
    {"set_history_retention_days", R"({"days":30.0})", "Invalid days"},
    {"set_history_retention_days", R"({"days":3e1})", "Invalid days"},
    {"set_history_retention_days", R"({"days":"30"})", "Invalid days"},
    {"set_history_retention_days", R"({"days":true})", "Invalid days"},
    {"set_history_retention_days", R"({"days":[30]})", "Invalid days"},
    {"set_history_retention_days", R"({"days":4294967296})", "Invalid days"},
    {"set_history_retention_days", R"({"days":9223372036854775807})", "Invalid days"},
    {"set_history_retention_days", R"({"days":9223372036854775808})", "Invalid days"},
    {"set_history_retention_days", R"({"days":18446744073709551616})", "Invalid days"},
    // Agent context and plan.
    {"run_agent_intent", R"({"transcript":"t","context":null})", "Invalid context"},
    {"run_agent_intent", R"({"transcript":"t","context":["Finder"]})", "Invalid context"},
    {"run_agent_intent", R"({"transcript":"t","context":{"frontmostAppName":5}})",
     "Invalid context"},
    {"preview_agent_plan", R"({"plan":null})", "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"summary":"s"}})", "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"actions":[]}})", "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"summary":5,"actions":[]}})", "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"summary":"s","actions":{}}})", "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"summary":"s","actions":[{"id":"a1","app":"Notes"}]}})",
     "Invalid plan"},
    {"preview_agent_plan", R"({"plan":{"summary":"s","actions":["open_app"]}})", "Invalid plan"},
    // Dictionary entries, element by element.
    {"set_dictionary_draft", "{}", "Missing entries"},
    {"set_dictionary_draft", R"({"entries":null,"base":[]})", "Invalid entries"},
    {"set_dictionary_draft", R"({"entries":[{"id":"a","from":"a"}],"base":[]})", "Invalid entries"},
    {"set_dictionary_draft", R"({"entries":[{"id":"a","from":"a","to":["b"]}],"base":[]})", "Invalid entries"},
    {"set_dictionary_draft", R"({"entries":[3],"base":[]})", "Invalid entries"},
    {"set_dictionary_draft", R"({"entries":[{"from":"a","to":"b"}],"base":[]})", "Invalid entry id"},
    {"set_dictionary_draft", R"({"entries":[]})", "Missing base"},
    {"change_dictionary_draft", R"({"changes":[{"id":"a"}]})", "Invalid entries"},
    {"change_dictionary_draft", R"({"changes":[],"source":5})", "Invalid source"},
    {"set_dictionary_user_entries", R"({"entries":null})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":{}})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":["a"]})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":[{"from":"a"}]})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":[{"to":"a"}]})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":[{"from":5,"to":"a"}]})", "Invalid entries"},
    {"set_dictionary_user_entries", R"({"entries":[{"from":"  ","to":"a"}]})",
     "Invalid dictionary entry"},
    {"set_dictionary_user_entries", R"({"entries":[{"from":"a","to":""}]})",
     "Invalid dictionary entry"},
    {"set_dictionary_user_entries",
     R"({"entries":[{"from":"Git  Hub","to":"GitHub"},{"from":" git hub ","to":"Github"}]})",
     "Duplicate dictionary entry"},
    {"set_dictionary_user_entries",
     "{\"entries\":[{\"from\":\"git\\thub\",\"to\":\"a\"},{\"from\":\"GIT \\u00a0 HUB\",\"to\":\"b\"}]}",
     "Duplicate dictionary entry"},
    // First error wins: parameters in their order, elements in theirs.
    {"get_integration_blueprint", "{}", "Missing toolId"},
    {"get_integration_blueprint", R"({"profileId":"p"})", "Missing toolId"},
    {"set_hotkey_enabled", R"({"action":"toggle"})", "Missing enabled"},
    {"set_hotkey_enabled", R"({"action":"Hold"})", "Invalid hotkey action"},
    {"set_hotkey_enabled", R"({"enabled":true})", "Missing action"},
    {"track_event", R"({"properties":null})", "Missing eventName"},
    {"run_agent_intent", R"({"context":null})", "Missing transcript"},
    {"set_dictionary_user_entries",
     R"({"entries":[{"from":"a","to":"b"},{"from":"","to":"b"},{"from":"A","to":"c"}]})",
     "Invalid dictionary entry"},
    {"set_dictionary_user_entries",
     R"({"entries":[{"from":"a","to":"b"},{"from":"A","to":"c"},{"from":"x"}]})",
     "Duplicate dictionary entry"},
    {"set_dictionary_user_entries", R"({"entries":[{"from":"","to":"b"},3]})",
     "Invalid dictionary entry"},
};

TEST(RequestParse, RefusesWithTheFirstErrorText) {
  for (const Refused& row : kRefused) {
    SCOPED_TRACE(row.method + " " + row.params);
    const auto parsed = CoreRequest::parse(row.method, Json::parse(row.params));
    ASSERT_FALSE(parsed.has_value()) << fields_of(*parsed).dump();
    EXPECT_EQ(parsed.error(), row.error);
  }
}

Json entries_of(size_t count, size_t from_width = 0) {
  Json entries = Json::array();
  for (size_t i = 0; i < count; ++i) {
    std::string from = "word" + std::to_string(i);
    if (from.size() < from_width) from.append(from_width - from.size(), 'x');
    entries.push_back({{"from", from}, {"to", "W" + std::to_string(i)}});
  }
  return Json{{"entries", entries}};
}

TEST(RequestParse, DictionaryLimits) {
  ASSERT_EQ(requests::parse::kMaxDictionaryEntries, 200u);
  ASSERT_EQ(requests::parse::kMaxDictionaryEntryBytes, 80u);

  const auto full = CoreRequest::parse("set_dictionary_user_entries", entries_of(200));
  ASSERT_TRUE(full.has_value()) << full.error();
  const auto* entries = full->get_if<CoreRequest::SetDictionaryUserEntries>();
  ASSERT_EQ(entries->entries.size(), 200u);
  EXPECT_EQ(entries->entries.front().from, "word0");
  EXPECT_EQ(entries->entries.back().to, "W199");

  // The count is checked before any element: 201 valid or invalid elements are too many.
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", entries_of(201)).error(),
            "Too many dictionary entries");
  Json invalid = Json::array();
  for (int i = 0; i < 201; ++i) invalid.push_back(i);
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", {{"entries", invalid}}).error(),
            "Too many dictionary entries");

  // 80 bytes of trimmed UTF-8 are accepted, 81 are not, whatever the character count.
  const auto entry = [](std::string from, std::string to) {
    return Json{{"entries", {{{"from", from}, {"to", to}}}}};
  };
  const std::string eighty(80, 'a');
  EXPECT_TRUE(CoreRequest::parse("set_dictionary_user_entries", entry(eighty, eighty)).has_value());
  EXPECT_TRUE(
      CoreRequest::parse("set_dictionary_user_entries", entry("  " + eighty + "\n", "x")).has_value());
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", entry("x", eighty + "b")).error(),
            "Dictionary entry too long");
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", entry(eighty + "b", "x")).error(),
            "Dictionary entry too long");
  std::string euros;  // 27 characters, 81 bytes
  for (int i = 0; i < 27; ++i) euros += "€";
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", entry(euros, "x")).error(),
            "Dictionary entry too long");
  EXPECT_EQ(CoreRequest::parse("set_dictionary_user_entries", entry("x", euros.substr(3))).has_value(),
            true);
}

TEST(RequestParse, DaysFromIntegersOfEitherSign) {
  // A JSON reader may hold a positive integer as signed or unsigned; both read the same.
  const auto days = [](const Json& value) {
    return CoreRequest::parse("set_history_retention_days", {{"days", value}});
  };
  EXPECT_EQ(days(int64_t{30})->get_if<CoreRequest::SetHistoryRetentionDays>()->days, 30u);
  EXPECT_EQ(days(uint64_t{30})->get_if<CoreRequest::SetHistoryRetentionDays>()->days, 30u);
  EXPECT_EQ(days(int64_t{-1})->get_if<CoreRequest::SetHistoryRetentionDays>()->days, std::nullopt);
  EXPECT_EQ(days(int64_t{1} << 32).error(), "Invalid days");
  EXPECT_EQ(days(uint64_t{1} << 63).error(), "Invalid days");
  EXPECT_EQ(days(1.5).error(), "Invalid days");
}

TEST(RequestDictionaryKey, NormalizesCaseAndWhiteSpace) {
  using text::normalize_key;
  EXPECT_EQ(normalize_key("  Git\tHUB  "), "git hub");
  EXPECT_EQ(normalize_key("kuber \n\u00a0 netes"), "kuber netes");
  EXPECT_EQ(normalize_key(" \t\u3000"), "");
  EXPECT_EQ(normalize_key(""), "");
  EXPECT_EQ(normalize_key("Ärger ÉTÉ"), "Ärger ÉtÉ");  // only ASCII letters change case
}

TEST(RequestLogEscape, EscapesEverythingThatCouldBreakALine) {
  EXPECT_EQ(escape_for_log("get_config"), "get_config");
  EXPECT_EQ(escape_for_log("ping\n[2024-01-01T00:00:00.000Z] core_request end: x ok"),
            "ping\\n[2024-01-01T00:00:00.000Z] core_request end: x ok");
  EXPECT_EQ(escape_for_log("a\rb\tc\\d"), "a\\rb\\tc\\\\d");
  EXPECT_EQ(escape_for_log(std::string("\0\x1b[31m\x7f", 7)), "\\u{0}\\u{1b}[31m\\u{7f}");
  EXPECT_EQ(escape_for_log("x\u0085y\u2028z\u2029"), "x\\u{85}y\\u{2028}z\\u{2029}");
  EXPECT_EQ(escape_for_log("\xff" "ok\xc3"), "\\x{ff}ok\\x{c3}");
  EXPECT_EQ(escape_for_log("Grüße 日本 🎙"), "Grüße 日本 🎙");
}

}  // namespace
}  // namespace orvix::core
