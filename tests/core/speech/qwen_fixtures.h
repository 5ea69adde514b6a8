// A sandbox for the Qwen runtime and worker tests: a private home, no Qwen variables from the
// caller, and small interpreter programs in temp trees. The interpreter checks run Python isolated
// (-I -S), which ignores PYTHONPATH, so the stand-in packages live in a real virtual environment.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

namespace orvix::testing {

// Debian's interpreter, not whatever python3 comes first on PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline std::filesystem::path qwen_standin_packages() { return fixtures_dir() / "qwen_python"; }

// A virtual environment made by `python` (-m venv, without pip) with the stand-in packages copied
// into its site-packages folder, which is returned.
inline std::filesystem::path make_standin_venv(const std::filesystem::path& python, const std::filesystem::path& venv) {
  std::filesystem::create_directories(venv.parent_path());
  run_helper({python.string(), "-m", "venv", "--without-pip", venv.string()});
  std::filesystem::path site;
  for (const auto& entry : std::filesystem::directory_iterator(venv / "lib")) site = entry.path() / "site-packages";
  std::filesystem::copy(qwen_standin_packages(), site, std::filesystem::copy_options::recursive);
  std::filesystem::remove(site / "README.md");
  return site;
}

// The temporary folder the program started with, read before any test points TMPDIR at a folder
// of its own (which goes with that test).
inline const std::filesystem::path program_temp_dir = [] {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : dir;
}();

// A private folder under program_temp_dir that lasts as long as the program. Only the process
// that made it removes it: a forked child that exits (tests fork helpers that end with exit())
// runs the same destructors, and would take the folder from the later tests.
class ProgramTempDir {
 public:
  ProgramTempDir() : owner_(::getpid()) {
    std::string pattern = (program_temp_dir / "orvix-test-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ProgramTempDir() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProgramTempDir(const ProgramTempDir&) = delete;
  ProgramTempDir& operator=(const ProgramTempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  pid_t owner_;
  std::filesystem::path path_;
};

// One such environment for the whole test program, made by Debian's interpreter on first use.
// It lives outside every test's own folders, so whichever test comes first, the later ones find
// it.
inline const std::filesystem::path& standin_venv_python() {
  static ProgramTempDir dir;
  static const std::filesystem::path python = [] {
    make_standin_venv(kSystemPython, dir / "venv");
    return dir / "venv/bin/python";
  }();
  return python;
}

inline void write_program(const std::filesystem::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// An interpreter that runs the stand-in environment's python with whatever it is given.
inline void write_good_interpreter(const std::filesystem::path& path) {
  write_program(path, "exec '" + standin_venv_python().string() + "' \"$@\"\n");
}

// An interpreter that runs Debian's python3, which has none of the packages.
inline void write_bare_interpreter(const std::filesystem::path& path) {
  write_program(path, std::string("exec ") + kSystemPython + " \"$@\"\n");
}

// An interpreter that fails every check.
inline void write_failing_interpreter(const std::filesystem::path& path) { write_program(path, "exit 1\n"); }

// An interpreter that only records that it was run, in `marker`, and passes.
inline void write_spy_interpreter(const std::filesystem::path& path, const std::filesystem::path& marker) {
  write_program(path, "echo ran >> '" + marker.string() + "'\nexit 0\n");
}

// True when no process with this id exists any more (a zombie still does, so this means reaped).
inline bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

class QwenSandbox {
 public:
  QwenSandbox()
      : home_("HOME", (root_ / "home").string()),
        python_path_("PYTHONPATH", std::nullopt),
        python_("ORVIX_QWEN3_PYTHON", std::nullopt),
        venv_("ORVIX_QWEN3_VENV", std::nullopt),
        qwen_hf_home_("ORVIX_QWEN3_HF_HOME", std::nullopt),
        hf_home_("HF_HOME", std::nullopt),
        memory_("ORVIX_QWEN_LOG_MEMORY", std::nullopt) {
    std::filesystem::create_directories(root_ / "home");
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return root_ / name; }
  std::filesystem::path support() const { return root_ / "home/Library/Application Support/Orvix"; }

 private:
  TempDir root_;
  ScopedEnv home_, python_path_, python_, venv_, qwen_hf_home_, hf_home_, memory_;
};

}  // namespace orvix::testing
