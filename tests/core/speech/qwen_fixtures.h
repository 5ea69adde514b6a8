// A sandbox for the Qwen runtime and worker tests: a private home, no Qwen variables from the
// caller, the stand-in Python packages on PYTHONPATH and small interpreter programs in temp trees.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace orvix::testing {

// Debian's interpreter, not whatever python3 comes first on PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline std::filesystem::path qwen_standin_packages() { return fixtures_dir() / "qwen_python"; }

inline void write_program(const std::filesystem::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// An interpreter that runs Debian's python3 with whatever it is given.
inline void write_good_interpreter(const std::filesystem::path& path) {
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
        python_path_("PYTHONPATH", qwen_standin_packages().string()),
        // The stand-ins live in the source tree: no byte-code beside them.
        no_bytecode_("PYTHONDONTWRITEBYTECODE", "1"),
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
  ScopedEnv home_, python_path_, no_bytecode_, python_, venv_, qwen_hf_home_, hf_home_, memory_;
};

}  // namespace orvix::testing
