// The managed Qwen runtime's checks on a real virtual environment (python3 -m venv) holding
// stand-in distributions: the pinned ones as metadata only, plus importable stand-ins of the
// modules the import check loads.
#include "core/speech/qwen_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/process.h"
#include "core/diagnostics.h"
#include "core/speech/qwen_fixtures.h"
#include "support/test_support.h"

namespace orvix::core::speech::qwen_install {
namespace {

namespace fs = std::filesystem;
using orvix::testing::read_text;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using orvix::testing::write_text;

struct Pin {
  std::string name;
  std::string version;
};

std::vector<Pin> pins() {
  std::vector<Pin> out;
  std::string text(kRequirementsText);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("#")) continue;
    const size_t at = line.find("==");
    out.push_back({line.substr(0, at), line.substr(at + 2)});
  }
  return out;
}

std::string dist_info_folder(const std::string& name, const std::string& version) {
  return std::regex_replace(name, std::regex("[-_.]+"), "_") + "-" + version + ".dist-info";
}

// A distribution's metadata, as an installed wheel leaves it.
void install_into(const fs::path& site, const std::string& name, const std::string& version) {
  write_text(site / dist_info_folder(name, version) / "METADATA",
             "Metadata-Version: 2.1\nName: " + name + "\nVersion: " + version + "\n");
}

// A virtual environment made by `python` holding the pinned set and the stand-in modules the
// import check loads; its site-packages folder.
fs::path make_stand_in_venv(const fs::path& python, const fs::path& venv) {
  const fs::path site = ::orvix::testing::make_standin_venv(python, venv);
  for (const auto& pin : pins()) install_into(site, pin.name, pin.version);
  return site;
}

class QwenManagedRuntimeTest : public ::testing::Test {
 protected:
  QwenManagedRuntimeTest() {
    const auto python = base::find_executable("python3");
    if (!python) return;
    venv_ = managed_venv_dir();
    site_ = make_stand_in_venv(*python, venv_);
    cache_ = managed_hf_home_dir() / "hub" / "models--mlx-community--Qwen3-ASR-1.7B-8bit";
    fs::create_directories(cache_);
  }

  void SetUp() override {
    if (venv_.empty()) GTEST_SKIP() << "python3 is not on the search path";
  }

  void install(const std::string& name, const std::string& version) { install_into(site_, name, version); }
  void uninstall(const std::string& name, const std::string& version) {
    fs::remove_all(site_ / dist_info_folder(name, version));
  }

  fs::path python() const { return venv_ / "bin" / "python"; }
  fs::path marker() const { return managed_ready_marker_path(); }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv venv_env_{kVenvVariable, std::nullopt};
  ScopedEnv hf_env_{kHfHomeVariable, std::nullopt};
  fs::path venv_;
  fs::path site_;
  fs::path cache_;
};

TEST(QwenManagedPaths, FollowTheVariablesOrTheDataDirectory) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv venv(kVenvVariable, std::nullopt);
  ScopedEnv hf(kHfHomeVariable, std::nullopt);
  const fs::path qwen = diagnostics::support_dir() / "Qwen";
  EXPECT_EQ(managed_venv_dir(), qwen / "venv");
  EXPECT_EQ(managed_hf_home_dir(), qwen / "huggingface");
  EXPECT_EQ(managed_ready_marker_path(), qwen / ".runtime-ready");
  ScopedEnv venv_set(kVenvVariable, " /opt/venv ");
  ScopedEnv hf_set(kHfHomeVariable, "/opt/hf");
  EXPECT_EQ(managed_venv_dir(), fs::path(" /opt/venv "));
  EXPECT_EQ(managed_hf_home_dir(), fs::path("/opt/hf"));
  EXPECT_EQ(managed_ready_marker_path(), qwen / ".runtime-ready");
}

TEST(QwenManagedPaths, ThePinnedListHasTwoCommentsAndSixtyOnePins) {
  const std::string text(kRequirementsText);
  EXPECT_TRUE(text.starts_with("# Managed Qwen runtime package set.\n"
                               "# Update intentionally after verifying the full runtime on Apple Silicon macOS.\n"
                               "Jinja2==3.1.6\n"));
  EXPECT_TRUE(text.ends_with("typing_extensions==4.15.0\nurllib3==2.6.3\nwheel==0.46.3\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 63);
  EXPECT_EQ(pins().size(), 61u);
}

TEST(QwenManagedPaths, InterpreterCommandCarriesThePipAndPythonVariables) {
  const base::ProcessSpec command = python_command("/venv/bin/python");
  EXPECT_EQ(command.argv, std::vector<std::string>{"/venv/bin/python"});
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}, {"PIP_CONFIG_FILE", "/dev/null"}, {"PIP_NO_CACHE_DIR", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},       {"PYTHONNOUSERSITE", "1"}};
  EXPECT_EQ(command.env, expected);
  EXPECT_FALSE(command.stdin_data.has_value());
  EXPECT_EQ(command.timeout, kCheckTimeLimit);
  EXPECT_EQ(python_command("python").argv, std::vector<std::string>{"./python"});
}

TEST_F(QwenManagedRuntimeTest, TheExactPinnedSetPassesAndIsMarkedReady) {
  EXPECT_TRUE(validate_runtime_packages(python())) << validate_runtime_packages(python()).error();
  EXPECT_TRUE(legacy_runtime_compatible(python()));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
  EXPECT_EQ(read_text(marker()), "ready");
}

TEST_F(QwenManagedRuntimeTest, VersionMismatchesFailTheCheckButTheImportCheckStandsIn) {
  uninstall("numpy", "2.4.3");
  install("numpy", "1.26.0");
  uninstall("pip", "26.0.1");
  auto checked = validate_runtime_packages(python());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "Managed Qwen runtime validation failed. numpy expected 2.4.3, found 1.26.0; pip expected 26.0.1, found missing");
  EXPECT_TRUE(legacy_runtime_compatible(python()));
  EXPECT_TRUE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
  EXPECT_EQ(read_text(marker()), "ready");
}

TEST_F(QwenManagedRuntimeTest, AFailingImportIsNotCompatible) {
  uninstall("numpy", "2.4.3");
  fs::remove_all(site_ / "mlx_audio");
  EXPECT_FALSE(legacy_runtime_compatible(python()));
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(QwenManagedRuntimeTest, ABlockedPackageFailsBothChecks) {
  install("litellm", "1.74.0");
  auto checked = validate_runtime_packages(python());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Managed Qwen runtime validation failed. blocked package present: litellm==1.74.0");
  EXPECT_FALSE(legacy_runtime_compatible(python()));
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
  EXPECT_FALSE(fs::exists(marker()));
}

// The hook would end the interpreter with status 0 before the check ran, had it been processed.
TEST_F(QwenManagedRuntimeTest, AStartupHookIsFoundWithoutBeingRun) {
  write_text(site_ / "distutils-precedence.pth", "import os; os._exit(0)\n");
  ASSERT_TRUE(validate_runtime_packages(python())) << "distutils-precedence.pth is allowed";
  write_text(site_ / "zz-extra.pth", "import os; os._exit(0)\n");
  write_text(site_ / "sitecustomize.py", "import os\nos._exit(0)\n");
  auto checked = validate_runtime_packages(python());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Managed Qwen runtime validation failed. unexpected startup hooks: " +
                                 (site_ / "zz-extra.pth").string() + ", " + (site_ / "sitecustomize.py").string());
  EXPECT_FALSE(legacy_runtime_compatible(python()));
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
}

// The system's own interpreter, whose site module names the folders of a prefix its own way.
TEST(QwenManagedRuntimeSystemPython, FindsTheEnvironmentsSitePackages) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  const fs::path site = make_stand_in_venv("/usr/bin/python3", dir.path() / "venv");
  const fs::path python = dir.path() / "venv" / "bin" / "python";
  EXPECT_TRUE(validate_runtime_packages(python)) << validate_runtime_packages(python).error();
  write_text(site / "extra.pth", "");
  EXPECT_EQ(validate_runtime_packages(python).error(),
            "Managed Qwen runtime validation failed. unexpected startup hooks: " + (site / "extra.pth").string());
}

TEST_F(QwenManagedRuntimeTest, AMarkerAnswersAtOnceForAnyInterpreter) {
  fs::create_directories(marker().parent_path());
  write_text(marker(), "x");
  EXPECT_TRUE(ensure_managed_ready_marker_for_existing_install("/nonexistent/python", "/nonexistent/cache"));
  EXPECT_EQ(read_text(marker()), "x");
}

TEST_F(QwenManagedRuntimeTest, OnlyInterpretersAndCachesInsideTheManagedFoldersAreMarked) {
  // A copy of the same good environment elsewhere is never marked.
  const fs::path elsewhere = home_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::orvix::testing::run_helper({base::find_executable("python3")->string(), "-m", "venv", "--without-pip",
                                (elsewhere / "venv").string()});
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(elsewhere / "venv" / "bin" / "python", cache_));
  // A name that climbs out of the environment by "..".
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(
      venv_ / ".." / ".." / ".." / ".." / ".." / "elsewhere" / "venv" / "bin" / "python", cache_));
  // A cache outside the managed home, or none at all.
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), home_.path()));
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_.parent_path() / "absent"));
  EXPECT_FALSE(fs::exists(marker()));

  // With ORVIX_QWEN3_VENV set, only that environment qualifies.
  {
    ScopedEnv other(kVenvVariable, (elsewhere / "venv").string());
    EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
  }
  EXPECT_FALSE(fs::exists(marker()));
  // The cache directory may be any kind of entry.
  fs::remove_all(cache_);
  write_text(cache_, "a file");
  EXPECT_TRUE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
}

TEST_F(QwenManagedRuntimeTest, AMarkerThatCannotBeWrittenIsFalse) {
  fs::create_directories(marker());  // a folder in the marker's place
  EXPECT_FALSE(ensure_managed_ready_marker_for_existing_install(python(), cache_));
}

TEST(QwenReadyMarker, WritesFiveBytesAndNamesAFullDisk) {
  TempDir dir;
  ASSERT_TRUE(write_ready_marker(dir.path() / "marker"));
  ASSERT_TRUE(write_ready_marker(dir.path() / "marker"));
  EXPECT_EQ(read_text(dir.path() / "marker"), "ready");
  EXPECT_EQ(write_ready_marker("/dev/full").error(), "Not enough disk space to finish Qwen setup.");
  EXPECT_EQ(write_ready_marker(dir.path() / "absent" / "marker").error(), "No such file or directory (os error 2)");
}

TEST(QwenValidation, TheDetailIsTheErrorStreamElseTheOutputStream) {
  TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    write_text(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  EXPECT_EQ(validate_runtime_packages(script("out", "echo '  only on stdout  '\nexit 1\n")).error(),
            "Managed Qwen runtime validation failed. only on stdout");
  EXPECT_EQ(validate_runtime_packages(script("both", "echo out\necho ' err ' >&2\nexit 1\n")).error(),
            "Managed Qwen runtime validation failed. err");
  EXPECT_EQ(validate_runtime_packages(script("silent", "exit 3\n")).error(), "Managed Qwen runtime validation failed.");
  EXPECT_TRUE(validate_runtime_packages(script("fine", "exit 0\n")));
  EXPECT_EQ(validate_runtime_packages(dir.path() / "absent").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(legacy_runtime_compatible(dir.path() / "absent"));
  EXPECT_FALSE(legacy_runtime_compatible(script("no", "exit 1\n")));
  // The checks start the interpreter isolated, the script given with -c.
  const fs::path args = dir.path() / "args";
  EXPECT_TRUE(legacy_runtime_compatible(script("args", "printf '%s\\n' \"$1\" \"$2\" \"$3\" \"$ORVIX_QWEN_COMPAT_CHECK\" >" +
                                                           args.string() + "\n")));
  EXPECT_EQ(read_text(args), "-I\n-S\n-c\n1\n");
}

// The import check stands in only for version mismatches; the interpreters here are scripts that
// fail the package check with the given text and pass the import check.
TEST(QwenValidation, TheImportCheckStandsInOnlyForVersionMismatches) {
  TempDir dir;
  const auto interpreter = [&](const std::string& name, const std::string& problems) {
    const fs::path path = dir.path() / name;
    write_text(path, "#!/bin/sh\n[ -n \"${ORVIX_QWEN_COMPAT_CHECK:-}\" ] && exit 0\nprintf '%s\\n' '" + problems +
                         "' >&2\nexit 1\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  const fs::path mismatches =
      interpreter("mismatches", "numpy expected 2.4.3, found 1.26.0; huggingface-hub expected 1.7.1, found missing");
  EXPECT_TRUE(check_runtime_packages(mismatches).only_version_mismatches);
  EXPECT_TRUE(runtime_packages_acceptable(mismatches));
  for (const char* problems : {"numpy expected 2.4.3, found 1.26.0; blocked package present: litellm==1.0",
                               "unexpected startup hooks: /venv/site-packages/x.pth",
                               "Traceback (most recent call last):", "Unsupported requirement line: numpy"}) {
    const fs::path other = interpreter("other", problems);
    EXPECT_FALSE(check_runtime_packages(other).only_version_mismatches) << problems;
    EXPECT_FALSE(runtime_packages_acceptable(other)) << problems;
  }
}

}  // namespace
}  // namespace orvix::core::speech::qwen_install
