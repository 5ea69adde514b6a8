// A private PulseAudio daemon for tests: its own runtime, state and config folders, a
// native-protocol socket in the test's folder (no network module), one null sink whose monitor
// is the only source. The environment points at it while the object lives; it is stopped by pid.
#pragma once

#include <signal.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/test_support.h"

namespace orvix::testing {

class PulseDaemon {
 public:
  static constexpr const char* kSinkName = "orvix_test";
  static constexpr const char* kMonitorName = "Monitor of OrvixTestSink";

  explicit PulseDaemon(const std::filesystem::path& root)
      : socket_(root / "native"),
        home_("HOME", root.string()),
        config_("XDG_CONFIG_HOME", (root / "config").string()),
        runtime_("XDG_RUNTIME_DIR", (root / "xdg").string()),
        pulse_runtime_("PULSE_RUNTIME_PATH", (root / "run").string()),
        pulse_state_("PULSE_STATE_PATH", (root / "state").string()),
        server_("PULSE_SERVER", "unix:" + socket_.string()) {
    std::filesystem::create_directories(root / "xdg");
    std::filesystem::permissions(root / "xdg", std::filesystem::perms::owner_all);
    base::ProcessSpec command;
    command.argv = {"pulseaudio",
                    "-n",
                    "--daemonize=no",
                    "--exit-idle-time=-1",
                    "--use-pid-file=no",
                    "--disable-shm=yes",
                    "--realtime=no",
                    "--high-priority=no",
                    "--log-target=stderr",
                    "-L",
                    "module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
                    "-L",
                    std::string("module-null-sink sink_name=") + kSinkName +
                        " sink_properties=device.description=OrvixTestSink"};
    command.stdout_mode = base::StreamMode::kFile;
    command.stdout_file = root / "pulseaudio.log";
    command.stderr_mode = base::StreamMode::kFile;
    command.stderr_file = root / "pulseaudio.err";
    auto child = base::Child::spawn(command);
    if (!child) {
      error_ = "cannot start pulseaudio: " + child.error().text();
      return;
    }
    child_ = std::move(*child);
  }

  ~PulseDaemon() { stop(); }

  const std::string& error() const { return error_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool running() const { return child_ && child_->running(); }

  // Waits until the server answers `connect` (which tries once), at most 15 s.
  template <typename Connect>
  auto wait_until_answering(Connect connect) -> decltype(connect()) {
    using namespace std::chrono_literals;
    if (!child_) return std::unexpected(error_);
    std::string last = "not tried";
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!child_->running()) return std::unexpected("pulseaudio exited: " + last);
      auto answer = connect();
      if (answer) return answer;
      last = answer.error();
      std::this_thread::sleep_for(100ms);
    }
    return std::unexpected("no answer from pulseaudio: " + last);
  }

  // Plays the sound file into the null sink, where the monitor (the microphone) hears it.
  std::expected<void, std::string> play(const std::filesystem::path& file) const {
    base::ProcessSpec command;
    command.argv = {"paplay", std::string("--device=") + kSinkName, file.string()};
    command.timeout = std::chrono::seconds(30);
    auto played = base::run_process(command);
    if (!played) return std::unexpected(played.error().text());
    if (!played->success()) return std::unexpected("paplay " + played->status_text() + ": " + played->stderr_text);
    return {};
  }

  // pactl on this daemon (the environment points at it); what it printed, trimmed.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const {
    base::ProcessSpec command;
    command.argv = {"pactl"};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.timeout = std::chrono::seconds(10);
    auto ran = base::run_process(command);
    if (!ran) return std::unexpected(ran.error().text());
    if (!ran->success()) return std::unexpected("pactl " + ran->status_text() + ": " + ran->stderr_text);
    std::string out = ran->stdout_text;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // A microphone that hears a 440 Hz tone all the time, made the default source: an idle null
  // sink's monitor may deliver nothing for seconds, which a take reports as a silent microphone.
  // The module's index, to unload it with.
  std::expected<std::string, std::string> use_a_sine_microphone() const {
    auto module = pactl({"load-module", "module-sine-source", "source_name=orvix_sine", "frequency=440",
                         "source_properties=device.description=SineMicrophone"});
    if (!module) return module;
    if (auto made = pactl({"set-default-source", "orvix_sine"}); !made) return std::unexpected(made.error());
    return module;
  }

  // SIGTERM to the daemon's pid, then a kill if it does not end in time.
  bool stop() {
    using namespace std::chrono_literals;
    if (!child_) return false;
    ::kill(child_->pid(), SIGTERM);
    const bool ended = child_->wait_for(5000ms).has_value();
    if (!ended) child_->kill_and_reap();
    child_.reset();
    return ended;
  }

 private:
  std::filesystem::path socket_;
  ScopedEnv home_;
  ScopedEnv config_;
  ScopedEnv runtime_;
  ScopedEnv pulse_runtime_;
  ScopedEnv pulse_state_;
  ScopedEnv server_;
  std::unique_ptr<base::Child> child_;
  std::string error_;
};

}  // namespace orvix::testing
