#include "core/speech/qwen_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/line_reader.h"
#include "base/unicode.h"
#include "core/speech/model_catalog.h"
#include "core/speech/qwen_install.h"
#include "core/speech/qwen_runtime.h"
#include "core/speech/qwen_worker_script.h"

namespace orvix::core::speech::qwen_worker {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReadChunk = 8192;
// A line longer than this without a line feed is kept as it is so far: only the tail matters.
constexpr size_t kMaxStderrLine = 64 * 1024;
constexpr std::chrono::milliseconds kSettleTime{500};

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    const auto seconds = limit.count() / 1000;
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("{} ms", limit.count());
}

// A text member: absent and null give none, a string its value; anything else is malformed.
bool read_text_member(const base::Json& object, const char* name, std::optional<std::string>& out) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || base::trim(*text).empty()) return std::nullopt;
  return text;
}

// The tail as a message: its last line feed is only the line's end.
std::string tail_message(std::string_view tail) { return std::string(base::trim(tail)); }

int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

bool operator==(const WorkerKey& a, const WorkerKey& b) {
  return diagnostics::same_path_components(a.python_path, b.python_path) && a.model_id == b.model_id &&
         diagnostics::same_path_components(a.hf_home, b.hf_home);
}

void append_stderr_tail(StderrTail& tail, std::string_view line) {
  auto guard = tail.text.lock();
  if (!guard) return;
  std::string& text = **guard;
  text.append(base::trim(line));
  text.push_back('\n');
  if (text.size() <= kStderrTailBytes) return;
  size_t cut = text.size() - kStderrTailBytes;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
}

std::optional<WorkerReadyResponse> parse_ready_response(std::string_view line) {
  const auto parsed = base::parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto ready = parsed->find("ready");
  if (ready == parsed->end() || !ready->is_boolean()) return std::nullopt;
  WorkerReadyResponse out;
  out.ready = ready->get<bool>();
  if (!read_text_member(*parsed, "error", out.error)) return std::nullopt;
  return out;
}

std::optional<WorkerResponse> parse_worker_response(std::string_view line) {
  const auto parsed = base::parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean()) return std::nullopt;
  WorkerResponse out;
  out.ok = ok->get<bool>();
  if (!read_text_member(*parsed, "text", out.text) || !read_text_member(*parsed, "error", out.error)) {
    return std::nullopt;
  }
  return out;
}

base::OrderedJson transcribe_request(std::string_view audio_path, std::string_view language_name) {
  base::OrderedJson request = base::OrderedJson::object();
  request["action"] = "transcribe";
  request["audioPath"] = std::string(audio_path);
  if (!language_name.empty()) request["language"] = std::string(language_name);
  return request;
}

// --- stderr reader ---

// Shared by the worker and its stderr thread, which owns its own copy of the pipe's read end.
struct WorkerProcess::StderrReader {
  StderrTail tail;
  base::CancelFlag stop;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;

  void run(int fd) {
    base::read_lines(
        fd, &stop,
        [&](std::string_view line) {
          append_stderr_tail(tail, base::utf8_lossy(line));
          return true;
        },
        base::LineReaderOptions{kReadChunk, kMaxStderrLine});
    ::close(fd);
    std::lock_guard hold(mutex);
    finished = true;
    finished_cv.notify_all();
  }

  bool wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex);
    return finished_cv.wait_for(hold, limit, [&] { return finished; });
  }
};

// --- WorkerProcess ---

std::expected<std::unique_ptr<WorkerProcess>, std::string> WorkerProcess::spawn(const WorkerKey& key) {
  base::ProcessSpec command;
  command.argv = {qwen_install::interpreter_argument(key.python_path), "-u", "-c", std::string(worker_script())};
  command.env = {{"QWEN3_MODEL_ID", key.model_id},
                 {"HF_HOME", key.hf_home.native()},
                 {"HF_HUB_DISABLE_PROGRESS_BARS", "1"}};
  command.pipe_stdin = true;
  command.stdout_mode = base::StreamMode::kPipe;
  command.stderr_mode = base::StreamMode::kPipe;
  auto child = base::Child::spawn(command);
  if (!child) return std::unexpected(child.error().text());

  auto worker = std::unique_ptr<WorkerProcess>(new WorkerProcess());
  worker->key_ = key;
  worker->child_ = std::move(*child);
  if (worker->child_->stdin_fd() < 0) return std::unexpected(std::string("Failed to connect to the Qwen worker stdin."));
  if (worker->child_->stdout_fd() < 0) {
    return std::unexpected(std::string("Failed to connect to the Qwen worker stdout."));
  }
  worker->stderr_reader_ = std::make_shared<StderrReader>();
  const int stderr_copy =
      worker->child_->stderr_fd() >= 0 ? ::fcntl(worker->child_->stderr_fd(), F_DUPFD_CLOEXEC, 3) : -1;
  if (stderr_copy >= 0) {
    try {
      worker->stderr_thread_ = std::thread([reader = worker->stderr_reader_, stderr_copy] { reader->run(stderr_copy); });
    } catch (const std::system_error&) {
      ::close(stderr_copy);
    }
  }
  if (!worker->stderr_thread_.joinable()) {
    std::lock_guard hold(worker->stderr_reader_->mutex);
    worker->stderr_reader_->finished = true;
  }
  return worker;
}

WorkerProcess::~WorkerProcess() { shutdown(); }

pid_t WorkerProcess::pid() const { return child_ ? child_->pid() : -1; }

void WorkerProcess::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (child_) {
    (void)child_->write_stdin("{\"action\":\"shutdown\"}\n");
    child_->kill_and_reap();
  }
  if (stderr_reader_) stderr_reader_->stop.set();
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

bool WorkerProcess::is_alive() { return child_ && !shut_down_ && child_->running(); }

std::string WorkerProcess::stderr_tail() {
  if (!stderr_reader_) return {};
  auto guard = stderr_reader_->tail.text.lock();
  if (!guard) return {};
  return **guard;
}

void WorkerProcess::settle(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (child_) (void)child_->wait_for(limit);
  if (stderr_reader_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    (void)stderr_reader_->wait_finished(std::max(left, std::chrono::milliseconds(0)));
  }
}

std::expected<std::string, std::string> WorkerProcess::read_line(std::chrono::milliseconds limit,
                                                                  std::string_view timeout_message) {
  const auto deadline = Clock::now() + limit;
  const int fd = child_ ? child_->stdout_fd() : -1;
  while (true) {
    if (const size_t end = stdout_buffer_.find('\n'); end != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, end + 1);
      stdout_buffer_.erase(0, end + 1);
      return line;
    }
    if (stdout_closed_ || fd < 0) {
      if (!stdout_buffer_.empty()) return std::exchange(stdout_buffer_, {});
      settle(kSettleTime);
      const auto status = child_ ? child_->try_wait() : std::nullopt;
      const std::string status_text = status ? status->status_text() : std::string("running");
      const std::string tail = tail_message(stderr_tail());
      if (tail.empty()) return std::unexpected(fmt::format("Qwen worker exited unexpectedly ({}).", status_text));
      return std::unexpected(fmt::format("Qwen worker exited unexpectedly ({}). {}", status_text, tail));
    }
    if (Clock::now() >= deadline) {
      child_->kill_and_reap();
      return std::unexpected(std::string(timeout_message));
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::os_error_text(errno));
    }
    if (ready == 0) continue;
    char buffer[kReadChunk];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(base::os_error_text(errno));
    }
    if (n == 0) {
      stdout_closed_ = true;
      continue;
    }
    stdout_buffer_.append(buffer, static_cast<size_t>(n));
  }
}

std::expected<void, std::string> WorkerProcess::handshake(std::chrono::milliseconds limit) {
  auto line = read_line(limit, fmt::format("Qwen worker did not start within {}.", duration_text(limit)));
  if (!line) return std::unexpected(line.error());
  const auto response = parse_ready_response(*line);
  if (!response) return std::unexpected(std::string("Qwen worker sent an invalid startup response."));
  if (response->ready) return {};
  if (auto error = non_blank(response->error)) return std::unexpected(*error);
  // A worker that failed to load ends right after this line; its last words are the useful part.
  settle(kSettleTime);
  if (std::string tail = tail_message(stderr_tail()); !tail.empty()) return std::unexpected(tail);
  return std::unexpected(std::string("Qwen worker failed to start."));
}

std::expected<std::string, std::string> WorkerProcess::send_request(const base::OrderedJson& request,
                                                                     std::chrono::milliseconds limit) {
  if (!child_ || !child_->write_stdin(base::to_compact_json(request) + "\n")) {
    return std::unexpected(base::os_error_text(errno));
  }
  auto line = read_line(limit, fmt::format("Qwen worker did not answer within {}.", duration_text(limit)));
  if (!line) return std::unexpected(line.error());
  const auto response = parse_worker_response(*line);
  if (!response) return std::unexpected(std::string("Qwen worker sent an invalid response."));
  if (response->ok) return std::string(base::trim(response->text.value_or("")));
  if (auto error = non_blank(response->error)) return std::unexpected(*error);
  if (std::string tail = tail_message(stderr_tail()); !tail.empty()) return std::unexpected(tail);
  return std::unexpected(std::string("Qwen worker request failed."));
}

// --- the client ---

std::expected<WorkerKey, std::string> desired_worker_key(std::string_view model_id,
                                                         const PythonLocator& locate_python) {
  auto python = locate_python ? locate_python() : qwen::resolve_python_path();
  if (!python) return std::unexpected(std::string(qwen::kQwenRuntimeNotFound));
  return WorkerKey{std::move(*python), qwen::normalize_model_id(model_id), qwen::resolve_hf_home_dir()};
}

std::expected<EnsuredWorker, std::string> ensure_process(WorkerState& state, std::string_view model_id,
                                                         const WorkerLimits& limits,
                                                         const PythonLocator& locate_python) {
  auto key = desired_worker_key(model_id, locate_python);
  if (!key) return std::unexpected(key.error());
  if (state.process && state.process->key() == *key && state.process->is_alive()) {
    return EnsuredWorker{state.process.get(), true};
  }
  if (auto old = std::move(state.process)) old->shutdown();

  auto spawned = WorkerProcess::spawn(*key);
  if (!spawned) return std::unexpected(spawned.error());
  // A worker that fails its handshake is dropped here, which kills and reaps it.
  if (auto ready = (*spawned)->handshake(limits.handshake); !ready) return std::unexpected(ready.error());
  state.process = std::move(*spawned);
  return EnsuredWorker{state.process.get(), false};
}

QwenWorkerClient::QwenWorkerClient(WorkerLimits limits, PythonLocator locate_python)
    : limits_(limits), locate_python_(std::move(locate_python)) {}

QwenWorkerClient::~QwenWorkerClient() {
  auto guard = state_.lock_ignoring_poison();
  guard->process.reset();
}

std::expected<bool, std::string> QwenWorkerClient::ensure_ready_state(const QwenConfig& config) {
  auto guard = state_.lock();
  if (!guard) return std::unexpected(std::string("Qwen worker lock poisoned"));
  auto ensured = ensure_process(**guard, config.qwen_model_id, limits_, locate_python_);
  if (!ensured) return std::unexpected(ensured.error());
  return ensured->reused;
}

bool QwenWorkerClient::is_ready_for(const QwenConfig& config) {
  auto guard = state_.lock();
  if (!guard) return false;
  const auto key = desired_worker_key(config.qwen_model_id, locate_python_);
  if (!key) return false;
  WorkerState& state = **guard;
  return state.process && state.process->key() == *key && state.process->is_alive();
}

std::expected<std::string, std::string> QwenWorkerClient::transcribe(const QwenConfig& config,
                                                                      const fs::path& wav_path,
                                                                      const diagnostics::DiagnosticsLogger& log,
                                                                      std::string_view context) {
  if (!base::is_valid_utf8(wav_path.native())) {
    return std::unexpected(std::string("Audio path contains unsupported characters."));
  }
  auto guard = state_.lock();
  if (!guard) return std::unexpected(std::string("Qwen worker lock poisoned"));
  auto ensured = ensure_process(**guard, config.qwen_model_id, limits_, locate_python_);
  if (!ensured) return std::unexpected(ensured.error());
  WorkerProcess& worker = *ensured->worker;
  log.log(fmt::format("qwen: worker ready context={} worker={} model={} language={}", context,
                      ensured->reused ? "reused" : "spawned", worker.key().model_id, language_label(config)));
  return worker.send_request(
      transcribe_request(wav_path.native(), qwen::qwen_language_label(config.qwen_language_code)), limits_.request);
}

void QwenWorkerClient::reset() {
  auto guard = state_.lock();
  if (!guard) return;
  if (auto old = std::move((*guard)->process)) old->shutdown();
}

}  // namespace orvix::core::speech::qwen_worker
