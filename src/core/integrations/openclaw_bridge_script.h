// The bridge the agent gateway runs to transcribe a voice message: a bash script in the app's data
// folder that reads the app's settings file, converts the audio with ffmpeg and prints the
// transcript of whisper-cli or the managed Qwen runtime. It never talks to the running app.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawBridgeScriptName = "orvix-openclaw-stt.sh";

// support_dir/Integrations/OpenClaw/orvix-openclaw-stt.sh
std::filesystem::path openclaw_bridge_script_path(const std::filesystem::path& support_dir);

// The text for the inside of a double-quoted bash string: backslash, double quote, dollar sign and
// backquote escaped with a backslash (backslashes first, so added ones are not doubled).
std::string shell_escape_double_quotes(std::string_view text);

// The whole script with the two folders filled in (decoded as UTF-8, invalid bytes replaced).
std::string build_openclaw_bridge_script(const std::filesystem::path& resource_dir,
                                         const std::filesystem::path& support_dir);

// Writes the script afresh (atomically, owner-only and executable, in a private folder) and
// returns its path; the error says which step failed.
std::expected<std::filesystem::path, std::string> ensure_openclaw_bridge_installed(
    const std::filesystem::path& resource_dir, const std::filesystem::path& support_dir);

}  // namespace orvix::core::integrations
