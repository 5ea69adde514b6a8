// The coding assistant as tests meet it: the stand-in program (tests/fixtures/bin/codex-standin)
// named by ORVIX_CODEX_BINARY, a private home and assistant state folder, a scenario file that
// scripts the stand-in's answers, and its record of every start and every line it was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "core/codex_app_server/session.h"
#include "support/test_support.h"

namespace orvix::core::codex_app_server::testing {

using namespace std::chrono_literals;
using base::Json;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;

inline std::filesystem::path codex_standin() { return orvix::testing::fixtures_dir() / "bin" / "codex-standin"; }

// Short limits, so that a silent stand-in costs little, but long enough for an answer on a busy
// machine; the interpreter's start may take seconds there, so the start and the version query have
// all the time they need.
inline protocol::Limits short_limits() { return protocol::Limits{2s, 2s, 120s, 120s}; }
// Limits that only a disconnection can end within a test's run.
inline protocol::Limits endless_limits() { return protocol::Limits{120s, 120s, 120s, 120s}; }

class CodexStandinFixture : public ::testing::Test {
 protected:
  CodexStandinFixture()
      : home_env_("HOME", home_.path().string()),
        binary_env_("ORVIX_CODEX_BINARY", codex_standin().string()),
        codex_home_env_("ORVIX_CODEX_HOME", codex_home_dir().string()),
        script_env_("CODEX_STANDIN_SCRIPT", script_path().string()),
        record_env_("CODEX_STANDIN_RECORD", record_path().string()) {
    scenario(Json::object());
  }

  std::filesystem::path codex_home_dir() const { return home_.path() / "codex-home"; }
  std::filesystem::path script_path() const { return home_.path() / "scenario.json"; }
  std::filesystem::path record_path() const { return home_.path() / "record.jsonl"; }

  // What the stand-in is to do, from now on (a running stand-in has read its scenario already).
  void scenario(const Json& script) { orvix::testing::write_text(script_path(), script.dump()); }
  // A scenario whose only member scripts the requests of one method: `steps` as the stand-in's
  // "methods" entry.
  void script_method(const std::string& method, const Json& steps) { scenario(Json{{"methods", {{method, steps}}}}); }

  // Every record event, in order.
  std::vector<Json> record() const {
    std::vector<Json> out;
    if (!std::filesystem::exists(record_path())) return out;
    const std::string text = orvix::testing::read_text(record_path());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(Json::parse(text.substr(start, end - start)));
    }
    return out;
  }
  size_t starts() const {
    size_t count = 0;
    for (const Json& event : record()) count += event["event"] == "start" ? 1 : 0;
    return count;
  }
  // The lines the stand-in read, as text.
  std::vector<std::string> received_lines() const {
    std::vector<std::string> out;
    for (const Json& event : record())
      if (event["event"] == "received") out.push_back(event["text"].get<std::string>());
    return out;
  }
  std::vector<Json> received() const {
    std::vector<Json> out;
    for (const std::string& line : received_lines()) out.push_back(Json::parse(line));
    return out;
  }
  // The methods of the requests it read, in order ("initialized" included).
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Json& message : received()) out.push_back(message.value("method", ""));
    return out;
  }
  // The last request of a method the stand-in read; null when there is none.
  Json last_request(const std::string& method) const {
    Json found;
    for (const Json& message : received())
      if (message.value("method", "") == method) found = message;
    return found;
  }
  // Waits until the stand-in has read `count` lines (they reach its record a moment after us).
  bool wait_for_received(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (received_lines().size() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv binary_env_;
  ScopedEnv codex_home_env_;
  ScopedEnv script_env_;
  ScopedEnv record_env_;
};

}  // namespace orvix::core::codex_app_server::testing
