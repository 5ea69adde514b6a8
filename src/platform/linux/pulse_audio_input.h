// The audio input of a PulseAudio server (or PipeWire's PulseAudio service): its sources as input
// devices and capture streams in the format asked for, converted by the server.
//
// A device id is the 32-bit FNV-1a hash of the source's name (for example
// "alsa_input.usb-0d8c_USB_Audio-00.mono-fallback"), not the server's index, so that the same
// source keeps its id across restarts of the server and of the app and a stored preference still
// finds it. The listed name is the source's description, the text the user sees elsewhere.
//
// There is no voice-processing input here: a capture that asks for one records from the chosen
// source like any other, and its info says voice processing is not active.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio_input.h"

namespace orvix::platform {

// Connects to the server that the environment names (PULSE_SERVER, else the user's own), never
// starting one. Fails with a text when no server answers within the time limit.
std::expected<std::shared_ptr<AudioInput>, std::string> make_pulse_audio_input(
    std::chrono::milliseconds connect_timeout = std::chrono::milliseconds(2000));

// The device id of a source name.
uint32_t pulse_source_id(std::string_view source_name);

}  // namespace orvix::platform
