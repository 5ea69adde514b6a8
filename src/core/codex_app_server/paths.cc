#include "core/codex_app_server/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/unicode.h"
#include "core/diagnostics.h"

namespace orvix::core::codex_app_server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "codex";

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<fs::path> on_path() {
  const auto path = non_empty_env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / kProgram;
      if (names_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The home folder and login shell of the account this process runs as, as far as it has them.
struct AccountEntry {
  std::string home;
  std::string shell;
};
AccountEntry account_entry() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return AccountEntry{found->pw_dir != nullptr ? found->pw_dir : "", found->pw_shell != nullptr ? found->pw_shell : ""};
}

std::optional<fs::path> known_home() {
  if (auto home = non_empty_env("HOME")) return fs::path(*home);
  AccountEntry account = account_entry();
  if (account.home.empty()) return std::nullopt;
  return fs::path(account.home);
}

// The places a user's own install of the program usually lands on Linux.
std::optional<fs::path> fixed_candidate() {
  std::vector<fs::path> candidates;
  if (auto home = known_home()) {
    candidates = {*home / ".local/bin" / kProgram, *home / ".bun/bin" / kProgram, *home / ".cargo/bin" / kProgram};
  }
  candidates.emplace_back(fs::path("/usr/local/bin") / kProgram);
  for (const auto& candidate : candidates) {
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The user's shell: SHELL, else the account's login shell, else /bin/sh.
std::string login_shell() {
  if (auto shell = non_empty_env("SHELL")) return *shell;
  AccountEntry account = account_entry();
  return account.shell.empty() ? std::string("/bin/sh") : account.shell;
}

// A login shell knows the folders that the user's profile adds to PATH.
std::optional<fs::path> from_login_shell() {
  base::ProcessSpec command;
  command.argv = {login_shell(), "-lc", "command -v codex"};
  command.stdout_mode = base::StreamMode::kCapture;
  command.stderr_mode = base::StreamMode::kDiscard;
  command.timeout = kLoginShellProbeLimit;
  command.max_capture_bytes = 64 * 1024;
  const auto ran = base::run_process(command);
  if (!ran || !ran->success()) return std::nullopt;
  const std::string output = base::utf8_lossy(ran->stdout_text);
  std::string_view rest(output);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = base::trim(line);
    if (trimmed.empty() || trimmed.front() != '/') continue;
    const fs::path found{std::string(trimmed)};
    if (names_regular_file(found)) return found;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string codex_binary() {
  if (auto binary = non_empty_env("ORVIX_CODEX_BINARY")) return *binary;
  if (auto found = on_path()) return found->string();
  if (auto found = fixed_candidate()) return found->string();
  if (auto found = from_login_shell()) return found->string();
  return kProgram;
}

fs::path codex_home() {
  if (auto home = non_empty_env("ORVIX_CODEX_HOME")) return fs::path(*home);
  return diagnostics::support_dir() / "codex";
}

}  // namespace orvix::core::codex_app_server
