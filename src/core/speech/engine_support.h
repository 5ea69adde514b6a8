// Small pieces the three speech engines have in common. The engines share one informal set of
// operations (start, stop_recording, cancel, transcribe_file, update_config, meter_snapshot,
// model_name, diagnostics_summary) but no interface type.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/speech/speech_paths.h"
#include "core/transcription_event.h"

namespace orvix::core::speech {

// (level, peak) of the recording in progress, each a linear amplitude.
using MeterReading = std::pair<float, float>;

// The language code trimmed; "auto" when that is empty or "auto" in any ASCII case; otherwise the
// trimmed code with its case kept.
std::string language_label_for_code(std::string_view code);

// The last path component, invalid UTF-8 replaced by U+FFFD.
std::string last_component_lossy(const std::string& path);

// "Available: {} | Lang: {} | Model: {} ({}) | Binary: {} ({})": Yes/No, the language label, the
// found model's and program's last components ("Missing" when absent) and their kind labels.
std::string engine_summary_line(bool available, const std::string& language, const ResolvedPath& model,
                                const ResolvedPath& binary);

// Sends one event; a channel whose receiver is gone drops it without notice.
void send_engine_event(const EngineEventSender& events, TranscriptionEvent event);

// Removes a file, ignoring every failure (it may already be gone).
void remove_file_quietly(const std::filesystem::path& path);

// support_dir/Diagnostics/Recordings, where the engines keep copies of recordings when the
// save-recordings switch is on.
std::filesystem::path saved_recordings_dir();

// "{prefix}-{UTC %Y%m%d-%H%M%S}-{first 8 hex digits of a new UUID}.wav".
std::string saved_recording_name(std::string_view prefix);

// Copies a recording byte for byte into saved_recordings_dir() under saved_recording_name(prefix).
// The folder and the copy are private to the user (they hold the user's voice). Returns the copy's
// path, or nothing when the folder or the copy could not be made; callers ignore the failure.
std::optional<std::filesystem::path> save_recording_copy(const std::filesystem::path& wav, std::string_view prefix);

}  // namespace orvix::core::speech
