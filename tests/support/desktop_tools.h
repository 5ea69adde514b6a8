// The desktop's gio and xdg-open replaced by the stand-ins of tests/fixtures/bin, first on the
// search path for the test's lifetime, each recording its runs in a file of its own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace orvix::testing {

class DesktopTools {
 public:
  // `with_gio` false leaves gio out, as on a desktop that has none.
  explicit DesktopTools(bool with_gio = true)
      : path_env_("PATH", (dir_.path() / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        gio_record_env_("GIO_STANDIN_RECORD", (dir_.path() / "gio.log").string()),
        open_record_env_("XDG_OPEN_STANDIN_RECORD", (dir_.path() / "xdg-open.log").string()) {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(trash());
    if (with_gio) std::filesystem::create_symlink(fixtures_dir() / "bin" / "gio-standin", dir_.path() / "bin" / "gio");
    std::filesystem::create_symlink(fixtures_dir() / "bin" / "xdg-open-standin", dir_.path() / "bin" / "xdg-open");
  }

  // The stand-ins' folder, first on the search path.
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // Where the gio stand-in moves what it trashes, once move_to_trash_folder() was called.
  std::filesystem::path trash() const { return dir_.path() / "Trash"; }
  void move_to_trash_folder() { trash_env_.emplace_back(std::make_unique<ScopedEnv>("GIO_STANDIN_TRASH", trash().string())); }
  void refuse_trash() { trash_env_.emplace_back(std::make_unique<ScopedEnv>("GIO_STANDIN_EXIT", "1")); }
  // gio waits for this file before it does anything.
  std::filesystem::path gio_release() const { return dir_.path() / "release-gio"; }
  void hold_gio() { trash_env_.emplace_back(std::make_unique<ScopedEnv>("GIO_STANDIN_WAIT_FOR", gio_release().string())); }

  std::vector<std::string> gio_runs() const { return lines(dir_.path() / "gio.log"); }
  std::vector<std::string> open_runs() const { return lines(dir_.path() / "xdg-open.log"); }
  // xdg-open runs in the background: waits (at most 30 s) for the count to be reached.
  std::vector<std::string> wait_for_open_runs(size_t count) const {
    for (int i = 0; i < 3000 && open_runs().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return open_runs();
  }

 private:
  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(file)) return out;
    const std::string text = read_text(file);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  TempDir dir_;
  ScopedEnv path_env_;
  ScopedEnv gio_record_env_;
  ScopedEnv open_record_env_;
  std::vector<std::unique_ptr<ScopedEnv>> trash_env_;
};

}  // namespace orvix::testing
