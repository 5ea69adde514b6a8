// A core state over the fixture's controller (headless platform, private home folder, shell loop
// running), with fresh shared tables and the shell's blocking pool for the router's jobs; the
// rest of spawn (threads, hotkeys, pollers) is left out.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "core/codex_app_server.h"
#include "core/controller/controller_fixture.h"
#include "core/core_state.h"
#include "core/install_status.h"

namespace orvix::core::testing {

// Marks the guarded value poisoned, as a holder that failed inside the lock would.
template <typename T>
void poison(base::Guarded<T>& guarded) {
  try {
    auto guard = guarded.lock_ignoring_poison();
    throw std::runtime_error("fail inside the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
}

class CoreStateFixture : public controller::testing::ControllerFixture {
 protected:
  CoreStateFixture() {
    state_.controller = build_shared();
    state_.app_server = std::make_shared<CodexAppServer>();
    state_.whisper_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.parakeet_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.qwen_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.parakeet_install_lock = std::make_shared<InstallLock>();
    state_.qwen_install_lock = std::make_shared<InstallLock>();
    state_.agent_pending_runs = std::make_shared<base::Guarded<PendingAgentRuns>>();
    state_.shell = backends_.shell;
  }

  // One request from the main window's page, through the router.
  std::expected<base::Json, std::string> request(std::string_view method, const base::Json& params) {
    return state_.request(RequestCaller::MainWindowUi, method, params);
  }

  // No coding assistant anywhere: the client finds no program, and never one of this machine's.
  controller::testing::ScopedEnv codex_binary_env_{"ORVIX_CODEX_BINARY", (home_.path() / "no-codex").string()};
  CoreState state_;
};

}  // namespace orvix::core::testing
