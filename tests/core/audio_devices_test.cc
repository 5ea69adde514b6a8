#include "core/audio_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/headless/headless_audio_input.h"

namespace orvix::core::audio_devices {
namespace {

TEST(AudioDevices, RiskyNamesAreVirtualByTheFirstFragmentInTableOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"BlackHole 2ch", "blackhole"},
      {"Virtual Loopback", "loopback"},
      {"Aggregate Device", "aggregate"},
      {"MacBook Pro Microphone", std::nullopt},
      {"Jump Desktop Audio", "jump desktop"},
      {"SOUNDFLOWER (2ch)", "soundflower"},
      {"Background Music", "background music"},
      {"AirPlay", "airplay"},
      {"My VIRTUAL mic", "virtual"},
      {"Jump  Desktop", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto [risk, reason] = classify_input_name(c.name);
    if (c.fragment) {
      EXPECT_EQ(risk, AudioInputRisk::Virtual) << c.name;
      EXPECT_EQ(reason, "Matches risky input pattern: " + *c.fragment) << c.name;
    } else {
      EXPECT_EQ(risk, AudioInputRisk::Normal) << c.name;
      EXPECT_EQ(reason, std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(kRiskyInputPatterns.size(), 8u);
  EXPECT_EQ(kRiskyInputPatterns.front(), "jump desktop");
}

TEST(AudioDevices, ListingKeepsInputDevicesWithNamesSortedByLowerCaseName) {
  const RawInputDeviceList raw = {
      {
          {1, "beta", 2},
          {2, "Alpha", 1},
          {3, "Output only", 0},
          {4, std::nullopt, 2},
          {5, "   ", 1},
          {6, "alpha", 1},
          {7, " spaced ", 1},
          {8, "\xC3\x89" "cho", 1},  // É sorts by its lower-case form é, after plain ASCII
      },
      6,
  };
  const auto devices = input_devices_from(raw);
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{" spaced ", "Alpha", "alpha", "beta", "\xC3\x89" "cho"}));
  EXPECT_EQ(devices[1].id, "2");
  EXPECT_FALSE(devices[1].is_default);
  EXPECT_EQ(devices[2].id, "6");
  EXPECT_TRUE(devices[2].is_default);
  for (const auto& d : devices) EXPECT_TRUE(d.is_available);

  const RawInputDeviceList big_id = {{{4294967295u, "Mic", 1}}, std::nullopt};
  EXPECT_EQ(input_devices_from(big_id).at(0).id, "4294967295");
  EXPECT_FALSE(input_devices_from(big_id).at(0).is_default);
}

TEST(AudioDevices, ResolutionPrefersIdThenNameThenDefault) {
  const RawInputDeviceList raw = {
      {{73, "USB Mic", 1}, {12, "MacBook Pro Microphone", 1}, {5, "BlackHole 2ch", 2}},
      5,
  };
  const auto devices = input_devices_from(raw);
  const auto by_id = [&](const char* id) {
    for (const auto& d : devices) {
      if (d.id == id) return d;
    }
    return AudioInputDevice{};
  };
  using S = std::optional<std::string>;
  struct Case {
    std::string name;
    S id;
    S preferred_name;
    ResolvedAudioInput expected;
  };
  const Case cases[] = {
      {"trimmed id", " 73 ", std::nullopt, {"73", std::nullopt, by_id("73"), std::nullopt, false}},
      {"name ignoring ASCII case after an unknown id", "99", "macbook pro microphone",
       {"99", "macbook pro microphone", by_id("12"), std::nullopt, false}},
      {"no preference gives the default", std::nullopt, std::nullopt,
       {std::nullopt, std::nullopt, by_id("5"), std::nullopt, false}},
      {"blank preferences count as none", "  ", "", {std::nullopt, std::nullopt, by_id("5"), std::nullopt, false}},
      {"unmatched preference falls back to the default", "99", "Nothing",
       {"99", "Nothing", by_id("5"), "preferred_input_unavailable", true}},
      {"name needs equal length", std::nullopt, "USB Mic 2",
       {std::nullopt, "USB Mic 2", by_id("5"), "preferred_input_unavailable", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_input_device_in(devices, c.id, c.preferred_name), c.expected) << c.name;

  const auto no_default = input_devices_from({raw.devices, std::nullopt});
  const auto r = resolve_input_device_in(no_default, "99", std::nullopt);
  EXPECT_EQ(r.device, std::nullopt);
  EXPECT_TRUE(r.used_fallback);
  EXPECT_EQ(r.fallback_reason, "preferred_input_unavailable");
  EXPECT_EQ(resolve_input_device_in(no_default, std::nullopt, std::nullopt),
            (ResolvedAudioInput{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}));
}

TEST(AudioDevices, JsonFormHasSortedKeysAndNullReason) {
  const auto devices = input_devices_from({{{9, "Mic", 1}, {10, "BlackHole 2ch", 1}}, 9});
  EXPECT_EQ(base::to_compact_json(base::Json(devices)),
            R"([{"id":"10","isAvailable":true,"isDefault":false,"name":"BlackHole 2ch","risk":"virtual",)"
            R"("riskReason":"Matches risky input pattern: blackhole"},)"
            R"({"id":"9","isAvailable":true,"isDefault":true,"name":"Mic","risk":"normal","riskReason":null}])");
}

TEST(AudioDevices, AMonitorSourceIsVirtualWhateverItsName) {
  const auto devices = input_devices_from({{{1, "Monitor of Built-in Audio Analog Stereo", 2, true},
                                            {2, "Studio Monitor Mic", 1, false},
                                            {3, "Monitor von Eingebautes Audio", 2, true},
                                            {4, "BlackHole 2ch", 2, true}},
                                           2});
  ASSERT_EQ(devices.size(), 4u);
  struct Expected {
    std::string name;
    AudioInputRisk risk;
    std::optional<std::string> reason;
  };
  const std::string monitor(kMonitorSourceReason);
  const Expected expected[] = {
      {"BlackHole 2ch", AudioInputRisk::Virtual, monitor},
      {"Monitor of Built-in Audio Analog Stereo", AudioInputRisk::Virtual, monitor},
      {"Monitor von Eingebautes Audio", AudioInputRisk::Virtual, monitor},
      {"Studio Monitor Mic", AudioInputRisk::Normal, std::nullopt},
  };
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].risk, expected[i].risk) << devices[i].name;
    EXPECT_EQ(devices[i].risk_reason, expected[i].reason) << devices[i].name;
  }

  // The flag comes from the platform's listing.
  platform::HeadlessAudioInput input;
  input.set_devices({platform::RawInputDevice{5, "Monitor of Null Output", 2, true}});
  const RawInputDeviceList raw = raw_devices_of(input);
  ASSERT_EQ(raw.devices.size(), 1u);
  EXPECT_TRUE(raw.devices[0].monitor);
  EXPECT_EQ(input_devices_from(raw).at(0).risk, AudioInputRisk::Virtual);
}

TEST(AudioDevices, LiveFunctionsReadTheSourceAfreshEachCall) {
  EXPECT_TRUE(input_devices().empty()) << "the default source lists nothing";
  EXPECT_EQ(input_device_names(), InputDeviceNames{});

  std::atomic<int> calls = 0;
  set_input_device_source([&] {
    ++calls;
    return RawInputDeviceList{{{2, "b mic", 1}, {1, "A mic", 1}}, 2};
  });
  EXPECT_EQ(input_devices().size(), 2u);
  EXPECT_EQ(input_device_names(), (InputDeviceNames{{"A mic", "b mic"}, "b mic"}));
  EXPECT_EQ(resolve_input_device("1", std::nullopt).device->name, "A mic");
  EXPECT_EQ(calls.load(), 3);

  set_input_device_source({});
  EXPECT_TRUE(input_devices().empty());
}

}  // namespace
}  // namespace orvix::core::audio_devices
