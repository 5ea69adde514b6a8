#include "core/speech/qwen_runtime.h"

#include <gtest/gtest.h>

#include "core/diagnostics.h"
#include "core/speech/qwen_config.h"
#include "core/speech/qwen_install.h"
#include "core/speech/qwen_memory_snapshot.h"
#include "core/speech/qwen_fixtures.h"

namespace orvix::core::speech::qwen {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::QwenSandbox;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::read_text;
using ::orvix::testing::write_text;

constexpr const char* kModelDir = "hub/models--mlx-community--Qwen3-ASR-1.7B-8bit";

std::vector<fs::path> with_dev_checkout(std::vector<fs::path> paths) {
  if (auto dev = dev_checkout_venv_dir()) paths.push_back(*dev);
  return paths;
}

class QwenRuntimeTest : public ::testing::Test {
 protected:
  QwenSandbox box_;
  fs::path managed_venv_ = box_.support() / "Qwen/venv";
  fs::path managed_hf_ = box_.support() / "Qwen/huggingface";
  fs::path marker_ = box_.support() / "Qwen/.runtime-ready";
};

TEST_F(QwenRuntimeTest, EnvironmentCandidatesAreTheVariableAndTheManagedFolderOnly) {
  EXPECT_EQ(candidate_venv_dirs(), with_dev_checkout({managed_venv_}));
  EXPECT_EQ(default_venv_dir(), managed_venv_);
  ScopedEnv venv("ORVIX_QWEN3_VENV", (box_ / "mine").string());
  // The variable is also the managed folder: it appears once.
  EXPECT_EQ(candidate_venv_dirs(), with_dev_checkout({box_ / "mine"}));
  EXPECT_EQ(default_venv_dir(), box_ / "mine");
}

TEST_F(QwenRuntimeTest, InterpretersNearTheWorkingDirectoryAreNeverRun) {
  const fs::path ran = box_ / "ran.txt";
  const fs::path work = box_ / "work/sub";
  testing::write_spy_interpreter(work / ".venvs/qwen3-asr/bin/python", ran);
  testing::write_spy_interpreter(box_ / "work/.venvs/qwen3-asr/bin/python", ran);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work);
  const auto python = resolve_python_path();
  const bool ready = runtime_ready();
  fs::current_path(old_cwd);
  EXPECT_EQ(python, std::nullopt);
  EXPECT_FALSE(ready);
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(QwenRuntimeTest, EmptyPathVariablesNameNoInterpreter) {
  const fs::path ran = box_ / "ran.txt";
  testing::write_spy_interpreter(box_ / "bin/python", ran);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(box_.root());
  ScopedEnv python("ORVIX_QWEN3_PYTHON", "");
  ScopedEnv venv("ORVIX_QWEN3_VENV", "");
  const auto found = resolve_python_path();
  fs::current_path(old_cwd);
  EXPECT_EQ(found, std::nullopt);
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(QwenRuntimeTest, PythonVariableIsTriedFirstAndSkippedWhenUnusable) {
  const fs::path venv = box_ / "venv";
  testing::write_good_interpreter(venv / "bin/python");
  testing::write_good_interpreter(box_ / "good/python");
  testing::write_failing_interpreter(box_ / "bad/python");
  fs::create_directories(box_ / "folder");
  ScopedEnv venv_env("ORVIX_QWEN3_VENV", venv.string());

  struct Case {
    std::optional<fs::path> variable;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, venv / "bin/python"},
      {box_ / "good/python", box_ / "good/python"},
      {box_ / "bad/python", venv / "bin/python"},
      {box_ / "folder", venv / "bin/python"},
      {box_ / "missing/python", venv / "bin/python"},
  };
  for (const auto& c : cases) {
    ScopedEnv python("ORVIX_QWEN3_PYTHON", c.variable ? std::optional(c.variable->string()) : std::nullopt);
    EXPECT_EQ(resolve_python_path(), std::optional(c.expected)) << (c.variable ? c.variable->string() : "<unset>");
  }
}

TEST_F(QwenRuntimeTest, VenvVariableReplacesTheDefaultManagedFolder) {
  testing::write_good_interpreter(managed_venv_ / "bin/python");
  testing::write_failing_interpreter(box_ / "mine/bin/python");
  {
    ScopedEnv venv("ORVIX_QWEN3_VENV", (box_ / "mine").string());
    EXPECT_EQ(resolve_python_path(), std::nullopt);
  }
  EXPECT_EQ(resolve_python_path(), std::optional(managed_venv_ / "bin/python"));
}

TEST_F(QwenRuntimeTest, ImportCheckNeedsThePackages) {
  const fs::path good = box_ / "good/python";
  testing::write_good_interpreter(good);
  EXPECT_TRUE(qwen_install::legacy_runtime_compatible(good));
  testing::write_failing_interpreter(box_ / "bad/python");
  EXPECT_FALSE(qwen_install::legacy_runtime_compatible(box_ / "bad/python"));
  EXPECT_FALSE(qwen_install::legacy_runtime_compatible(box_ / "missing/python"));
  testing::write_bare_interpreter(box_ / "bare/python");
  EXPECT_FALSE(qwen_install::legacy_runtime_compatible(box_ / "bare/python"));
}

TEST_F(QwenRuntimeTest, ImportCheckRunsWithTheCheckEnvironment) {
  const fs::path dump = box_ / "env.txt";
  const fs::path python = box_ / "spy/python";
  testing::write_program(python, "env > '" + dump.string() + "'\nprintf '%s\\n' \"$@\" >> '" + dump.string() +
                                     "'\nexit 0\n");
  EXPECT_TRUE(qwen_install::legacy_runtime_compatible(python));
  const std::string seen = read_text(dump);
  for (const char* expected :
       {"ORVIX_QWEN_COMPAT_CHECK=1\n", "PIP_DISABLE_PIP_VERSION_CHECK=1\n", "PIP_CONFIG_FILE=/dev/null\n",
        "PIP_NO_CACHE_DIR=1\n", "PYTHONDONTWRITEBYTECODE=1\n", "PYTHONNOUSERSITE=1\n", "\n-I\n-S\n-c\n", "\nimport mlx\n",
        "from mlx_audio.stt import load\n"}) {
    EXPECT_NE(seen.find(expected), std::string::npos) << expected;
  }
}

TEST_F(QwenRuntimeTest, CacheHomeCandidatesInOrderWithoutRepeats) {
  const fs::path user_cache = box_ / "home/.cache/huggingface";
  EXPECT_EQ(candidate_hf_home_dirs(), (std::vector<fs::path>{managed_hf_, user_cache}));
  {
    ScopedEnv hf("HF_HOME", managed_hf_.string());
    EXPECT_EQ(candidate_hf_home_dirs(), (std::vector<fs::path>{managed_hf_, user_cache}));
  }
  ScopedEnv ours("ORVIX_QWEN3_HF_HOME", (box_ / "a").string());
  ScopedEnv hf("HF_HOME", (box_ / "b").string());
  // The variable is also the managed home.
  EXPECT_EQ(candidate_hf_home_dirs(), (std::vector<fs::path>{box_ / "a", box_ / "b", user_cache}));
}

TEST_F(QwenRuntimeTest, CacheHomeIsTheFirstThatHoldsTheModel) {
  ScopedEnv hf("HF_HOME", (box_ / "b").string());
  EXPECT_EQ(resolve_hf_home_dir(), managed_hf_);
  EXPECT_EQ(resolve_model_cache_dir(), std::nullopt);

  fs::create_directories(box_ / "b" / kModelDir);
  EXPECT_EQ(resolve_hf_home_dir(), box_ / "b");
  EXPECT_EQ(resolve_model_cache_dir(), std::optional(box_ / "b" / kModelDir));

  // Any kind of entry counts, and the earlier home wins.
  write_text(managed_hf_ / kModelDir, "not a folder");
  EXPECT_EQ(resolve_hf_home_dir(), box_ / "b");
  fs::remove_all(box_ / "b");
  EXPECT_EQ(resolve_hf_home_dir(), managed_hf_);
  EXPECT_EQ(resolve_model_cache_dir(), std::optional(managed_hf_ / kModelDir));
}

TEST_F(QwenRuntimeTest, RuntimeReadyNeedsInterpreterCacheAndMarker) {
  struct Case {
    const char* name;
    bool managed_interpreter;
    bool outside_interpreter;
    bool interpreter_passes;
    bool managed_cache;
    bool user_cache;
    bool marker;
    bool ready;
    bool marker_after;
  };
  const Case cases[] = {
      {"nothing", false, false, true, false, false, false, false, false},
      {"interpreter only", true, false, true, false, false, false, false, false},
      {"cache and marker only", false, false, true, true, false, true, false, true},
      {"managed install is marked", true, false, true, true, false, false, true, true},
      {"managed install with marker", true, false, true, true, false, true, true, true},
      {"failing interpreter", true, false, false, true, false, true, false, true},
      {"interpreter outside, no marker", false, true, true, true, false, false, false, false},
      {"interpreter outside, marker", false, true, true, true, false, true, true, true},
      {"cache outside, no marker", true, false, true, false, true, false, false, false},
      {"cache outside, marker", true, false, true, false, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QwenSandbox box;
    const fs::path support = box.support();
    const auto interpreter = [&](const fs::path& path) {
      c.interpreter_passes ? testing::write_good_interpreter(path) : testing::write_failing_interpreter(path);
    };
    if (c.managed_interpreter) interpreter(support / "Qwen/venv/bin/python");
    std::optional<ScopedEnv> python;
    if (c.outside_interpreter) {
      interpreter(box / "elsewhere/python");
      python.emplace("ORVIX_QWEN3_PYTHON", (box / "elsewhere/python").string());
    }
    if (c.managed_cache) fs::create_directories(support / "Qwen/huggingface" / kModelDir);
    if (c.user_cache) fs::create_directories(box / "home/.cache/huggingface" / kModelDir);
    if (c.marker) write_text(support / "Qwen/.runtime-ready", "ready");
    EXPECT_EQ(runtime_ready(), c.ready);
    EXPECT_EQ(fs::is_regular_file(support / "Qwen/.runtime-ready"), c.marker_after);
    if (c.marker_after) {
      EXPECT_EQ(read_text(support / "Qwen/.runtime-ready"), "ready");
    }
  }
}

TEST_F(QwenRuntimeTest, MarkingNeedsTheManagedPlacesByWholeComponents) {
  const fs::path venv = box_ / "venv";
  const fs::path hf = box_ / "hf";
  ScopedEnv venv_env("ORVIX_QWEN3_VENV", venv.string());
  ScopedEnv hf_env("ORVIX_QWEN3_HF_HOME", hf.string());
  testing::write_good_interpreter(box_ / "venv-other/bin/python");
  testing::write_good_interpreter(managed_venv_ / "bin/python");
  testing::write_good_interpreter(venv / "bin/python");
  fs::create_directories(hf / kModelDir);
  EXPECT_FALSE(qwen_install::ensure_managed_ready_marker_for_existing_install(box_ / "venv-other/bin/python",
                                                                              hf / kModelDir));
  // With the variable set, the default managed folder no longer qualifies.
  EXPECT_FALSE(qwen_install::ensure_managed_ready_marker_for_existing_install(managed_venv_ / "bin/python",
                                                                              hf / kModelDir));
  EXPECT_FALSE(qwen_install::ensure_managed_ready_marker_for_existing_install(venv / "bin/python",
                                                                              box_ / "hf2" / kModelDir));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(qwen_install::ensure_managed_ready_marker_for_existing_install(venv / "bin/python", hf / kModelDir));
  EXPECT_EQ(read_text(marker_), "ready");
}

TEST(QwenPaths, DedupeKeepsTheFirstOfEachText) {
  EXPECT_EQ(dedupe_paths({"/a", "/b", "/a", "/c", "/b"}), (std::vector<fs::path>{"/a", "/b", "/c"}));
  EXPECT_EQ(dedupe_paths({"/a/", "/a"}), (std::vector<fs::path>{"/a/", "/a"}));
  EXPECT_EQ(dedupe_paths({std::string("/x\xff"), std::string("/x\xfe")}), (std::vector<fs::path>{std::string("/x\xff")}));
  EXPECT_EQ(model_cache_dir_in("/h"), fs::path("/h/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit"));
  EXPECT_EQ(interpreter_in("/v"), fs::path("/v/bin/python"));
}

TEST(QwenLanguage, NamesForTheWorkerAndLabelsForPeople) {
  const std::pair<const char*, const char*> names[] = {
      {"ko", "Korean"},   {" ko-KR ", "Korean"}, {"en", "English"}, {"EN-us", "English"}, {"en-gb", "English"},
      {"zh", "Chinese"},  {"zh-cn", "Chinese"},  {"zh-TW", "Chinese"}, {"de", "German"},   {"de-de", "German"},
      {"ja", "Japanese"}, {"JP", "Japanese"},    {"ja-jp", "Japanese"}, {"fr", "French"},  {"fr-fr", "French"},
      {"es", "Spanish"},  {"es-es", "Spanish"},  {"pt", ""},          {"auto", ""},       {"", ""},
      {"en-au", ""},      {"k o", ""},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(qwen_language_label(code), name) << code;

  const std::pair<const char*, const char*> labels[] = {
      {" Auto ", "auto"}, {"", "auto"}, {"  ", "auto"}, {" ko-KR ", "ko-KR"}, {"pt", "pt"},
  };
  for (const auto& [code, label] : labels) {
    EXPECT_EQ(language_label(QwenConfig{"m", code, false}), label) << code;
  }
}

TEST(QwenMemorySnapshot, FieldsFollowTheirLabels) {
  EXPECT_EQ(extract_snapshot_field("Swapins: 12.\n", "Swapins:"), std::optional<std::string>("12"));
  EXPECT_EQ(extract_snapshot_field("Swapins:\n", "Swapins:"), std::optional<std::string>(""));
  EXPECT_EQ(extract_snapshot_field("a\r\n  Swapouts:  7...\r\nSwapouts: 9\n", "Swapouts:"),
            std::optional<std::string>("7"));
  EXPECT_EQ(extract_snapshot_field("x Swapins: 1\n", "Swapins:"), std::nullopt);
  EXPECT_EQ(extract_snapshot_field("", "Swapins:"), std::nullopt);
}

TEST(QwenMemorySnapshot, LinuxFiguresUnderTheUsualLabels) {
  const std::string meminfo =
      "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n"
      "SwapTotal:       2097152 kB\nSwapFree:        1048576 kB\nZswap:                 0 kB\n";
  const std::string vmstat = "pgpgin 5\npswpin 12\npswpout 34\n";
  EXPECT_EQ(memory_snapshot_text(meminfo, vmstat),
            "free_pct=25% compressor_pages=0 swapins=12 swapouts=34 "
            "swapusage=\"total = 2048.00M used = 1024.00M free = 1024.00M\"");
  EXPECT_EQ(memory_snapshot_text(std::nullopt, vmstat), "swapins=12 swapouts=34");
  EXPECT_EQ(memory_snapshot_text(std::nullopt, std::nullopt), "snapshot=unavailable");
  EXPECT_EQ(memory_snapshot_text("nothing useful\n", "nor here\n"), "snapshot=unavailable");
}

TEST(QwenMemorySnapshot, SwitchAcceptsItsWordsOnly) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {" TRUE ", true}, {"1", true}, {"On", true}, {"yes", true},
      {"2", false},          {"", false},      {"off", false}, {std::string("tru\xff"), false},
  };
  for (const auto& [value, enabled] : cases) {
    ScopedEnv env("ORVIX_QWEN_LOG_MEMORY", value);
    EXPECT_EQ(memory_log_enabled(), enabled) << value.value_or("<unset>");
  }
}

TEST(QwenMemorySnapshot, LogLineWhenSwitchedOn) {
  testing::TempDir dir;
  diagnostics::DiagnosticsLogger log{dir / "orvix.log", false};
  write_text(dir / "proc/meminfo", "MemTotal: 100 kB\nMemAvailable: 50 kB\n");
  write_text(dir / "proc/vmstat", "pswpin 1\npswpout 2\n");
  {
    ScopedEnv off("ORVIX_QWEN_LOG_MEMORY", "0");
    log_memory_pressure_snapshot(log, "dictation", dir / "proc");
    EXPECT_FALSE(fs::exists(dir / "orvix.log"));
  }
  ScopedEnv on("ORVIX_QWEN_LOG_MEMORY", "1");
  log_memory_pressure_snapshot(log, "dictation", dir / "proc");
  log_memory_pressure_snapshot(log, "file", dir / "nowhere");
  const std::string text = read_text(dir / "orvix.log");
  EXPECT_NE(text.find("] qwen: memory snapshot context=dictation duration_ms="), std::string::npos) << text;
  EXPECT_NE(text.find(" free_pct=50% swapins=1 swapouts=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] qwen: memory snapshot context=file duration_ms="), std::string::npos) << text;
  EXPECT_NE(text.find(" snapshot=unavailable\n"), std::string::npos) << text;
  // The real files parse too.
  log_memory_pressure_snapshot(log, "real");
  EXPECT_NE(read_text(dir / "orvix.log").find("context=real duration_ms="), std::string::npos);
}

}  // namespace
}  // namespace orvix::core::speech::qwen
