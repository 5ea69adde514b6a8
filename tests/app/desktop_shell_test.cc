#include "app/desktop_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/process.h"
#include "support/test_support.h"

namespace orvix::app::desktop_shell {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = fs::path(ORVIX_BINARY_DIR) / "Orvix.app";

TEST(DesktopShellChoiceTest, TheForcedFamilyThenTheDisplay) {
  struct Case {
    std::optional<std::string> desktop;
    std::optional<std::string> display;
    bool wanted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {std::nullopt, "", false},    {std::nullopt, ":7", true},
      {" Headless ", ":7", false},         {"HEADLESS", std::nullopt, false}, {"gtk", std::nullopt, true},
      {" X11 ", "", true},                 {"", ":7", true},              {"wayland", std::nullopt, false},
      {"wayland", ":0", true},             {"\xff", ":0", true},
  };
  for (const Case& c : cases) {
    const char* desktop = c.desktop ? c.desktop->c_str() : nullptr;
    const char* display = c.display ? c.display->c_str() : nullptr;
    EXPECT_EQ(wants_desktop_shell(desktop, display), c.wanted)
        << "ORVIX_DESKTOP=" << c.desktop.value_or("(unset)") << " DISPLAY=" << c.display.value_or("(unset)");
  }
}

TEST(DesktopModuleTest, LivesBesideTheRunningExecutable) {
  const auto path = module_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "liborvix_gtk.so");
  EXPECT_EQ(path->parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(DesktopModuleTest, AModuleThatCannotServeIsRefusedWithTheReason) {
  testing::TempDir dir;
  ASSERT_TRUE(base::write_file_atomic(dir / "not_a_library.so", "plain text", 0600));
  struct Case {
    fs::path file;
    std::string reason;
  };
  const Case cases[] = {
      {"liborvix_gtk.so", "not an absolute path"},
      {dir / "missing.so", "missing.so"},
      {dir / "not_a_library.so", "not_a_library.so"},
  };
  for (const Case& c : cases) {
    const auto entry = load_module(c.file);
    ASSERT_FALSE(entry.has_value()) << c.file;
    EXPECT_NE(entry.error().find(c.reason), std::string::npos) << entry.error();
  }
}

#if defined(ORVIX_HAVE_GTK_SHELL)
TEST(DesktopModuleTest, TheBuiltModuleLoadsAndRefusesAnotherVersionOfTheProgram) {
  const auto entry = load_module(kBundle / "Contents" / "MacOS" / "liborvix_gtk.so");
  ASSERT_TRUE(entry.has_value()) << entry.error();
  platform::DesktopModuleOptions options;
  platform::DesktopModuleResult result = std::unexpected(std::string("unanswered"));
  (*entry)(platform::kDesktopModuleAbi + 1, &options, &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("another version"), std::string::npos) << result.error();
}

// The program copied into a bundle of its own without the module: a start that wants the desktop
// says so in one line and serves its windows in the browser.
TEST(DesktopModuleTest, TheProgramWithoutItsModuleStartsHeadless) {
  testing::TempDir home;
  const fs::path macos = home / "Orvix.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::copy_file(kBundle / "Contents" / "MacOS" / "orvix", macos / "orvix");
  fs::create_directory_symlink(kBundle / "Contents" / "Resources", home / "Orvix.app" / "Contents" / "Resources");
  base::ProcessSpec command;
  command.argv = {(macos / "orvix").string()};
  command.env = {{"HOME", home.path().string()},
                 {"ORVIX_DESKTOP", "x11"},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"ORVIX_NATIVE_HUD_PANEL", "off"}};
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kFile;
  command.stderr_file = home / "stderr.txt";
  auto child = base::Child::spawn(command);
  ASSERT_TRUE(child.has_value());
  std::string address;
  char byte = 0;
  while (::read((*child)->stdout_fd(), &byte, 1) == 1 && byte != '\n') address.push_back(byte);
  ::kill((*child)->pid(), SIGTERM);
  (void)(*child)->wait_for(std::chrono::seconds(20));
  EXPECT_TRUE(address.starts_with("http://")) << address;
  const std::string errors = orvix::testing::read_text(home / "stderr.txt");
  size_t lines = 0;
  for (size_t at = errors.find("windows open in the browser instead"); at != std::string::npos;
       at = errors.find("windows open in the browser instead", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << errors;
  EXPECT_NE(errors.find("cannot load the desktop module"), std::string::npos) << errors;
  EXPECT_NE(errors.find("liborvix_gtk.so"), std::string::npos) << errors;
}
#endif

}  // namespace
}  // namespace orvix::app::desktop_shell
