// The coding-assistant app-server client: the one holder of at most one running app server for
// the whole process, shared by the account requests, the voice agent and the insertion workers.
// Its lock is held for a whole exchange (seconds, when the child is slow), so it is never taken
// with the controller mutex held, and nothing else is locked under it.
//
// Each operation locks the holder, starts a session when there is none, runs its exchange on it
// and drops the session when the exchange fails, so the next one starts a fresh child.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/agent_login_status.h"
#include "core/codex_app_server/session.h"
#include "core/text/cleanup.h"

namespace orvix::core {

inline constexpr const char* kCodexLockPoisoned = "Codex App Server lock poisoned.";

// What a correction gives back: the corrected text and the display name of the model that wrote it.
struct CodexCorrection {
  std::string text;
  std::string model;
  bool operator==(const CodexCorrection&) const = default;
};

// Its operations are virtual so that tests can stand in a scripted coding assistant.
class CodexAppServer {
 public:
  using Session = codex_app_server::protocol::Session;

  explicit CodexAppServer(codex_app_server::protocol::Limits limits = {});
  virtual ~CodexAppServer();
  CodexAppServer(const CodexAppServer&) = delete;
  CodexAppServer& operator=(const CodexAppServer&) = delete;

  // Blocking calls; run them on the blocking pool or a worker thread, never on the main thread.

  // The connection state; never fails: without an answering app server it is what the program's
  // "--version" says.
  virtual AgentLoginStatus status();
  // The status when already connected; otherwise starts the browser sign-in and returns its address.
  virtual std::expected<AgentLoginStatus, std::string> start_login();
  // Signs out, forgets the chosen model, and returns the status after it.
  virtual std::expected<AgentLoginStatus, std::string> logout();
  // The transcript (after the dictionary, before the rule cleanup) corrected along the cleaner's
  // edit switches by one ephemeral read-only turn. Refused before any exchange when it is blank,
  // longer than 16000 characters or no edit is asked for.
  virtual std::expected<CodexCorrection, std::string> correct_transcript(const std::string& transcript,
                                                                         const text::TextCleaner& cleaner);

  // The general form every operation above uses: runs `exchange(Session&)`, which returns a
  // std::expected<T, std::string>, on the live session with the holder locked, starting a session
  // first when there is none. A failed exchange drops the session. A poisoned lock gives
  // "Codex App Server lock poisoned." and a failed start its own text; the exchange does not run.
  template <typename Exchange>
  auto with_session(Exchange&& exchange) -> std::invoke_result_t<Exchange, Session&>;

 protected:
  // Empty until the first operation; protected so that a test can poison it.
  base::Guarded<std::unique_ptr<Session>> session_;

 private:
  codex_app_server::protocol::Limits limits_;
};

template <typename Exchange>
auto CodexAppServer::with_session(Exchange&& exchange) -> std::invoke_result_t<Exchange, Session&> {
  auto guard = session_.lock();
  if (!guard) return std::unexpected(std::string(kCodexLockPoisoned));
  std::unique_ptr<Session>& held = **guard;
  if (!held) {
    auto started = Session::start(limits_);
    if (!started) return std::unexpected(std::move(started.error()));
    held = std::move(*started);
  }
  auto outcome = std::forward<Exchange>(exchange)(*held);
  if (!outcome) held.reset();
  return outcome;
}

}  // namespace orvix::core
