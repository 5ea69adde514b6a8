#include "app/desktop_shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvix::app::desktop_shell {
namespace {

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

}  // namespace
}  // namespace orvix::app::desktop_shell
