// The optional memory-pressure log line the Qwen engine writes before each transcription, to tell
// slow transcriptions caused by swapping from slow models. On Linux the figures come from
// /proc/meminfo and /proc/vmstat under the labels the line always uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"

namespace orvix::core::speech::qwen {

// ORVIX_QWEN_LOG_MEMORY, valid UTF-8, trimmed and ASCII-lower-cased, is "1", "on", "yes" or "true".
bool memory_log_enabled();

// The rest of the first line that, trimmed, begins with the label: trimmed, trailing full stops
// removed (possibly empty). None when no line has the label.
std::optional<std::string> extract_snapshot_field(std::string_view text, std::string_view label);

// "free_pct={} compressor_pages={} swapins={} swapouts={} swapusage=\"{}\"" with the parts that the
// texts of /proc/meminfo and /proc/vmstat give, or "snapshot=unavailable" when none.
std::string memory_snapshot_text(std::optional<std::string_view> meminfo, std::optional<std::string_view> vmstat);

// When enabled, logs "qwen: memory snapshot context={} duration_ms={} {}".
void log_memory_pressure_snapshot(const diagnostics::DiagnosticsLogger& log, std::string_view context,
                                  const std::filesystem::path& proc_dir = "/proc");

}  // namespace orvix::core::speech::qwen
