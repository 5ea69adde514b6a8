#include "core/codex_app_server.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "core/codex_app_server/account.h"
#include "core/codex_app_server/correction.h"

namespace orvix::core {

namespace {

using base::Json;
using codex_app_server::protocol::member_at;
using codex_app_server::protocol::text_at;

// The non-null "account" of an "account/read" result, or none when it is missing or null.
const Json* signed_in_account(const Json& result) {
  const Json* account = member_at(result, {"account"});
  return account != nullptr && !account->is_null() ? account : nullptr;
}

}  // namespace

CodexAppServer::CodexAppServer(codex_app_server::protocol::Limits limits) : limits_(limits) {}

CodexAppServer::~CodexAppServer() = default;

AgentLoginStatus CodexAppServer::status() {
  auto read = with_session([](Session& session) -> std::expected<AgentLoginStatus, std::string> {
    auto result = session.request("account/read", Json::object());
    if (!result) return std::unexpected(result.error());
    const Json* account = signed_in_account(*result);
    if (account == nullptr) return codex_app_server::not_signed_in_status();
    // Without a model the account is still connected; the session stays.
    auto model = session.selected_model();
    return codex_app_server::connected_status(*account,
                                              model ? std::optional(model->display_name) : std::nullopt);
  });
  if (read) return std::move(*read);
  // The lock is released by now: the version query may take its time.
  return codex_app_server::fallback_status(read.error(), limits_.version);
}

std::expected<AgentLoginStatus, std::string> CodexAppServer::start_login() {
  AgentLoginStatus current = status();
  if (current.connected) return current;
  return with_session([](Session& session) -> std::expected<AgentLoginStatus, std::string> {
    auto result = session.request("account/login/start", Json{{"type", "chatgpt"}});
    if (!result) return std::unexpected(result.error());
    std::optional<std::string> url = text_at(*result, {"authUrl"});
    if (!url) return std::unexpected(std::string(codex_app_server::kNoSignInUrl));
    return codex_app_server::sign_in_started_status(std::move(*url));
  });
}

std::expected<AgentLoginStatus, std::string> CodexAppServer::logout() {
  auto signed_out = with_session([](Session& session) -> std::expected<void, std::string> {
    auto result = session.request("account/logout", Json::object());
    if (!result) return std::unexpected(result.error());
    session.clear_selected_model();
    return {};
  });
  if (!signed_out) return std::unexpected(signed_out.error());
  return status();
}

std::expected<CodexCorrection, std::string> CodexAppServer::correct_transcript(const std::string& transcript,
                                                                              const text::TextCleaner& cleaner) {
  namespace protocol = codex_app_server::protocol;
  const std::string trimmed(base::trim(transcript));
  const size_t chars = base::char_count(trimmed);
  if (chars == 0) return std::unexpected(std::string("Transcript is empty."));
  if (chars > protocol::kMaxTranscriptChars) {
    return std::unexpected(
        fmt::format("Transcript exceeds the {}-character Codex cleanup limit.", protocol::kMaxTranscriptChars));
  }
  const std::vector<std::string> edits = protocol::edit_phrases(cleaner);
  if (!cleaner.enabled || edits.empty()) return std::unexpected(std::string("No Codex cleanup operation is enabled."));

  return with_session([&](Session& session) -> std::expected<CodexCorrection, std::string> {
    auto account = session.request("account/read", Json::object());
    if (!account) return std::unexpected(account.error());
    if (signed_in_account(*account) == nullptr) {
      return std::unexpected(std::string("Connect a ChatGPT account before using Codex cleanup."));
    }
    auto model = session.selected_model();
    if (!model) return std::unexpected(model.error());

    auto thread = session.request("thread/start", protocol::thread_start_params(model->id));
    if (!thread) return std::unexpected(thread.error());
    std::optional<std::string> thread_id = text_at(*thread, {"thread", "id"});
    if (!thread_id) return std::unexpected(std::string("Codex App Server returned an invalid thread."));

    // A transcript that is not UTF-8 has no JSON string form.
    if (!base::is_valid_utf8(trimmed)) {
      return std::unexpected(std::string("Failed to encode transcript: invalid UTF-8 in the transcript"));
    }
    const std::string prompt = protocol::correction_prompt(edits, base::json_quote(trimmed));

    auto turn = session.request("turn/start", protocol::turn_start_params(*thread_id, model->id, prompt));
    if (!turn) return std::unexpected(turn.error());
    std::optional<std::string> turn_id = text_at(*turn, {"turn", "id"});
    if (!turn_id) return std::unexpected(std::string("Codex App Server returned an invalid turn."));

    auto completion = session.wait_for_turn(*thread_id, *turn_id);
    if (!completion) return std::unexpected(completion.error());
    auto message = protocol::final_agent_message(*completion);
    if (!message) return std::unexpected(message.error());
    auto corrected = protocol::parse_corrected_text(*message, chars);
    if (!corrected) return std::unexpected(corrected.error());
    if (auto checked = protocol::check_added_controls(*corrected, trimmed); !checked) {
      return std::unexpected(checked.error());
    }
    return CodexCorrection{std::move(*corrected), model->display_name};
  });
}

}  // namespace orvix::core
