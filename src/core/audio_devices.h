// The system's audio input devices: which of them are likely virtual or loopback devices, and
// which one a preferred id or name selects. The list is read fresh from the device source on every
// call; nothing is cached.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "platform/audio_input.h"

namespace orvix::core::audio_devices {

enum class AudioInputRisk { Normal, Virtual };

// "normal" or "virtual".
std::string_view to_string(AudioInputRisk risk);

struct AudioInputDevice {
  std::string id;    // the system's device id (unsigned 32-bit) in decimal
  std::string name;  // exactly as the system reports it, not trimmed
  bool is_default = false;
  bool is_available = true;
  AudioInputRisk risk = AudioInputRisk::Normal;
  std::optional<std::string> risk_reason;  // only for a virtual device
  bool operator==(const AudioInputDevice&) const = default;
};

// {"id", "isAvailable", "isDefault", "name", "risk", "riskReason"}; riskReason null when absent.
void to_json(base::Json& out, const AudioInputDevice& device);

// Name fragments (matched in this order against the ASCII-lower-cased name) that make a device
// virtual.
inline constexpr std::array<std::string_view, 8> kRiskyInputPatterns = {
    "jump desktop", "blackhole", "soundflower", "loopback", "background music", "aggregate", "virtual", "airplay",
};

inline constexpr std::string_view kPreferredInputUnavailable = "preferred_input_unavailable";
// The risk reason of a monitor source.
inline constexpr std::string_view kMonitorSourceReason = "Monitor source: records the computer's own output";

struct ResolvedAudioInput {
  std::optional<std::string> requested_id;    // trimmed; absent when not given or blank
  std::optional<std::string> requested_name;  // likewise
  std::optional<AudioInputDevice> device;
  std::optional<std::string> fallback_reason;  // "preferred_input_unavailable"
  bool used_fallback = false;
  bool operator==(const ResolvedAudioInput&) const = default;
};

struct InputDeviceNames {
  std::vector<std::string> names;             // in listing order
  std::optional<std::string> default_name;    // the first default device's name
  bool operator==(const InputDeviceNames&) const = default;
};

// A device as the audio system lists it, before filtering; a name that cannot be read is absent
// and a device whose input configuration cannot be read has zero input channels.
struct RawInputDevice {
  uint32_t id = 0;
  std::optional<std::string> name;
  uint32_t input_channels = 0;
  // Records the computer's own output (a monitor source): virtual whatever its name.
  bool monitor = false;
  bool operator==(const RawInputDevice&) const = default;
};

struct RawInputDeviceList {
  std::vector<RawInputDevice> devices;     // in the system's order
  std::optional<uint32_t> default_input_id;
};

using InputDeviceSource = std::function<RawInputDeviceList()>;

// Replaces the process-wide device source. An empty function restores the default source: the
// platform audio input that captures use (audio_capture::audio_input()).
void set_input_device_source(InputDeviceSource source);

// The raw list of a platform audio input: its devices in its order (an unreadable channel count
// counts as no input channels) and its default input.
RawInputDeviceList raw_devices_of(platform::AudioInput& input);

// Pure steps, over a given raw list.
std::pair<AudioInputRisk, std::optional<std::string>> classify_input_name(std::string_view name);
// Input devices only (channels > 0, a name that is not blank), classified (a monitor source is
// virtual, any other device by its name), sorted stably by their Unicode-lower-cased names compared
// byte by byte.
std::vector<AudioInputDevice> input_devices_from(const RawInputDeviceList& raw);
ResolvedAudioInput resolve_input_device_in(const std::vector<AudioInputDevice>& devices,
                                           const std::optional<std::string>& preferred_id,
                                           const std::optional<std::string>& preferred_name);
InputDeviceNames input_device_names_in(const std::vector<AudioInputDevice>& devices);

// The same over the current device source. None of them fails.
std::vector<AudioInputDevice> input_devices();
ResolvedAudioInput resolve_input_device(const std::optional<std::string>& preferred_id,
                                        const std::optional<std::string>& preferred_name);
InputDeviceNames input_device_names();

}  // namespace orvix::core::audio_devices
