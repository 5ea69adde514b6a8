// Small pieces the three speech engines have in common. The engines share one informal set of
// operations (start, stop_recording, cancel, transcribe_file, update_config, meter_snapshot,
// model_name, diagnostics_summary) but no interface type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvix::core::speech {

// (level, peak) of the recording in progress, each a linear amplitude.
using MeterReading = std::pair<float, float>;

// The language code trimmed; "auto" when that is empty or "auto" in any ASCII case; otherwise the
// trimmed code with its case kept.
std::string language_label_for_code(std::string_view code);

// The last path component, invalid UTF-8 replaced by U+FFFD.
std::string last_component_lossy(const std::string& path);

}  // namespace orvix::core::speech
