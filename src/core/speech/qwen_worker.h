// The persistent Qwen worker: a Python interpreter running the embedded worker script, which loads
// the model once and then answers one JSON line per request over its standard input and output.
// The client starts it on first need, keeps it between dictations, replaces it when the
// interpreter, the model or the model cache home changes or when it has died, and stops it on
// request. Every wait on the worker has a time limit, since a hung worker would otherwise hold the
// client (and the controller waiting on it) forever; on expiry the worker is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/guarded.h"
#include "base/json_text.h"
#include "base/process.h"
#include "core/diagnostics.h"
#include "core/speech/qwen_config.h"

namespace orvix::core::speech::qwen_worker {

// What a worker was started for. Paths are equal when their components are (repeated or trailing
// separators make no difference); the model id is compared byte for byte.
struct WorkerKey {
  std::filesystem::path python_path;
  std::string model_id;  // normalised
  std::filesystem::path hf_home;
};
bool operator==(const WorkerKey& a, const WorkerKey& b);

struct WorkerLimits {
  // Loading the model from the cache can take a while on a cold disk.
  std::chrono::milliseconds handshake = std::chrono::seconds(180);
  // Longer than the controller's processing watchdog: a request past it helps nobody.
  std::chrono::milliseconds request = std::chrono::seconds(120);
};

inline constexpr size_t kStderrTailBytes = 4096;

// The most recent lines of the worker's standard error, each trimmed and ended by a line feed.
struct StderrTail {
  base::Guarded<std::string> text;
};
// Appends the trimmed line and a line feed, then keeps at most the last 4096 bytes, cut forward to
// the next character boundary so the tail stays valid UTF-8. A poisoned tail is left alone.
void append_stderr_tail(StderrTail& tail, std::string_view line);

// The worker's first line: "ready" (required), "error" (optional; null counts as absent).
struct WorkerReadyResponse {
  bool ready = false;
  std::optional<std::string> error;
};
std::optional<WorkerReadyResponse> parse_ready_response(std::string_view line);

// The answer to a request: "ok" (required), "text" and "error" (optional; null counts as absent).
struct WorkerResponse {
  bool ok = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
};
std::optional<WorkerResponse> parse_worker_response(std::string_view line);

// {"action":"transcribe","audioPath":…,"language":…}, "language" left out when the name is empty.
base::OrderedJson transcribe_request(std::string_view audio_path, std::string_view language_name);

// One running worker, before or after its handshake. Dropping it shuts it down.
class WorkerProcess {
 public:
  // Starts the interpreter with "-u", "-c" and the worker script, QWEN3_MODEL_ID, HF_HOME and
  // HF_HUB_DISABLE_PROGRESS_BARS=1 added to the inherited environment, and a thread that keeps the
  // stderr tail. A launch failure gives the system's error text.
  static std::expected<std::unique_ptr<WorkerProcess>, std::string> spawn(const WorkerKey& key);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  const WorkerKey& key() const { return key_; }
  pid_t pid() const;

  // Reads the ready line and checks it: the worker's "error", else the stderr tail, else
  // "Qwen worker failed to start." when it is not ready.
  std::expected<void, std::string> handshake(std::chrono::milliseconds limit);
  // Writes the request as one compact line and reads the answer; "ok" gives the trimmed text.
  std::expected<std::string, std::string> send_request(const base::OrderedJson& request,
                                                       std::chrono::milliseconds limit);
  // One line of standard output with its line feed. At the end of the stream: "Qwen worker exited
  // unexpectedly ({status})." plus ". {tail}" when the tail holds text. When the limit passes,
  // the worker is killed and reaped and the error is `timeout_message`.
  std::expected<std::string, std::string> read_line(std::chrono::milliseconds limit,
                                                    std::string_view timeout_message);
  // True while the process has not ended.
  bool is_alive();
  // Writes the shutdown line, kills the process and waits for it; errors are ignored.
  void shutdown();
  std::string stderr_tail();

 private:
  struct StderrReader;
  WorkerProcess() = default;
  // Gives a worker whose output just ended a moment to exit and its stderr reader to catch up, so
  // the message can carry the exit status and the last lines it wrote.
  void settle(std::chrono::milliseconds limit);

  WorkerKey key_;
  std::unique_ptr<base::Child> child_;
  std::string stdout_buffer_;
  bool stdout_closed_ = false;
  std::shared_ptr<StderrReader> stderr_reader_;
  std::thread stderr_thread_;
  bool shut_down_ = false;
};

struct WorkerState {
  std::unique_ptr<WorkerProcess> process;
};

// Finds the interpreter the worker runs with; empty: qwen::resolve_python_path, which checks the
// interpreter by running it (the engine passes its remembered answer instead).
using PythonLocator = std::function<std::optional<std::filesystem::path>()>;

// The interpreter, the normalised model id and the model cache home.
std::expected<WorkerKey, std::string> desired_worker_key(std::string_view model_id,
                                                         const PythonLocator& locate_python = {});

struct EnsuredWorker {
  WorkerProcess* worker = nullptr;
  bool reused = false;
};
// Reuses a live worker with the desired key; otherwise shuts the old one down first, then starts
// a new one and waits for its ready line. A failed start leaves the state empty.
std::expected<EnsuredWorker, std::string> ensure_process(WorkerState& state, std::string_view model_id,
                                                         const WorkerLimits& limits,
                                                         const PythonLocator& locate_python = {});

// The one persistent worker, shared by the Qwen engine and its threads. One mutex serialises
// every use: one request at a time, and a readiness check waits while a model loads.
class QwenWorkerClient {
 public:
  explicit QwenWorkerClient(WorkerLimits limits = {}, PythonLocator locate_python = {});
  // Stops the worker.
  ~QwenWorkerClient();
  QwenWorkerClient(const QwenWorkerClient&) = delete;
  QwenWorkerClient& operator=(const QwenWorkerClient&) = delete;

  // True when a running worker was reused, false when one was started; or the start's error.
  std::expected<bool, std::string> ensure_ready_state(const QwenConfig& config);
  // A live worker for exactly this configuration's key; never starts or stops one.
  bool is_ready_for(const QwenConfig& config);
  // Logs "qwen: worker ready context={} worker={} model={} language={}" and returns the
  // transcript. A failed request leaves the worker in place unless it timed out.
  std::expected<std::string, std::string> transcribe(const QwenConfig& config, const std::filesystem::path& wav_path,
                                                     const diagnostics::DiagnosticsLogger& log,
                                                     std::string_view context);
  // Stops the worker, if any; the next use starts a new one.
  void reset();

 private:
  WorkerLimits limits_;
  PythonLocator locate_python_;
  base::Guarded<WorkerState> state_;
};

}  // namespace orvix::core::speech::qwen_worker
