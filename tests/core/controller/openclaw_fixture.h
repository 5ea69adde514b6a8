// A private home with the agent-gateway stand-in on the search path (also for the login shell
// that looks for it: the home's profile puts its folder first), per-command answers, the
// stand-in's record of its runs and an access to the gateway operations over that home.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/controller/openclaw.h"
#include "core/diagnostics.h"
#include "support/test_support.h"

namespace orvix::core::controller::testing {

inline constexpr const char* kHealthyGateway =
    R"({"rpc":{"ok":true},"service":{"command":{"sourcePath":"/opt/openclaw/gateway.js"},"loaded":true,"runtime":{"status":"running"}}})";
inline constexpr const char* kHealthyChannels =
    R"({"channelAccounts":{"telegram":[{"accountId":"default","running":true,"probe":{"ok":true}}]}})";

class OpenClawFixture : public ::testing::Test {
 protected:
  OpenClawFixture()
      : home_env_("HOME", home_.path().string()),
        tmp_env_("TMPDIR", (home_.path() / "tmp").string()),
        log_env_("OPENCLAW_STANDIN_LOG", (home_.path() / "runs.log").string()),
        answers_env_("OPENCLAW_STANDIN_ANSWERS", (home_.path() / "answers").string()),
        config_env_("OPENCLAW_STANDIN_CONFIG", config_path().string()) {
    namespace fs = std::filesystem;
    fs::create_directories(bin_dir());
    fs::create_directories(home_.path() / "tmp");
    fs::create_directories(home_.path() / "answers");
    fs::create_directories(resources_dir());
    fs::create_symlink(orvix::testing::fixtures_dir() / "bin" / "openclaw-standin", bin_dir() / "openclaw");
    path_env_ = std::make_unique<orvix::testing::ScopedEnv>("PATH", bin_dir().string() + ":/usr/bin:/bin");
    orvix::testing::write_text(home_.path() / ".profile", "PATH=\"" + bin_dir().string() + ":$PATH\"\n");
  }

  std::filesystem::path bin_dir() const { return home_.path() / "bin"; }
  std::filesystem::path resources_dir() const { return home_.path() / "Resources"; }
  std::filesystem::path config_path() const { return home_.path() / ".openclaw" / "openclaw.json"; }
  std::filesystem::path bridge_path() const {
    return diagnostics::support_dir() / "Integrations" / "OpenClaw" / "orvix-openclaw-stt.sh";
  }
  std::filesystem::path app_log_path() const { return home_.path() / "orvix.log"; }

  // The gateway program can no longer be found, neither by the login shell nor by name.
  void remove_gateway() {
    std::filesystem::remove(bin_dir() / "openclaw");
  }

  // What the stand-in answers to a command key ("gateway-status"); `run` 0 for every run without
  // an answer of its own, else the Nth run only.
  void answer(const std::string& key, const std::string& out, int exit_code = 0, const std::string& err = "",
              int run = 0) {
    const std::string base = (home_.path() / "answers" / key).string() + (run > 0 ? "." + std::to_string(run) : "");
    orvix::testing::write_text(base + ".out", out);
    orvix::testing::write_text(base + ".exit", std::to_string(exit_code));
    if (!err.empty()) orvix::testing::write_text(base + ".err", err);
  }

  // A gateway that is not running: no live configuration, no service.
  void answer_gateway_down() {
    answer("gateway-call-config.get", "", 1, "gateway not reachable\n");
  }
  void answer_healthy() {
    answer("gateway-status", kHealthyGateway);
    answer("channels-status", kHealthyChannels);
  }

  // The stand-in's runs, each its arguments joined by spaces.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    const auto path = home_.path() / "runs.log";
    if (!std::filesystem::exists(path)) return out;
    const std::string text = orvix::testing::read_text(path);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      for (char& c : line)
        if (c == '\t') c = ' ';
      out.push_back(std::move(line));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  void clear_runs() { std::filesystem::remove(home_.path() / "runs.log"); }

  std::string app_log() const {
    return std::filesystem::exists(app_log_path()) ? orvix::testing::read_text(app_log_path()) : std::string();
  }

  OpenClawAccess access(settings::SttProvider provider = settings::SttProvider::Whisper) {
    OpenClawAccess out;
    out.resources_dir = resources_dir();
    out.support_dir = diagnostics::support_dir();
    out.provider = provider;
    out.logger = diagnostics::DiagnosticsLogger{app_log_path(), false};
    out.cache = cache_;
    out.pause = [pauses = pauses_](std::chrono::milliseconds span) { pauses->push_back(span); };
    return out;
  }

  orvix::testing::TempDir home_;
  orvix::testing::ScopedEnv home_env_;
  orvix::testing::ScopedEnv tmp_env_;
  orvix::testing::ScopedEnv log_env_;
  orvix::testing::ScopedEnv answers_env_;
  orvix::testing::ScopedEnv config_env_;
  std::unique_ptr<orvix::testing::ScopedEnv> path_env_;
  OpenClawVerificationCache cache_ = std::make_shared<base::Guarded<std::optional<OpenClawStatusRecord>>>();
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses_ =
      std::make_shared<std::vector<std::chrono::milliseconds>>();
};

}  // namespace orvix::core::controller::testing
