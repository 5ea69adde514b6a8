#include "platform/xdg/xdg_workspace.h"

#include <algorithm>
#include <utility>

#include "base/process.h"
#include "base/unicode.h"
#include "platform/xdg/xdg_opener.h"

namespace orvix::platform {

namespace {

base::ProcessSpec tool_command(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  base::ProcessSpec command;
  command.argv = std::move(argv);
  command.stdout_mode = base::StreamMode::kDiscard;
  command.stderr_mode = base::StreamMode::kCapture;
  command.max_capture_bytes = 64 * 1024;
  command.timeout = limit;
  return command;
}

}  // namespace

std::expected<void, std::string> reveal_with_xdg_open(const std::string& path, std::chrono::milliseconds limit) {
  // An opener that fails says so at once; one still running at the verdict has started the file
  // manager, which nobody waits for.
  return reveal_folder_of(path, std::min(kOpenVerdictTime, limit), limit);
}

std::expected<void, TrashFailure> trash_with_gio(const std::string& path, std::chrono::milliseconds limit) {
  auto ran = base::run_process(tool_command({"gio", "trash", "--", path}, limit));
  if (!ran) return std::unexpected(TrashFailure{true, ran.error().text()});
  if (ran->success()) return {};
  std::string text = ran->timed_out ? std::string("gio trash did not finish in time") : "gio trash: " + ran->status_text();
  if (const std::string_view why = base::trim(ran->stderr_text); !why.empty() && base::is_valid_utf8(why)) {
    text += ": " + std::string(why);
  }
  return std::unexpected(TrashFailure{false, std::move(text)});
}

XdgWorkspace::XdgWorkspace(std::shared_ptr<Workspace> inner) : XdgWorkspace(std::move(inner), Options{}) {}

XdgWorkspace::XdgWorkspace(std::shared_ptr<Workspace> inner, Options options)
    : inner_(std::move(inner)), options_(options) {}

std::optional<RunningApp> XdgWorkspace::frontmost_app() { return inner_->frontmost_app(); }
std::optional<RunningApp> XdgWorkspace::running_app(int32_t pid) { return inner_->running_app(pid); }
std::vector<RunningApp> XdgWorkspace::running_apps() { return inner_->running_apps(); }
bool XdgWorkspace::activate(int32_t pid) { return inner_->activate(pid); }
std::expected<void, std::string> XdgWorkspace::open_url(const std::string& url) { return inner_->open_url(url); }

std::expected<void, std::string> XdgWorkspace::reveal(const std::string& path) {
  return reveal_with_xdg_open(path, options_.reveal_time_limit);
}

std::expected<void, TrashFailure> XdgWorkspace::move_to_trash(const std::string& path) {
  return trash_with_gio(path, options_.trash_time_limit);
}

}  // namespace orvix::platform
