#include "core/controller/diagnostics_service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/files.h"
#include "base/log_text.h"
#include "base/unicode.h"
#include "core/controller/diagnostics_checks.h"
#include "core/controller/diagnostics_snapshot.h"
#include "core/controller/dictation.h"
#include "core/controller/openclaw.h"
#include "core/diagnostics.h"
#include "core/requests.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;

namespace {

RequestFileIdentity identity_of(const struct stat& info) {
  RequestFileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  identity.changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return identity;
}

std::string too_large(uint64_t size) {
  return fmt::format("larger than {} bytes ({} bytes)", kDiagnosticsRequestMaxBytes, size);
}

// Why a file may not carry a request, or none when it may.
std::optional<std::string> untrusted_because(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  if (info.st_uid != ::geteuid()) return fmt::format("not owned by the user (owner uid {})", info.st_uid);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("writable by group or others (mode {:04o})", info.st_mode & 07777);
  }
  if (info.st_size > static_cast<off_t>(kDiagnosticsRequestMaxBytes)) return too_large(info.st_size);
  return std::nullopt;
}

// The whole file, or none when it cannot be read; a file that grew past the limit since it was
// checked gives its refusal.
std::expected<std::optional<std::string>, std::string> read_all(int fd) {
  auto text = base::read_regular_fd(fd, kDiagnosticsRequestMaxBytes);
  if (text) return std::move(*text);
  if (text.error().kind == base::ReadFailure::Kind::kTooLarge) return std::unexpected(text.error().text());
  return std::nullopt;
}

void sleep_unless_stopped(std::chrono::milliseconds interval, const std::shared_ptr<std::atomic<bool>>& stop) {
  if (!stop) {
    std::this_thread::sleep_for(interval);
    return;
  }
  // In short steps, so that a stop is seen soon.
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (!stop->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(20),
                                                                    deadline - std::chrono::steady_clock::now()));
  }
}

bool stopped(const std::shared_ptr<std::atomic<bool>>& stop) { return stop && stop->load(); }

}  // namespace

DiagnosticsRequest parse_diagnostics_request(std::string_view text) {
  DiagnosticsRequest request;
  request.text = base::to_lower(text);
  const auto has = [&](std::string_view keyword) { return request.text.find(keyword) != std::string::npos; };
  request.dictation_start = has("dictation-start");
  request.dictation_stop = !request.dictation_start && has("dictation-stop");
  request.self_check = has("self-check");
  request.stt_check = has("stt-check");
  request.openclaw_apply = has("openclaw-apply");
  if (request.openclaw_apply) {
    if (has("qwen")) {
      request.engine_mode = "qwen";
    } else if (has("whisper")) {
      request.engine_mode = "whisper";
    }
  }
  return request;
}

bool diagnostics_service_enabled(std::string_view runtime_channel, const char* env_value) {
  if (runtime_channel == "dev" || runtime_channel == "preview") return true;
  return env_value != nullptr && std::string_view(env_value) == "1";
}

TakenRequestFile take_request_file(const fs::path& path) {
  TakenRequestFile taken;
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) return taken;
  taken.identity = identity_of(found);

  const auto refuse = [&](std::string why) {
    (void)::unlink(path.c_str());
    taken.kind = TakenRequestFile::Kind::kRefused;
    taken.refusal = std::move(why);
    return taken;
  };
  if (auto why = untrusted_because(found)) return refuse(std::move(*why));

  std::string text;
  // No links followed and no blocking open: what is opened must still be the file checked above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
      ::close(fd);
      return refuse("replaced while being read");
    }
    if (auto why = untrusted_because(opened)) {
      ::close(fd);
      return refuse(std::move(*why));
    }
    auto read = read_all(fd);
    ::close(fd);
    if (!read) return refuse(std::move(read.error()));
    if (*read) text = std::move(**read);
  }
  // Consumed even when it could not be read: an unreadable request counts as an empty one.
  (void)::unlink(path.c_str());
  taken.kind = TakenRequestFile::Kind::kRequest;
  taken.text = base::is_valid_utf8(text) ? std::move(text) : std::string();
  return taken;
}

void answer_diagnostics_request(const SharedController& controller, const DiagnosticsRequest& request) {
  std::optional<base::Json> action;
  std::optional<SelfCheckFacts> self_check_facts_read;
  std::optional<OpenClawAccess> openclaw_access_read;
  bool redact = false;
  {
    auto guard = controller->lock();
    if (!guard) return;
    CoreController& c = **guard;
    redact = c.logger.redact;
    c.logger.log(fmt::format("diagnostics request: {}", base::loggable_field(request.text)));
    if (request.dictation_start) {
      request_start_listening(c, DictationSessionSource::Manual);
    } else if (request.dictation_stop) {
      stop_listening(c);
    }
    if (request.dictation_start || request.dictation_stop) {
      action = base::Json{{"state", std::string(as_str(c.current_state()))},
                          {"type", request.dictation_start ? "dictation-start" : "dictation-stop"}};
    }
    if (request.self_check) self_check_facts_read = self_check_facts(c);
    if (request.openclaw_apply) openclaw_access_read = openclaw_access(c);
  }

  std::optional<diagnostics::DiagnosticsSelfCheck> self_check;
  if (self_check_facts_read) {
    self_check = finish_self_check(*self_check_facts_read, microphone_signal_seen(self_check_facts_read->app));
  }
  std::optional<diagnostics::DiagnosticsSTTCheck> stt_check;
  if (request.stt_check) {
    auto checked = run_stt_check(controller);
    if (!checked) return;
    // What the engine heard is a transcript like any other: the answer hides it as the log does.
    stt_check = redact ? redact_stt_transcripts(std::move(*checked)) : std::move(*checked);
  }

  // The gateway's commands run without the controller mutex (openclaw.h).
  std::optional<base::Json> openclaw;
  if (openclaw_access_read) {
    const diagnostics::DiagnosticsLogger& log = openclaw_access_read->logger;
    log.log(fmt::format("diagnostics openclaw apply start engine={}", request.engine_mode));
    auto applied = apply_openclaw_integration(*openclaw_access_read, request.engine_mode);
    if (applied) {
      log.log("diagnostics openclaw apply ok");
      openclaw = std::move(*applied);
    } else {
      log.log(fmt::format("diagnostics openclaw apply error: {}", applied.error()));
      openclaw = base::Json{{"engineMode", request.engine_mode}, {"error", applied.error()}, {"ok", false}};
    }
  }

  auto guard = controller->lock();
  if (!guard) return;
  CoreController& c = **guard;
  const diagnostics::DiagnosticsSnapshot snapshot =
      c.exported_diagnostics_snapshot(std::move(self_check), std::move(stt_check), std::move(openclaw), std::move(action));
  // The requester learns of a failed write by the missing response.
  (void)write_snapshot(snapshot);
  c.logger.log("diagnostics response written");
}

bool poll_diagnostics_request(const SharedController& controller, DiagnosticsServiceMemo& memo) {
  TakenRequestFile taken = take_request_file(diagnostics::support_dir() / kDiagnosticsRequestFile);
  switch (taken.kind) {
    case TakenRequestFile::Kind::kNone:
      return false;
    case TakenRequestFile::Kind::kRefused:
      if (memo.last_refused != taken.identity) {
        memo.last_refused = taken.identity;
        if (auto guard = controller->lock()) {
          (*guard)->logger.log(fmt::format("diagnostics request ignored: {}", taken.refusal));
        }
      }
      return true;
    case TakenRequestFile::Kind::kRequest:
      memo.last_refused.reset();
      answer_diagnostics_request(controller, parse_diagnostics_request(taken.text));
      return true;
  }
  return false;
}

std::optional<std::thread> spawn_diagnostics_service(const SharedController& controller,
                                                     DiagnosticsServiceOptions options) {
  {
    auto guard = controller->lock();
    if (!guard) return std::nullopt;
    CoreController& c = **guard;
    if (!diagnostics_service_enabled(c.runtime_channel(), std::getenv(kDiagnosticsServiceEnv))) {
      c.logger.log(fmt::format("diagnostics requests: off in this build ({}=1 turns them on)", kDiagnosticsServiceEnv));
      return std::nullopt;
    }
  }
  // A failure to create the thread ends start-up (std::system_error).
  return std::thread([controller, options = std::move(options)] {
    DiagnosticsServiceMemo memo;
    try {
      while (!stopped(options.stop)) {
        sleep_unless_stopped(options.interval, options.stop);
        if (stopped(options.stop)) break;
        (void)poll_diagnostics_request(controller, memo);
      }
    } catch (...) {
      // As a failed thread ends: the controller mutex, when held, is marked poisoned on the way.
    }
  });
}

void CoreController::start_diagnostics_service(const SharedController& controller) {
  if (auto thread = spawn_diagnostics_service(controller)) thread->detach();
}

}  // namespace orvix::core::controller
