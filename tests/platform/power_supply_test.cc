#include "platform/xdg/power_supply.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/xdg/os_release_system_info.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

// One entry of the power-supply class: its attribute files.
using Supply = std::map<std::string, std::string>;

struct PowerCase {
  const char* name;
  std::map<std::string, Supply> supplies;
  std::optional<bool> on_ac_power;
};

TEST(PowerSupply, TellsMainsFromBattery) {
  const Supply ac_online{{"type", "Mains"}, {"online", "1\n"}};
  const Supply ac_offline{{"type", "Mains"}, {"online", "0\n"}};
  const Supply usb_c_online{{"type", "USB"}, {"online", "1"}};
  const Supply battery_discharging{{"type", "Battery"}, {"status", "Discharging\n"}, {"scope", "System"}};
  const Supply battery_charging{{"type", "Battery"}, {"status", "Charging\n"}};
  const Supply battery_full{{"type", "Battery"}, {"status", "Full\n"}};
  const Supply mouse_discharging{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
  const Supply ups{{"type", "UPS"}, {"online", "0"}};
  const std::vector<PowerCase> cases = {
      {"laptop on its charger", {{"AC", ac_online}, {"BAT0", battery_charging}}, true},
      {"laptop on battery", {{"AC", ac_offline}, {"BAT0", battery_discharging}}, false},
      {"laptop full, charger reported offline", {{"AC", ac_offline}, {"BAT0", battery_full}}, false},
      {"charging over USB-C", {{"ucsi", usb_c_online}, {"BAT0", battery_discharging}}, true},
      {"battery alone, charging", {{"BAT0", battery_charging}}, true},
      {"battery alone, discharging", {{"BAT0", battery_discharging}}, false},
      {"desktop without supplies", {}, true},
      {"desktop with a wireless mouse", {{"hidpp_battery_0", mouse_discharging}}, true},
      {"desktop behind a UPS", {{"ups", ups}}, true},
      {"entry without a type", {{"odd", Supply{{"online", "0"}}}}, true},
  };
  for (const PowerCase& c : cases) {
    orvix::testing::TempDir dir;
    for (const auto& [entry, attributes] : c.supplies) {
      for (const auto& [name, value] : attributes) orvix::testing::write_text(dir / entry / name, value);
    }
    EXPECT_EQ(read_on_ac_power(dir.path()), c.on_ac_power) << c.name;
  }
}

TEST(PowerSupply, UnreadableFolderTellsNothing) {
  orvix::testing::TempDir dir;
  EXPECT_EQ(read_on_ac_power(dir / "missing"), std::nullopt);
}

TEST(PowerSupply, SystemInfoReadsItOnEveryCall) {
  orvix::testing::TempDir dir;
  orvix::testing::write_text(dir / "power/AC/type", "Mains");
  orvix::testing::write_text(dir / "power/AC/online", "1");
  orvix::testing::write_text(dir / "power/BAT0/type", "Battery");
  orvix::testing::write_text(dir / "power/BAT0/status", "Charging");
  OsReleaseSystemInfo info({dir / "os-release"}, dir / "power");
  EXPECT_EQ(info.on_ac_power(), true);
  orvix::testing::write_text(dir / "power/AC/online", "0");
  orvix::testing::write_text(dir / "power/BAT0/status", "Discharging");
  EXPECT_EQ(info.on_ac_power(), false);
}

}  // namespace
}  // namespace orvix::platform
