// The desktop tools the voice agent runs, replaced by the stand-ins of tests/fixtures/bin for the
// test's lifetime: gio and xdg-open (support/desktop_tools.h) and gtk-launch, which knows the
// applications "firefox" and "org.gnome.Nautilus" and records each run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop_tools.h"
#include "support/test_support.h"

namespace orvix::core::agent::testing {

class AgentDesktopTools {
 public:
  AgentDesktopTools()
      : path_env_("PATH", (make_bin() / "").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
        record_env_("GTK_LAUNCH_STANDIN_RECORD", (dir_.path() / "gtk-launch.log").string()),
        apps_env_("GTK_LAUNCH_STANDIN_APPS", "firefox:org.gnome.Nautilus") {
    desktop.move_to_trash_folder();
  }

  std::vector<std::string> launches() const {
    std::vector<std::string> out;
    const auto file = dir_.path() / "gtk-launch.log";
    if (!std::filesystem::exists(file)) return out;
    const std::string text = orvix::testing::read_text(file);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  orvix::testing::DesktopTools desktop;

 private:
  std::filesystem::path make_bin() {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(orvix::testing::fixtures_dir() / "bin" / "gtk-launch-standin", bin / "gtk-launch");
    return bin;
  }

  orvix::testing::TempDir dir_;
  orvix::testing::ScopedEnv path_env_;
  orvix::testing::ScopedEnv record_env_;
  orvix::testing::ScopedEnv apps_env_;
};

}  // namespace orvix::core::agent::testing
