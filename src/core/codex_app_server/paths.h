// Where the coding assistant's program and its private state live. The app server session and
// the agent planner both start `codex` from these.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orvix::core::codex_app_server {

// How long the login shell may take to say where `codex` is.
inline constexpr std::chrono::milliseconds kLoginShellProbeLimit{5000};

// The program to run, first hit wins: ORVIX_CODEX_BINARY (set and not empty, unchecked); each PATH
// folder's "codex" that is a regular file; ~/.local/bin, ~/.bun/bin, ~/.cargo/bin, /usr/local/bin;
// the login shell's `command -v codex` (within kLoginShellProbeLimit) when it names a regular
// file; else the bare name "codex". Never fails.
std::string codex_binary();

// The child's CODEX_HOME: ORVIX_CODEX_HOME (set and not empty) as it is, else "codex" in the
// application data folder. Not created here.
std::filesystem::path codex_home();

}  // namespace orvix::core::codex_app_server
