#include "core/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/controller/provider.h"
#include "core/diagnostics.h"
#include "support/test_support.h"

namespace orvix::core::settings {
namespace {

using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using orvix::testing::write_text;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(SettingsStore, NoFileGivesDefaultsAndTheFirstUpdateCreatesPrivateFolderAndFile) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const fs::path path = home.path() / "Library/Application Support/Orvix/settings.json";
  EXPECT_EQ(settings_file_path(), path);

  auto store = SettingsStore::load();
  EXPECT_EQ(store.path(), path);
  EXPECT_EQ(store.snapshot(), AppSettings{});
  EXPECT_FALSE(fs::exists(home.path() / "Library"));

  const AppSettings after = store.update([](AppSettings& s) { s.hud_size = HudSize::Large; });
  EXPECT_EQ(after.hud_size, HudSize::Large);
  EXPECT_EQ(store.snapshot(), after);
  EXPECT_EQ(read_text(path), settings_file_text(after));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(path.string() + ".bad"));
  EXPECT_EQ(SettingsStore::load().snapshot(), after);
}

TEST(SettingsStore, UnreadableFileGivesDefaultsAndIsKeptBesideBeforeTheFirstWrite) {
  const std::string contents[] = {
      "[1, 2]", "\"text\"", "42", "null", "{", "", "\xFF\xFE{}", R"({"hud_size": "Large", "launch_at_login": true})",
  };
  for (const auto& content : contents) {
    SCOPED_TRACE(content);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    const fs::path bad = dir / "settings.json.bad";
    write_text(path, content);
    write_text(bad, "an older kept file");

    auto store = SettingsStore::load_from(path);
    EXPECT_EQ(store.snapshot(), AppSettings{});
    EXPECT_EQ(read_text(path), content) << "load writes nothing";
    EXPECT_EQ(read_text(bad), "an older kept file");

    store.update([](AppSettings& s) { s.cleanup_enabled = false; });
    EXPECT_EQ(read_text(bad), content);
    EXPECT_EQ(read_text(path), settings_file_text(store.snapshot()));

    // Only the first write keeps it: the file is ours from then on.
    store.update([](AppSettings& s) { s.cleanup_enabled = true; });
    EXPECT_EQ(read_text(bad), content);
    EXPECT_EQ(read_text(path), settings_file_text(AppSettings{}));
  }
}

TEST(SettingsStore, AnUnreadableFileThatCannotBeKeptAsideIsNeverOverwritten) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const std::string content = R"({"hud_size": "Large", "launch_at_l)";
  write_text(path, content);
  // A folder stands where the kept copy would go, so neither the link nor the move can happen.
  fs::create_directories(dir / "settings.json.bad" / "inner");
  const diagnostics::DiagnosticsLogger logger{dir / "orvix.log", false};

  auto store = SettingsStore::load_from(path);
  store.attach_log(logger);
  FailedSaves failed;
  const auto after = store.update([](AppSettings& s) { s.cleanup_enabled = false; });
  EXPECT_TRUE(after.cleanup_enabled) << "the change failed: the record stays as the file makes it";
  EXPECT_TRUE(store.snapshot().cleanup_enabled);
  ASSERT_TRUE(failed.first().has_value());
  EXPECT_TRUE(failed.first()->starts_with("Failed to save settings: the unreadable file could not be kept aside: "))
      << *failed.first();
  EXPECT_EQ(read_text(path), content) << "the unreadable file is still the only copy";
  EXPECT_TRUE(fs::is_directory(dir / "settings.json.bad" / "inner"));
  const std::string log = read_text(dir / "orvix.log");
  EXPECT_NE(log.find("settings: save failed: the unreadable file could not be kept aside: cannot move "), std::string::npos)
      << log;
  EXPECT_NE(log.find("(os error 21)"), std::string::npos) << log;

  // Once the way is clear the next change keeps the file aside and saves.
  fs::remove_all(dir / "settings.json.bad");
  store.update([](AppSettings& s) { s.agent_enabled = true; });
  EXPECT_EQ(read_text(dir / "settings.json.bad"), content);
  const AppSettings saved = SettingsStore::load_from(path).snapshot();
  EXPECT_TRUE(saved.cleanup_enabled);
  EXPECT_TRUE(saved.agent_enabled);
}

TEST(SettingsStore, LoadRemovesTheTemporariesOfSavesThatWereCutShort) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_text(path, R"({"hud_size": "small"})");
  const std::vector<std::string> stale = {".settings.json.tmp-0123abcd", ".settings.json.tmp-ffffffff"};
  for (const auto& name : stale) write_text(dir / name, "{\"half\": ");
  // Not ours: other names, another file's temporaries, a folder and a link of that name.
  const std::vector<std::string> kept = {".settings.json.tmp-0123abc", ".settings.json.tmp-0123ABCD",
                                         ".settings.json.tmp-0123abcde", ".history.json.tmp-0123abcd",
                                         "settings.json.tmp-0123abcd"};
  for (const auto& name : kept) write_text(dir / name, "x");
  fs::create_directories(dir / ".settings.json.tmp-00000000");
  write_text(dir / "target", "linked");
  fs::create_symlink(dir / "target", dir / ".settings.json.tmp-11111111");

  auto store = SettingsStore::load_from(path);
  EXPECT_EQ(store.snapshot().hud_size, HudSize::Small);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ".settings.json.tmp-00000000"));
  EXPECT_TRUE(fs::is_symlink(dir / ".settings.json.tmp-11111111"));
  EXPECT_EQ(read_text(dir / "target"), "linked");
  EXPECT_EQ(read_text(path), R"({"hud_size": "small"})");
}

TEST(SettingsStore, ReadableFileIsNotKeptBeside) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_text(path, R"({"hud_size": "small"})");
  auto store = SettingsStore::load_from(path);
  EXPECT_EQ(store.snapshot().hud_size, HudSize::Small);
  store.update([](AppSettings&) {});
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

TEST(SettingsStore, DirectoryAtThePathGivesDefaultsAndAChangeThatCannotBeWrittenFails) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  fs::create_directories(path / "inner");
  auto store = SettingsStore::load_from(path);
  EXPECT_EQ(store.snapshot(), AppSettings{});
  FailedSaves failed;
  const auto after = store.update([](AppSettings& s) { s.agent_enabled = true; });
  EXPECT_FALSE(after.agent_enabled);
  EXPECT_FALSE(store.snapshot().agent_enabled);
  EXPECT_TRUE(failed.first().has_value());
  EXPECT_TRUE(fs::is_directory(path / "inner"));
}

TEST(SettingsStore, AFailedWriteIsReportedAndTheRecordStaysAsOnDisk) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  const fs::path support = diagnostics::support_dir();
  write_text(support / "settings.json", R"({"hud_size": "small"})");
  auto store = SettingsStore::load();
  const diagnostics::DiagnosticsLogger logger{home.path() / "orvix.log", false};
  store.attach_log(logger);
  ASSERT_EQ(store.snapshot().hud_size, HudSize::Small);

  // The folder cannot be written while a plain file stands in its place (this holds for root too).
  const fs::path aside = home.path() / "aside";
  fs::rename(support, aside);
  write_text(support, "not a folder");
  std::optional<std::string> reported;
  {
    FailedSaves failed;
    const auto after = store.update([](AppSettings& s) { s.hud_size = HudSize::Large; });
    EXPECT_EQ(after.hud_size, HudSize::Small);
    reported = failed.first();
  }
  EXPECT_EQ(store.snapshot().hud_size, HudSize::Small) << "what the file holds, not the lost change";
  ASSERT_TRUE(reported.has_value());
  EXPECT_TRUE(reported->starts_with("Failed to save settings: ")) << *reported;
  EXPECT_NE(read_text(home.path() / "orvix.log").find("settings: save failed: "), std::string::npos);
  EXPECT_EQ(read_text(support), "not a folder");

  // Failures outside a FailedSaves are logged only; one that saves reports nothing.
  (void)store.update([](AppSettings& s) { s.hud_size = HudSize::Large; });
  fs::remove(support);
  fs::rename(aside, support);
  {
    FailedSaves failed;
    EXPECT_EQ(store.update([](AppSettings& s) { s.agent_enabled = true; }).hud_size, HudSize::Small);
    EXPECT_FALSE(failed.first().has_value());
  }
  const AppSettings saved = SettingsStore::load().snapshot();
  EXPECT_EQ(saved.hud_size, HudSize::Small);
  EXPECT_TRUE(saved.agent_enabled);
}

TEST(SettingsStore, PoisonedStoreSnapshotsDefaultsButUpdatesStillWrite) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  auto store = SettingsStore::load_from(path);
  store.update([](AppSettings& s) { s.dictionary_preset = "off"; });
  EXPECT_THROW(store.update([](AppSettings& s) {
    s.hotkey_mode = "toggle";
    throw std::runtime_error("failed while holding the settings");
  }),
               std::runtime_error);

  EXPECT_EQ(store.snapshot(), AppSettings{});
  const auto after = store.update([](AppSettings& s) { s.launch_at_login = true; });
  EXPECT_EQ(after.dictionary_preset, "off");
  EXPECT_EQ(after.hotkey_mode, "toggle");  // the failed change stays, as it was left
  EXPECT_TRUE(after.launch_at_login);
  EXPECT_EQ(read_text(path), settings_file_text(after));
  EXPECT_EQ(store.snapshot(), AppSettings{});
  EXPECT_EQ(SettingsStore::load_from(path).snapshot(), after);
}

TEST(SettingsStore, LoadRepairsWhatItRead) {
  struct Case {
    std::string name;
    std::string text;
    SttProvider provider;
    std::string active_id;
    std::optional<std::string> whisper_binary_path;
  };
  const std::string fallback(kDefaultActiveSttModelId);
  const Case cases[] = {
      {"provider follows the active id", R"({"stt_provider": "whisper", "active_stt_model_id": "parakeet-tdt-0.6b-v2-int8"})",
       SttProvider::Parakeet, "parakeet-tdt-0.6b-v2-int8", std::nullopt},
      {"blank active id from a blank provider id",
       R"({"stt_provider": "parakeet", "active_stt_model_id": "   ", "parakeet_model_id": ""})",
       SttProvider::Parakeet, "parakeet-tdt-0.6b-v3-int8", std::nullopt},
      {"blank active id from the provider id",
       R"({"stt_provider": "whisper", "active_stt_model_id": "", "whisper_model_id": " small "})",
       SttProvider::Whisper, "small", std::nullopt},
      {"SenseVoice without a provider key", R"({"active_stt_model_id": "SenseVoice-small"})", SttProvider::Parakeet,
       "SenseVoice-small", std::nullopt},
      {"Qwen3-ASR prefix", R"({"stt_provider": "whisper", "active_stt_model_id": "Qwen3-ASR-0.6B"})",
       SttProvider::Qwen, "Qwen3-ASR-0.6B", std::nullopt},
      {"tiny", R"({"active_stt_model_id": "tiny"})", SttProvider::Whisper, "tiny", std::nullopt},
      {"non-blank active id keeps its blanks", R"({"active_stt_model_id": " tiny "})", SttProvider::Whisper, " tiny ",
       std::nullopt},
      {"tool in the app's Whisper folder is dropped",
       R"({"whisper_binary_path": "/Users/u/Library/Application Support/Orvix/Whisper/whisper-cli"})",
       kDefaultSttProvider, fallback, std::nullopt},
      {"relative tool in an Orvix/Whisper folder is dropped", R"({"whisper_binary_path": "Orvix/Whisper/w"})",
       kDefaultSttProvider, fallback, std::nullopt},
      {"doubled separators do not count", R"({"whisper_binary_path": "/x/Orvix//Whisper/./w"})", kDefaultSttProvider,
       fallback, std::nullopt},
      {"tool in /opt/Whisper stays", R"({"whisper_binary_path": "/opt/Whisper/whisper-cli"})", kDefaultSttProvider, fallback,
       "/opt/Whisper/whisper-cli"},
      {"lower-case whisper folder stays", R"({"whisper_binary_path": "/a/Orvix/whisper/whisper-cli"})",
       kDefaultSttProvider, fallback, "/a/Orvix/whisper/whisper-cli"},
      {"two components stay", R"({"whisper_binary_path": "Whisper/whisper-cli"})", kDefaultSttProvider, fallback,
       "Whisper/whisper-cli"},
      {"a bare name stays", R"({"whisper_binary_path": "whisper-cli"})", kDefaultSttProvider, fallback, "whisper-cli"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_text(path, c.text);
    auto store = SettingsStore::load_from(path);
    const auto s = store.snapshot();
    EXPECT_EQ(s.stt_provider, c.provider);
    EXPECT_EQ(s.active_stt_model_id, c.active_id);
    EXPECT_EQ(s.whisper_binary_path, c.whisper_binary_path);
    EXPECT_EQ(read_text(path), c.text) << "repairs reach the file only with the next update";
    store.update([](AppSettings&) {});
    EXPECT_EQ(read_text(path), settings_file_text(s));
  }
}

// A file without an active model keeps the engine its "stt_provider" names, with that engine's
// model: whatever engine the default record has on this platform.
TEST(SettingsStore, AFileWithoutAnActiveModelFollowsItsProviderOnEveryPlatform) {
  struct Case {
    std::string text;
    SttProvider provider;
    std::string active_id;
  };
  const Case cases[] = {
      {R"({"stt_provider": "whisper"})", SttProvider::Whisper, std::string(kDefaultWhisperModelId)},
      {R"({"stt_provider": "whisper", "whisper_model_id": "small"})", SttProvider::Whisper, "small"},
      {R"({"stt_provider": "parakeet"})", SttProvider::Parakeet, std::string(kDefaultParakeetModelId)},
      {R"({"stt_provider": "parakeet", "parakeet_model_id": "sense-voice-x"})", SttProvider::Parakeet, "sense-voice-x"},
      {R"({"stt_provider": "qwen"})", SttProvider::Qwen, std::string(kDefaultQwenModelId)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = settings_from_file_text(c.text);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->stt_provider, c.provider);
    EXPECT_EQ(settings->active_stt_model_id, c.active_id);
  }
}

// Where the Qwen runtime cannot run, a settings file that names no Qwen model gets none from any
// default or fallback: the absent file, an unreadable one, an empty one. A Qwen model or engine
// the user chose stays chosen.
TEST(SettingsStore, OnThisSystemOnlyTheUsersOwnChoiceIsQwen) {
  static_assert(!kQwenRuntimeRunsHere);
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    SttProvider provider;
    std::string active_id;
  };
  const std::string qwen(kDefaultQwenModelId);
  const Case cases[] = {
      {"no file", std::nullopt, SttProvider::Whisper, "large-v3-turbo"},
      {"an empty object", "{}", SttProvider::Whisper, "large-v3-turbo"},
      {"an unreadable file", "{\"stt_provider\": ", SttProvider::Whisper, "large-v3-turbo"},
      {"a file that fails the reading", R"({"stt_provider": "QWEN"})", SttProvider::Whisper, "large-v3-turbo"},
      {"set up, nothing chosen", R"({"onboarding_completed": true})", SttProvider::Whisper, "large-v3-turbo"},
      {"a Qwen model id alone does not choose it", R"({"qwen_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})",
       SttProvider::Whisper, "large-v3-turbo"},
      {"Qwen chosen as the engine", R"({"stt_provider": "qwen"})", SttProvider::Qwen, qwen},
      {"Qwen chosen as the active model", R"({"active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})",
       SttProvider::Qwen, qwen},
      {"the active model decides over a Qwen engine", R"({"stt_provider": "qwen", "active_stt_model_id": "tiny"})",
       SttProvider::Whisper, "tiny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    if (c.text) write_text(path, *c.text);
    const AppSettings stored = SettingsStore::load_from(path).snapshot();
    const AppSettings effective = apply_env_overrides(stored);
    EXPECT_EQ(stored.stt_provider, c.provider);
    EXPECT_EQ(stored.active_stt_model_id, c.active_id);
    EXPECT_EQ(effective.stt_provider, c.provider);
    EXPECT_EQ(effective.active_stt_model_id, c.active_id);
    EXPECT_EQ(controller::provider_for_model_id(effective.active_stt_model_id), c.provider);
  }
  EXPECT_EQ(SttProvider{}, SttProvider::Whisper);
}

TEST(SettingsStore, PrefixRuleAndModelIdHelpers) {
  struct Case {
    const char* id;
    SttProvider provider;
  };
  const Case cases[] = {
      {"parakeet-tdt-0.6b-v3-int8", SttProvider::Parakeet},
      {"PARAKEET-x", SttProvider::Parakeet},
      {"  sense-voice-a", SttProvider::Parakeet},
      {"SenseVoiceSmall", SttProvider::Parakeet},
      {"qwen", SttProvider::Qwen},
      {"Qwen3-ASR-1.7B-8bit", SttProvider::Qwen},
      {"mlx-community/Qwen3-ASR-1.7B-8bit", SttProvider::Qwen},
      {"mlx-community/whisper-large", SttProvider::Whisper},
      {"large-v3-turbo", SttProvider::Whisper},
      {"tiny", SttProvider::Whisper},
      {"", SttProvider::Whisper},
      {"x-parakeet", SttProvider::Whisper},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_for_model_id_prefix(c.id), c.provider) << c.id;

  EXPECT_EQ(selected_model_id_or_default(" small ", "d"), "small");
  EXPECT_EQ(selected_model_id_or_default(" \t ", "d"), "d");
  EXPECT_EQ(selected_model_id_or_default("", "d"), "d");
  EXPECT_EQ(default_model_id(SttProvider::Whisper), "large-v3-turbo");
  EXPECT_EQ(default_model_id(SttProvider::Parakeet), "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(default_model_id(SttProvider::Qwen), "mlx-community/Qwen3-ASR-1.7B-8bit");
}

TEST(SettingsEnv, OverridesApplyToACopyOnly) {
  AppSettings stored;
  stored.whisper_model_id = " small.en ";
  stored.parakeet_model_id = "parakeet-tdt-0.6b-v2-int8";
  stored.qwen_model_id = "  ";
  stored.whisper_binary_path = "/stored/whisper-cli";

  using Check = std::function<void(const AppSettings&)>;
  struct Case {
    std::string name;
    const char* variable;
    std::optional<std::string> value;
    Check check;
  };
  const Case cases[] = {
      {"provider with blanks", "ORVIX_STT_PROVIDER", " Whisper ",
       [](const AppSettings& s) {
         EXPECT_EQ(s.stt_provider, SttProvider::Whisper);
         EXPECT_EQ(s.active_stt_model_id, "small.en");
       }},
      {"provider parakeet", "ORVIX_STT_PROVIDER", "parakeet",
       [](const AppSettings& s) {
         EXPECT_EQ(s.stt_provider, SttProvider::Parakeet);
         EXPECT_EQ(s.active_stt_model_id, "parakeet-tdt-0.6b-v2-int8");
       }},
      {"provider whose model field is blank", "ORVIX_STT_PROVIDER", "qwen",
       [](const AppSettings& s) {
         EXPECT_EQ(s.stt_provider, SttProvider::Qwen);
         EXPECT_EQ(s.active_stt_model_id, "mlx-community/Qwen3-ASR-1.7B-8bit");
       }},
      {"unknown provider", "ORVIX_STT_PROVIDER", "whisper.cpp",
       [&](const AppSettings& s) { EXPECT_EQ(s, stored); }},
      {"empty provider", "ORVIX_STT_PROVIDER", "", [&](const AppSettings& s) { EXPECT_EQ(s, stored); }},
      {"provider not UTF-8", "ORVIX_STT_PROVIDER", "whisper\xFF", [&](const AppSettings& s) { EXPECT_EQ(s, stored); }},
      {"whisper model path", "ORVIX_WHISPER_MODEL_PATH", " /m/ggml.bin ",
       [](const AppSettings& s) { EXPECT_EQ(s.whisper_model_path, " /m/ggml.bin "); }},
      {"whisper model path blank", "ORVIX_WHISPER_MODEL_PATH", "   ",
       [](const AppSettings& s) { EXPECT_EQ(s.whisper_model_path, std::nullopt); }},
      {"whisper tool keeps blanks", "ORVIX_WHISPER_BIN", " /b/whisper-cli ",
       [](const AppSettings& s) { EXPECT_EQ(s.whisper_binary_path, " /b/whisper-cli "); }},
      {"whisper tool blank", "ORVIX_WHISPER_BIN", "   ",
       [](const AppSettings& s) { EXPECT_EQ(s.whisper_binary_path, "/stored/whisper-cli"); }},
      {"whisper tool in the app's folder is used",
       "ORVIX_WHISPER_BIN", "/h/Library/Application Support/Orvix/Whisper/whisper-cli",
       [](const AppSettings& s) {
         EXPECT_EQ(s.whisper_binary_path, "/h/Library/Application Support/Orvix/Whisper/whisper-cli");
       }},
      {"whisper tool not UTF-8", "ORVIX_WHISPER_BIN", "/b/\xC3(",
       [](const AppSettings& s) { EXPECT_EQ(s.whisper_binary_path, "/stored/whisper-cli"); }},
      {"parakeet model path", "ORVIX_PARAKEET_MODEL_PATH", "/p/model",
       [](const AppSettings& s) { EXPECT_EQ(s.parakeet_model_path, "/p/model"); }},
      {"parakeet model path empty", "ORVIX_PARAKEET_MODEL_PATH", "",
       [](const AppSettings& s) { EXPECT_EQ(s.parakeet_model_path, std::nullopt); }},
      {"parakeet tool", "ORVIX_PARAKEET_BIN", "/p/sherpa-onnx-offline",
       [](const AppSettings& s) { EXPECT_EQ(s.parakeet_binary_path, "/p/sherpa-onnx-offline"); }},
      {"parakeet tool not UTF-8", "ORVIX_PARAKEET_BIN", "\xFF",
       [](const AppSettings& s) { EXPECT_EQ(s.parakeet_binary_path, std::nullopt); }},
      {"nothing set", "ORVIX_PARAKEET_BIN", std::nullopt, [&](const AppSettings& s) { EXPECT_EQ(s, stored); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.variable, c.value);
    const AppSettings before = stored;
    c.check(apply_env_overrides(stored));
    EXPECT_EQ(stored, before);
  }

  // The final provider is that of the final active id, whichever provider the variable named.
  AppSettings odd;
  odd.whisper_model_id = "parakeet-tdt-0.6b-v3-int8";
  ScopedEnv env("ORVIX_STT_PROVIDER", "whisper");
  const auto effective = apply_env_overrides(odd);
  EXPECT_EQ(effective.active_stt_model_id, "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(effective.stt_provider, SttProvider::Parakeet);
}

TEST(SettingsEnv, OverridesAreReadAfreshAndNeverWrittenBack) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  auto store = SettingsStore::load_from(path);
  {
    ScopedEnv env("ORVIX_WHISPER_MODEL_PATH", "/env/model.bin");
    EXPECT_EQ(apply_env_overrides(store.snapshot()).whisper_model_path, "/env/model.bin");
    store.update([](AppSettings&) {});
  }
  EXPECT_EQ(apply_env_overrides(store.snapshot()).whisper_model_path, std::nullopt);
  EXPECT_EQ(read_text(path).find("/env/model.bin"), std::string::npos);
  EXPECT_EQ(non_empty_env("ORVIX_WHISPER_MODEL_PATH"), std::nullopt);
}

TEST(SettingsEnv, LiveDictationExperimentSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  };
  const Case cases[] = {
      {" yes ", true}, {"1", true},      {"on", true},     {"ON", true},     {"YES", true},  {"true", true},
      {"TRUE", true},  {"On", false},    {"True", false},  {"Yes", false},   {"y", false},   {"2", false},
      {"", false},     {"yes\xFF", false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVIX_LIVE_DICTATION_EXPERIMENT", c.value);
    EXPECT_EQ(live_dictation_experiment_enabled(), c.expected) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace orvix::core::settings
