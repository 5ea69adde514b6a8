#include "platform/xdg/xdg_opener.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/process.h"
#include "base/unicode.h"

namespace orvix::platform {

namespace {

// A file by the name it has in its folder, anything else (an address) whole.
std::string named(const std::string& target) {
  constexpr std::string_view kFileScheme = "file://";
  if (!target.starts_with(kFileScheme)) return target;
  return base::quoted_name(base::percent_decoded(std::string_view(target).substr(kFileScheme.size())));
}

// In the words of whoever asked to open it: what would not open, and why, without the tool.
std::string failure_text(const std::string& tool, const std::string& what, const base::ProcessResult& result) {
  std::string why = fmt::format("the desktop's opener failed ({})", result.status_text());
  // xdg-open's own exit statuses.
  if (tool == "xdg-open" && result.exit_code == 2) why = "it does not exist";
  if (tool == "xdg-open" && result.exit_code == 3) why = "no app is set up to open it";
  return fmt::format("Could not open {}: {}.", what, why);
}

}  // namespace

std::expected<void, std::string> open_with_desktop(const std::string& target, std::chrono::milliseconds verdict,
                                                   std::chrono::milliseconds limit, const std::string& what) {
  if (target.empty() || target.front() == '-') {
    return std::unexpected(fmt::format("Cannot open \"{}\": the desktop's opener would read it as an option.", target));
  }
  const std::string shown = what.empty() ? named(target) : what;
  base::ProcessSpec command;
  if (base::find_executable("xdg-open")) {
    command.argv = {"xdg-open", target};
  } else if (base::find_executable("gio")) {
    command.argv = {"gio", "open", "--", target};
  } else {
    return std::unexpected(std::string("No desktop opener is installed (xdg-open or gio)"));
  }
  const std::string tool = command.argv.front();
  // Nothing is read from it: a browser it starts inherits its streams and may write to them for
  // as long as it runs.
  command.stdout_mode = base::StreamMode::kDiscard;
  command.stderr_mode = base::StreamMode::kDiscard;
  auto child = base::Child::spawn(command);
  if (!child) {
    return std::unexpected(
        fmt::format("Could not open {}: the desktop's opener did not start ({}).", shown, child.error().text()));
  }
  if (auto ended = (*child)->wait_for(verdict)) {
    if (!ended->success()) return std::unexpected(failure_text(tool, shown, *ended));
    return {};
  }
  const auto rest = limit > verdict ? limit - verdict : std::chrono::milliseconds(0);
  std::shared_ptr<base::Child> running(std::move(*child));
  try {
    std::thread([running, rest] {
      if (running->wait_for(rest)) return;
      // The opener alone: what it started lives in its process group and stays.
      ::kill(running->pid(), SIGKILL);
      (void)running->wait_for(std::chrono::seconds(5));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait with: the opener is ended now, and again not what it started.
    ::kill(running->pid(), SIGKILL);
    (void)running->wait_for(std::chrono::seconds(5));
  }
  return {};
}

std::expected<std::string, std::string> folder_to_reveal(const std::string& path) {
  namespace fs = std::filesystem;
  // Anything else (an address, an option, a relative name) would reach the opener as that.
  if (path.empty() || path.front() != '/') {
    return std::unexpected(fmt::format("Cannot show \"{}\" in its folder: it is not an absolute path.", path));
  }
  struct stat info {};
  std::error_code error;
  // A NUL would end the name early: the system would be asked about another path.
  const bool named_whole = path.find('\0') == std::string::npos;
  const fs::path canonical = named_whole && ::stat(path.c_str(), &info) == 0 ? fs::canonical(path, error) : fs::path();
  if (canonical.empty() || error) {
    return std::unexpected(fmt::format("Cannot show \"{}\" in its folder: it does not exist.", path));
  }
  return S_ISDIR(info.st_mode) ? canonical.string() : canonical.parent_path().string();
}

std::expected<void, std::string> reveal_folder_of(const std::string& path, std::chrono::milliseconds verdict,
                                                  std::chrono::milliseconds limit) {
  auto folder = folder_to_reveal(path);
  if (!folder) return std::unexpected(folder.error());
  return open_with_desktop(file_uri(*folder), verdict, limit, base::folder_named(*folder));
}

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) { return open_with_desktop(url); }

std::expected<void, std::string> XdgOpener::reveal_item_in_dir(const std::string& path) {
  return reveal_folder_of(path);
}

}  // namespace orvix::platform
