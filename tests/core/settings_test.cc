#include "core/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/settings_store.h"

namespace orvix::core::settings {
namespace {

using base::Json;

// Written out by hand from the file format, not produced by the writer. On a system where the
// Qwen runtime cannot run, the default engine is Whisper's.
static_assert(!kQwenRuntimeRunsHere, "the default file below is this system's");
constexpr std::string_view kDefaultFile = R"({
  "stt_provider": "whisper",
  "active_stt_model_id": "large-v3-turbo",
  "whisper_model_id": "large-v3-turbo",
  "whisper_model_path": null,
  "whisper_binary_path": null,
  "whisper_language_code": "auto",
  "parakeet_model_id": "parakeet-tdt-0.6b-v3-int8",
  "parakeet_model_path": null,
  "parakeet_binary_path": null,
  "parakeet_language_code": "auto",
  "qwen_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit",
  "qwen_language_code": "auto",
  "qwen_always_armed_capture": true,
  "preferred_audio_input_id": null,
  "preferred_audio_input_name": null,
  "save_whisper_recordings": false,
  "history_enabled": true,
  "history_retention_days": null,
  "hotkeys": {
    "hold_enabled": true,
    "hold_binding": {
      "key": "Function",
      "modifiers": {
        "ctrl": false,
        "shift": false,
        "alt": false,
        "meta": false,
        "fn_key": false
      }
    },
    "toggle_enabled": true,
    "toggle_binding": {
      "key": "Space",
      "modifiers": {
        "ctrl": false,
        "shift": false,
        "alt": false,
        "meta": false,
        "fn_key": true
      }
    }
  },
  "hotkey_mode": "hold",
  "cleanup_enabled": true,
  "cleanup_codex_enabled": false,
  "cleanup_fix_grammar": true,
  "cleanup_remove_fillers": true,
  "cleanup_smart_punctuation": true,
  "cleanup_professional_tone": false,
  "live_transcription_enabled": false,
  "live_transcription_preview_model_id": "tiny",
  "remote_desktop_compat_enabled": true,
  "remote_desktop_auto_paste_enabled": false,
  "keep_transcript_in_clipboard": true,
  "clipboard_fallback_when_no_input_focused": true,
  "hud_size": "medium",
  "launch_at_login": false,
  "onboarding_completed": false,
  "agent_enabled": false,
  "agent_provider": "codex",
  "agent_confirm_risky": true,
  "agent_extended_actions_enabled": true,
  "dictionary_enabled": true,
  "dictionary_preset": "developer",
  "dictionary_user_entries": []
})";

TEST(SettingsFile, DefaultRecordIsWrittenByteForByte) {
  const std::string text = settings_file_text(AppSettings{});
  EXPECT_EQ(text, kDefaultFile);
  EXPECT_EQ(text.back(), '}');
  const auto parsed = base::OrderedJson::parse(text);
  EXPECT_EQ(parsed.size(), 42u);
  for (const char* left_out :
       {"fn_space_toggle_enabled", "fn_hold_to_talk_enabled", "pending_update_version", "analytics_device_id"}) {
    EXPECT_FALSE(parsed.contains(left_out)) << left_out;
  }
}

// The key that follows `key` in the written file, or "" for the last one.
std::string key_after(const std::string& text, const std::string& key) {
  const auto parsed = base::OrderedJson::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (it.key() == key) return std::next(it) == parsed.end() ? "" : std::next(it).key();
  }
  return "<missing>";
}

TEST(SettingsFile, OptionalKeysStandInTheirPlacesAndValuesKeepTheirForms) {
  AppSettings s;
  s.pending_update_version = "1.2.3";
  s.analytics.analytics_device_id = "0b6f1d3e-1111-4a2b-8c3d-123456789abc";
  s.fn_space_toggle_enabled = false;
  s.fn_hold_to_talk_enabled = true;
  s.history_retention_days = 0;
  s.whisper_language_code = "q\"\n\xC3\xA9\\/\t\x01";
  s.dictionary_user_entries = {{"git hub", "GitHub"}, {"", "x"}};
  s.hotkeys.hold_binding.reset();
  const std::string text = settings_file_text(s);

  EXPECT_EQ(key_after(text, "onboarding_completed"), "pending_update_version");
  EXPECT_EQ(key_after(text, "pending_update_version"), "agent_enabled");
  EXPECT_EQ(key_after(text, "analytics_device_id"), "");
  EXPECT_EQ(key_after(text, "hotkeys"), "fn_space_toggle_enabled");
  EXPECT_EQ(key_after(text, "fn_space_toggle_enabled"), "fn_hold_to_talk_enabled");
  EXPECT_EQ(key_after(text, "fn_hold_to_talk_enabled"), "hotkey_mode");
  EXPECT_NE(text.find("\n  \"history_retention_days\": 0,\n"), std::string::npos);
  EXPECT_NE(text.find("\n    \"hold_binding\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"whisper_language_code\": \"q\\\"\\n\xC3\xA9\\\\/\\t\\u0001\""), std::string::npos);
  EXPECT_NE(text.find("  \"dictionary_user_entries\": [\n"
                      "    {\n"
                      "      \"from\": \"git hub\",\n"
                      "      \"to\": \"GitHub\"\n"
                      "    },\n"
                      "    {\n"
                      "      \"from\": \"\",\n"
                      "      \"to\": \"x\"\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"analytics_device_id\": \"0b6f1d3e-1111-4a2b-8c3d-123456789abc\"\n}"));

  // Everything reads back unchanged, texts untrimmed.
  const auto back = read_settings(Json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);

  s.pending_update_version.reset();
  EXPECT_EQ(settings_file_text(s).find("pending_update_version"), std::string::npos);
}

TEST(SettingsFile, EveryFieldRoundTrips) {
  AppSettings s;
  s.stt_provider = SttProvider::Parakeet;
  s.active_stt_model_id = "parakeet-tdt-0.6b-v2-int8";
  s.whisper_model_id = "tiny";
  s.whisper_model_path = "/m/w.bin";
  s.whisper_binary_path = "/b/whisper-cli";
  s.whisper_language_code = "de";
  s.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8";
  s.parakeet_model_path = "/m/p";
  s.parakeet_binary_path = "/b/sherpa";
  s.parakeet_language_code = "fr";
  s.qwen_model_id = "q";
  s.qwen_language_code = "zh";
  s.qwen_always_armed_capture = false;
  s.preferred_audio_input_id = "73";
  s.preferred_audio_input_name = "USB Mic";
  s.save_whisper_recordings = true;
  s.history_enabled = false;
  s.history_retention_days = std::numeric_limits<uint32_t>::max();
  s.hotkeys = {false, HotkeyBinding{"F5", {true, true, true, true, true}}, false, std::nullopt};
  s.fn_space_toggle_enabled = true;
  s.fn_hold_to_talk_enabled = false;
  s.hotkey_mode = "toggle";
  s.cleanup_enabled = false;
  s.cleanup_codex_enabled = true;
  s.cleanup_fix_grammar = false;
  s.cleanup_remove_fillers = false;
  s.cleanup_smart_punctuation = false;
  s.cleanup_professional_tone = true;
  s.live_transcription_enabled = true;
  s.live_transcription_preview_model_id = "base.en";
  s.remote_desktop_compat_enabled = false;
  s.remote_desktop_auto_paste_enabled = true;
  s.keep_transcript_in_clipboard = false;
  s.clipboard_fallback_when_no_input_focused = false;
  s.hud_size = HudSize::Large;
  s.launch_at_login = true;
  s.onboarding_completed = true;
  s.pending_update_version = "2.0.0";
  s.agent_enabled = true;
  s.agent_provider = "other";
  s.agent_confirm_risky = false;
  s.agent_extended_actions_enabled = false;
  s.dictionary_enabled = false;
  s.dictionary_preset = "off";
  s.dictionary_user_entries = {{"a", "b"}};
  s.analytics.analytics_device_id = "id";
  const auto back = read_settings(Json::parse(settings_file_text(s)));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsEnums, FromStrTrimsAndIgnoresAsciiCase) {
  struct ProviderCase {
    const char* text;
    std::optional<SttProvider> expected;
  };
  const ProviderCase providers[] = {
      {" Qwen ", SttProvider::Qwen}, {"whisper\n", SttProvider::Whisper}, {"PARAKEET", SttProvider::Parakeet},
      {"qwen3", std::nullopt},       {"", std::nullopt},                  {"   ", std::nullopt},
      {"whisper.cpp", std::nullopt}, {"\u00A0whisper\u3000", SttProvider::Whisper},
  };
  for (const auto& c : providers) EXPECT_EQ(SttProvider::from_str(c.text), c.expected) << "[" << c.text << "]";

  struct SizeCase {
    const char* text;
    std::optional<HudSize> expected;
  };
  const SizeCase sizes[] = {
      {" Large ", HudSize::Large}, {"LARGE", HudSize::Large}, {"small", HudSize::Small},
      {"Medium", HudSize::Medium}, {"me dium", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : sizes) EXPECT_EQ(HudSize::from_str(c.text), c.expected) << "[" << c.text << "]";

  EXPECT_EQ(SttProvider(SttProvider::Parakeet).as_str(), "parakeet");
  EXPECT_EQ(SttProvider(SttProvider::Qwen).as_str(), "qwen");
  EXPECT_EQ(SttProvider(SttProvider::Whisper).as_str(), "whisper");
  EXPECT_EQ(HudSize(HudSize::Small).as_str(), "small");
  EXPECT_EQ(HudSize(HudSize::Large).debug_name(), "Large");
  EXPECT_EQ(HudSize(HudSize::Medium).debug_name(), "Medium");
}

TEST(SettingsJson, UiValuesHaveTheirKeysInAscendingOrder) {
  const HotkeyBinding binding{"F1", {.ctrl = true, .fn_key = true}};
  EXPECT_EQ(base::to_compact_json(Json(binding)),
            R"({"key":"F1","modifiers":{"alt":false,"ctrl":true,"fn_key":true,"meta":false,"shift":false}})");
  EXPECT_EQ(base::to_compact_json(Json(DictionaryEntry{"to be", "from me"})), R"({"from":"to be","to":"from me"})");
  EXPECT_EQ(Json(HudSize(HudSize::Large)), Json("large"));
  EXPECT_EQ(Json(SttProvider(SttProvider::Whisper)), Json("whisper"));
}

// The reading rules, through what load does with a file's text (JSON parse, reader, repairs).
TEST(SettingsReader, EdgeCases) {
  using Check = std::function<void(const AppSettings&)>;
  struct Case {
    std::string name;
    std::string text;
    Check check;  // empty: the reading must fail
  };
  const HotkeySettings default_hotkeys;
  const Case cases[] = {
      {"empty object", "{}", [](const AppSettings& s) { EXPECT_EQ(s, AppSettings{}); }},
      {"white space around", " \n\t{}\r\n ", [](const AppSettings& s) { EXPECT_EQ(s, AppSettings{}); }},
      {"alias alone", R"({"remote_desktop_keep_transcript_in_clipboard": false})",
       [](const AppSettings& s) {
         EXPECT_FALSE(s.keep_transcript_in_clipboard);
         const std::string written = settings_file_text(s);
         EXPECT_NE(written.find("\"keep_transcript_in_clipboard\": false"), std::string::npos);
         EXPECT_EQ(written.find("remote_desktop_keep_transcript_in_clipboard"), std::string::npos);
       }},
      {"alias and field together",
       R"({"keep_transcript_in_clipboard": true, "remote_desktop_keep_transcript_in_clipboard": true})", {}},
      {"alias of the wrong type", R"({"remote_desktop_keep_transcript_in_clipboard": "no"})", {}},
      {"retention 30", R"({"history_retention_days": 30})",
       [](const AppSettings& s) { EXPECT_EQ(s.history_retention_days, 30u); }},
      {"retention 0", R"({"history_retention_days": 0})",
       [](const AppSettings& s) { EXPECT_EQ(s.history_retention_days, 0u); }},
      {"retention null", R"({"history_retention_days": null})",
       [](const AppSettings& s) { EXPECT_EQ(s.history_retention_days, std::nullopt); }},
      {"retention u32 max", R"({"history_retention_days": 4294967295})",
       [](const AppSettings& s) { EXPECT_EQ(s.history_retention_days, 4294967295u); }},
      {"retention u32 max + 1", R"({"history_retention_days": 4294967296})", {}},
      {"retention -1", R"({"history_retention_days": -1})", {}},
      {"retention -0", R"({"history_retention_days": -0})", {}},
      {"retention 30.0", R"({"history_retention_days": 30.0})", {}},
      {"retention 3e1", R"({"history_retention_days": 3e1})", {}},
      {"retention as text", R"({"history_retention_days": "30"})", {}},
      {"absent bindings are the defaults", R"({"hotkeys": {"hold_enabled": false}})",
       [&](const AppSettings& s) {
         EXPECT_FALSE(s.hotkeys.hold_enabled);
         EXPECT_EQ(s.hotkeys.hold_binding, default_hotkeys.hold_binding);
         EXPECT_EQ(s.hotkeys.toggle_binding, default_hotkeys.toggle_binding);
       }},
      {"null binding clears it", R"({"hotkeys": {"hold_binding": null}})",
       [&](const AppSettings& s) {
         EXPECT_EQ(s.hotkeys.hold_binding, std::nullopt);
         EXPECT_TRUE(s.hotkeys.hold_enabled);
         EXPECT_TRUE(s.hotkeys.toggle_enabled);
         EXPECT_EQ(s.hotkeys.toggle_binding, (HotkeyBinding{"Space", {.fn_key = true}}));
       }},
      {"empty hotkeys", R"({"hotkeys": {}})",
       [&](const AppSettings& s) { EXPECT_EQ(s.hotkeys, default_hotkeys); }},
      {"hotkeys null", R"({"hotkeys": null})", {}},
      {"binding with only ctrl", R"({"hotkeys": {"toggle_binding": {"modifiers": {"ctrl": true}}}})",
       [](const AppSettings& s) { EXPECT_EQ(s.hotkeys.toggle_binding, (HotkeyBinding{"Space", {.ctrl = true}})); }},
      {"binding modifiers null", R"({"hotkeys": {"hold_binding": {"key": "F1", "modifiers": null}}})", {}},
      {"binding key null", R"({"hotkeys": {"hold_binding": {"key": null}}})", {}},
      {"modifier null", R"({"hotkeys": {"hold_binding": {"modifiers": {"alt": null}}}})", {}},
      {"modifier as text", R"({"hotkeys": {"hold_binding": {"modifiers": {"alt": "true"}}}})", {}},
      {"legacy hold switch without hotkeys", R"({"fn_hold_to_talk_enabled": false})",
       [](const AppSettings& s) {
         EXPECT_FALSE(s.hotkeys.hold_enabled);
         EXPECT_TRUE(s.hotkeys.toggle_enabled);
         EXPECT_EQ(s.fn_hold_to_talk_enabled, false);
       }},
      {"legacy toggle switch without hotkeys", R"({"fn_space_toggle_enabled": false})",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.hotkeys.hold_enabled);
         EXPECT_FALSE(s.hotkeys.toggle_enabled);
         EXPECT_EQ(s.fn_space_toggle_enabled, false);
       }},
      {"legacy switches ignored beside hotkeys",
       R"({"hotkeys": {}, "fn_hold_to_talk_enabled": false, "fn_space_toggle_enabled": false})",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.hotkeys.hold_enabled);
         EXPECT_TRUE(s.hotkeys.toggle_enabled);
         EXPECT_EQ(s.fn_hold_to_talk_enabled, false);
       }},
      {"legacy switch null", R"({"fn_hold_to_talk_enabled": null})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.fn_hold_to_talk_enabled, std::nullopt);
         EXPECT_TRUE(s.hotkeys.hold_enabled);
       }},
      {"enum with a capital", R"({"hud_size": "Large"})", {}},
      {"enum in upper case", R"({"stt_provider": "QWEN"})", {}},
      {"enum after a blank", R"({"stt_provider": " qwen"})", {}},
      {"enum unknown", R"({"hud_size": "huge"})", {}},
      {"enum as number", R"({"hud_size": 2})", {}},
      {"enum as one-key object", R"({"hud_size": {"large": null}})",
       [](const AppSettings& s) { EXPECT_EQ(s.hud_size, HudSize::Large); }},
      {"enum object with a value", R"({"hud_size": {"large": 1}})", {}},
      {"enum object with two keys", R"({"hud_size": {"large": null, "small": null}})", {}},
      {"hotkeys as array", R"({"hotkeys": [false, null]})",
       [&](const AppSettings& s) {
         EXPECT_FALSE(s.hotkeys.hold_enabled);
         EXPECT_EQ(s.hotkeys.hold_binding, std::nullopt);
         EXPECT_TRUE(s.hotkeys.toggle_enabled);
         EXPECT_EQ(s.hotkeys.toggle_binding, default_hotkeys.toggle_binding);
       }},
      {"binding and modifiers as arrays", R"({"hotkeys": [true, ["F5", [true, false, true]], true, ["F6"]]})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.hotkeys.hold_binding, (HotkeyBinding{"F5", {.ctrl = true, .alt = true}}));
         EXPECT_EQ(s.hotkeys.toggle_binding, (HotkeyBinding{"F6", {}}));
       }},
      {"hotkeys array too long", R"({"hotkeys": [true, null, true, null, true]})", {}},
      {"modifiers array too long",
       R"({"hotkeys": {"hold_binding": {"modifiers": [false, false, false, false, false, false]}}})", {}},
      {"entry as array", R"({"dictionary_user_entries": [["a", "b"]]})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.dictionary_user_entries, (std::vector<DictionaryEntry>{{"a", "b"}}));
       }},
      {"entry array without to", R"({"dictionary_user_entries": [["a"]]})", {}},
      {"entry array too long", R"({"dictionary_user_entries": [["a", "b", "c"]]})", {}},
      {"entry without to", R"({"dictionary_user_entries": [{"from": "a"}]})", {}},
      {"entry with empty from", R"({"dictionary_user_entries": [{"from": "", "to": "x"}, {"to": "y", "from": "z"}]})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.dictionary_user_entries, (std::vector<DictionaryEntry>{{"", "x"}, {"z", "y"}}));
       }},
      {"entry to as number", R"({"dictionary_user_entries": [{"from": "a", "to": 1}]})", {}},
      {"entries null", R"({"dictionary_user_entries": null})", {}},
      {"entries object", R"({"dictionary_user_entries": {}})", {}},
      {"unknown keys ignored",
       R"({"zz": "t", "n": 1, "a": [1, {"b": null}], "o": {"p": true}, "hotkeys": {"x": 1, "hold_binding": {"y": [], "key": "F2"}}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.hotkeys.hold_binding, (HotkeyBinding{"F2", {}}));
         EXPECT_EQ(settings_file_text(s).find("\"zz\""), std::string::npos);
       }},
      {"a repeated key keeps its last value", R"({"hotkey_mode": "hold", "hotkey_mode": "toggle"})",
       [](const AppSettings& s) { EXPECT_EQ(s.hotkey_mode, "toggle"); }},
      {"a repeated nested key keeps its last value", R"({"hotkeys": {"hold_enabled": false, "hold_enabled": true}})",
       [](const AppSettings& s) { EXPECT_TRUE(s.hotkeys.hold_enabled); }},
      {"texts are not trimmed", R"({"whisper_language_code": " en ", "agent_provider": ""})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.whisper_language_code, " en ");
         EXPECT_EQ(s.agent_provider, "");
       }},
      {"escapes read back", R"({"dictionary_preset": "a\"b\nc\u00e9\/"})",
       [](const AppSettings& s) { EXPECT_EQ(s.dictionary_preset, "a\"b\nc\xC3\xA9/"); }},
      {"boolean null", R"({"cleanup_enabled": null})", {}},
      {"boolean as number", R"({"cleanup_enabled": 1})", {}},
      {"text as number", R"({"hotkey_mode": 1})", {}},
      {"text null", R"({"hotkey_mode": null})", {}},
      {"optional text null", R"({"whisper_model_path": null, "analytics_device_id": null})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.whisper_model_path, std::nullopt);
         EXPECT_EQ(s.analytics.analytics_device_id, std::nullopt);
       }},
      {"optional text as bool", R"({"whisper_model_path": true})", {}},
      {"device id as number", R"({"analytics_device_id": 7})", {}},
      {"device id", R"({"analytics_device_id": "abc"})",
       [](const AppSettings& s) { EXPECT_EQ(s.analytics.analytics_device_id, "abc"); }},
      {"top-level array", "[1, 2]", {}},
      {"top-level string", R"("settings")", {}},
      {"top-level number", "42", {}},
      {"top-level null", "null", {}},
      {"top-level true", "true", {}},
      {"empty text", "", {}},
      {"broken JSON", R"({"hud_size": )", {}},
      {"trailing data", "{} {}", {}},
      {"bytes after a NUL", std::string("{}\0{\"hud_size\": ", 16), {}},
      {"byte-order mark", "\xEF\xBB\xBF{}", {}},
      {"not UTF-8", "{\"agent_provider\": \"\xFF\"}", {}},
      {"lone surrogate", R"({"agent_provider": "\ud800"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = settings_from_file_text(c.text);
    if (!c.check) {
      EXPECT_FALSE(result.has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    c.check(*result);
  }
}

TEST(SettingsReader, RepeatedProviderKeyReadsItsLastValue) {
  // The reader alone; after load the provider would follow the active model id.
  const auto s = read_settings(Json::parse(R"({"stt_provider": "qwen", "stt_provider": "whisper"})"));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->stt_provider, SttProvider::Whisper);
  EXPECT_FALSE(read_settings(Json::array()).has_value());
}

}  // namespace
}  // namespace orvix::core::settings
