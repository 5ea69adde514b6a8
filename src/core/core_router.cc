#include "core/core_router.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "base/log_text.h"
#include "core/controller/diagnostics_snapshot.h"
#include "core/controller/history_requests.h"
#include "core/controller/integrations.h"
#include "core/controller/models.h"
#include "core/controller/permission_request.h"
#include "core/controller/services.h"
#include "core/dictionary_draft.h"
#include "core/install_jobs.h"
#include "core/install_status.h"
#include "core/integration_routes.h"
#include "core/models.h"
#include "core/models_page_cache.h"
#include "core/permissions.h"

namespace orvix::core {

namespace {

using R = CoreRequest;

template <typename T, typename... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

template <typename T>
constexpr bool kRevealMethod = is_one_of<T, R::RevealWhisperModelsDir, R::RevealParakeetModelsDir, R::RevealQwenRuntimeDir>;
// The requests after which the model folders may hold something else.
template <typename T>
constexpr bool kChangesModelFiles = is_one_of<T, R::DeleteWhisperModel, R::DeleteParakeetModel, R::DeleteQwenModel,
                                              R::ClearWhisperDownloads, R::ClearParakeetDownloads>;

template <typename T>
constexpr bool kAgentMethod = is_one_of<T, R::GetAgentStatus, R::GetAgentCapabilities, R::StartAgentLogin,
                                        R::LogoutAgent, R::RunAgentIntent, R::PreviewAgentPlan,
                                        R::ConfirmAgentPlan, R::CancelAgentRun>;

template <typename T>
constexpr bool kHistoryMethod =
    is_one_of<T, R::GetTranscriptionHistory, R::ClearTranscriptionHistory, R::DeleteTranscriptionHistoryItem>;

// The history requests take from the controller only what they use and let go of its mutex
// before the store reads or writes: a write of the whole file must not hold up the controller.
// The reply still waits for the write, so what is acknowledged is on disk.
template <typename T>
std::expected<base::Json, std::string> route_history(CoreState& state, const T& variant) {
  controller::HistoryAccess access;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    access = controller::history_access(**guard);
  }
  if constexpr (std::is_same_v<T, R::GetTranscriptionHistory>) {
    return controller::get_transcription_history(access);
  } else if constexpr (std::is_same_v<T, R::ClearTranscriptionHistory>) {
    return controller::clear_transcription_history(access);
  } else {
    return controller::delete_transcription_history_item(access, variant.id);
  }
}

template <typename T>
constexpr bool kDictionaryDraftMethod = is_one_of<T, R::GetDictionaryDraft, R::SetDictionaryDraft,
                                                  R::ChangeDictionaryDraft, R::ClearDictionaryDraft>;

constexpr const char* kNoDraftStore = "The dictionary draft is not kept here.";

// The draft has its own lock: the controller is not needed, and a keystroke does not wait for a
// dictation that holds it. The file is written behind the answer.
template <typename T>
std::expected<base::Json, std::string> route_dictionary_draft(const CoreState& state, const T& variant) {
  if (!state.dictionary_draft) return std::unexpected(kNoDraftStore);
  auto& draft = *state.dictionary_draft;
  if constexpr (std::is_same_v<T, R::GetDictionaryDraft>) {
    return dictionary_draft::draft_payload(draft.get());
  } else {
    std::expected<dictionary_draft::Applied, std::string> done;
    if constexpr (std::is_same_v<T, R::SetDictionaryDraft>) done = draft.replace(variant.draft);
    else if constexpr (std::is_same_v<T, R::ChangeDictionaryDraft>) done = draft.change(variant.draft);
    else done = draft.clear(variant.draft);
    if (!done) return std::unexpected(std::move(done.error()));
    return dictionary_draft::applied_payload(*done);
  }
}

void forget_model_facts(const CoreState& state) {
  if (state.models_page_cache) state.models_page_cache->invalidate();
}

// Registers the install, runs the provider's job on the blocking pool and clears the entry.
std::expected<base::Json, std::string> route_install(CoreState& state, settings::SttProvider provider,
                                                     const std::string& model_id) {
  SharedInstallStatus table;
  std::shared_ptr<InstallLock> install_lock;
  switch (provider) {
    case settings::SttProvider::Whisper:
      table = state.whisper_install_status;
      break;
    case settings::SttProvider::Parakeet:
      table = state.parakeet_install_status;
      install_lock = state.parakeet_install_lock;
      break;
    case settings::SttProvider::Qwen:
      table = state.qwen_install_status;
      install_lock = state.qwen_install_lock;
      break;
  }
  InstallJobBody body = [provider, model_id, controller = state.controller, table, install_lock,
                         installers = state.installers] {
    return run_model_install_job(provider, model_id, controller, table, install_lock,
                                 installers ? *installers : InstallerOptions{});
  };
  auto reply = run_install_job(router_blocking_pool(state), table, model_id, std::move(body));
  forget_model_facts(state);
  return reply;
}

// The dispatcher's "request_permission" arm, with the prompt asked outside the controller mutex: a
// prompt may stay open for minutes, and hotkeys, other requests and engine events must not wait
// for the user meanwhile.
std::expected<base::Json, std::string> route_permission_request(CoreState& state, PermissionKind kind) {
  platform::Platform app;
  PermissionState before = PermissionState::unknown;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    app = (*guard)->app;
    before = permission_status(app, kind);
  }
  const bool prompt_attempted = ask_for_permission(app, kind, before);
  auto guard = lock_arc(state.controller);
  if (!guard) return std::unexpected(guard.error());
  controller::CoreController& c = **guard;
  base::Json report = controller::finish_permission_request(c, kind, before, prompt_attempted);
  (void)c.sync_onboarding_completion();
  c.refresh_tray_menu();
  return report;
}

// The models screen: only the settings snapshot is taken under the controller mutex; the folder
// walks and interpreter checks behind the payload (kept between requests when the core state has
// a cache) run after it is released, so dictation never waits for them.
std::expected<base::Json, std::string> route_models_page_state(CoreState& state) {
  std::filesystem::path resources;
  settings::AppSettings effective;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    resources = (*guard)->resources_dir;
    effective = settings::apply_env_overrides((*guard)->settings.snapshot());
  }
  if (state.models_page_cache) return state.models_page_cache->payload(resources, effective);
  return models::models_page_state_payload(resources, effective);
}

// A reveal starts the file manager: not with the controller mutex held.
template <typename T>
std::expected<base::Json, std::string> route_reveal(CoreState& state) {
  platform::Platform app;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    app = (*guard)->app;
  }
  std::expected<void, std::string> revealed;
  if constexpr (std::is_same_v<T, R::RevealWhisperModelsDir>) revealed = controller::reveal_whisper_models_dir(app);
  if constexpr (std::is_same_v<T, R::RevealParakeetModelsDir>) revealed = controller::reveal_parakeet_models_dir(app);
  if constexpr (std::is_same_v<T, R::RevealQwenRuntimeDir>) revealed = controller::reveal_qwen_runtime_dir(app);
  if (!revealed) return std::unexpected(revealed.error());
  return base::Json(true);
}

// Opening the log waits up to seconds for the desktop's opener: not with the controller mutex held.
// A developer tool, refused as the dispatcher refuses the others outside dev and preview builds.
std::expected<base::Json, std::string> route_open_logs(CoreState& state) {
  platform::Platform app;
  std::string log_path;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    if (auto allowed = controller::ensure_dev_tools_enabled((*guard)->app_identifier()); !allowed) {
      return std::unexpected(allowed.error());
    }
    app = (*guard)->app;
    log_path = (*guard)->logger.log_path();
  }
  if (auto opened = controller::open_log_file(app, log_path); !opened) return std::unexpected(opened.error());
  return base::Json(true);
}

// The dispatcher's "clear_qwen_downloads" arm with the trash tool run between two holds of the
// controller mutex: moving a runtime of gigabytes can take a while. A dictation started in between
// finds the runtime gone, as it would after the clear.
std::expected<base::Json, std::string> route_clear_qwen_downloads(CoreState& state) {
  platform::Platform app;
  {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    if (auto begun = controller::begin_qwen_clear(**guard); !begun) return std::unexpected(begun.error());
    app = (*guard)->app;
  }
  auto moved = controller::move_qwen_setup_to_trash(app);
  forget_model_facts(state);
  if (!moved) return std::unexpected(moved.error());
  auto guard = lock_arc(state.controller);
  if (!guard) return std::unexpected(guard.error());
  if (auto finished = controller::finish_qwen_clear(**guard); !finished) return std::unexpected(finished.error());
  (void)(*guard)->sync_onboarding_completion();
  return base::Json(true);
}

}  // namespace

bool hud_bridge_allows(std::string_view method) {
  return method == "get_diagnostics_snapshot" || method == "get_config" || method == "stop_dictation" ||
         method == "open_whisper_installer" || method == "open_permission_settings";
}

std::optional<std::string> hud_bridge_refusal(std::string_view method) {
  if (hud_bridge_allows(method)) return std::nullopt;
  return fmt::format("The HUD may not call {}.", method);
}

std::string_view caller_name(RequestCaller caller) {
  switch (caller) {
    case RequestCaller::MainWindowUi: return "main_window_ui";
    case RequestCaller::Tray: return "tray";
    case RequestCaller::HudBridge: return "hud_bridge";
    case RequestCaller::Diagnostics: return "diagnostics";
  }
  return "unknown";
}

bool is_quiet_method(std::string_view method) {
  return method == "get_config" || method == "get_onboarding_status";
}

int64_t elapsed_millis(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto subsec_nanos = (elapsed - secs).count();
  return secs.count() * 1000 + subsec_nanos / 1'000'000;
}

void log_core_request_start(const controller::CoreController& controller, std::string_view method) {
  if (is_quiet_method(method)) return;
  controller.logger.log(fmt::format("core_request start: {}", base::loggable_field(method)));
}

void log_core_request_end(const controller::CoreController& controller, std::string_view method,
                          std::chrono::nanoseconds elapsed, const std::optional<std::string>& error) {
  const int64_t millis = elapsed_millis(elapsed);
  const std::string name = base::loggable_field(method);
  if (error) {
    controller.logger.log(fmt::format("core_request end: {} error after {}ms ({})", name, millis,
                                      base::loggable_field(*error, kLoggedErrorMaxBytes)));
  } else if (!is_quiet_method(method)) {
    controller.logger.log(fmt::format("core_request end: {} ok after {}ms", name, millis));
  }
  if (millis >= kSlowRequestMillis) controller.logger.log(fmt::format("core_request slow: {} took {}ms", name, millis));
}

void log_request_start(const CoreState& state, std::string_view method) {
  auto guard = lock_arc(state.controller);
  if (!guard) return;
  log_core_request_start(**guard, method);
}

void log_request_end(const CoreState& state, std::string_view method, std::chrono::nanoseconds elapsed,
                     const std::optional<std::string>& error) {
  auto guard = lock_arc(state.controller);
  if (!guard) return;
  log_core_request_end(**guard, method, elapsed, error);
}

std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params) {
  return core_request_command(state, caller, method, params, [] { return std::chrono::steady_clock::now(); });
}

namespace {

std::expected<base::Json, std::string> timed_request(CoreState& state, RequestCaller caller, std::string_view method,
                                                     const base::Json& params, const MonotonicClock& now,
                                                     CallDeadline deadline) {
  const auto started = now();
  log_request_start(state, method);
  auto outcome = state.request(caller, std::string(method), params, deadline);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - started);
  log_request_end(state, method, elapsed, outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
  return outcome;
}

}  // namespace

std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params,
                                                            const MonotonicClock& now) {
  return timed_request(state, caller, method, params, now, CallDeadline::from_now());
}

std::expected<base::Json, std::string> core_request_command(CoreState& state, RequestCaller caller,
                                                            std::string_view method, const base::Json& params,
                                                            CallDeadline deadline) {
  return timed_request(state, caller, method, params, [] { return std::chrono::steady_clock::now(); }, deadline);
}

base::ThreadPool& router_blocking_pool(const CoreState& state) {
  if (state.shell) return state.shell->blocking_pool();
  // Never destroyed: a job still running at exit must not hold the process up.
  static base::ThreadPool* const own_pool = new base::ThreadPool();
  return *own_pool;
}

std::expected<base::Json, std::string> CoreState::request(RequestCaller caller, std::string_view method,
                                                          const base::Json& params) {
  return request(caller, method, params, CallDeadline::from_now());
}

std::expected<base::Json, std::string> CoreState::request(RequestCaller caller, std::string_view method,
                                                          const base::Json& params, CallDeadline deadline) {
  // The HUD page is a web page that only shows the state and offers a stop and two shortcuts:
  // it gets no further into the core than that.
  if (caller == RequestCaller::HudBridge) {
    if (auto refusal = hud_bridge_refusal(method)) {
      if (auto guard = lock_arc(controller)) {
        (*guard)->logger.log(fmt::format("core_request refused: {} from {}", base::loggable_field(method),
                                         caller_name(caller)));
      }
      return std::unexpected(std::move(*refusal));
    }
  }
  auto parsed = CoreRequest::parse(method, params);
  if (!parsed) return std::unexpected(parsed.error());
  const CoreRequest& request = *parsed;

  using Reply = std::expected<base::Json, std::string>;
  return std::visit(
      [&](const auto& variant) -> Reply {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, R::InstallWhisper>) {
          return route_install(*this, settings::SttProvider::Whisper, variant.model_id);
        } else if constexpr (std::is_same_v<T, R::InstallParakeet>) {
          return route_install(*this, settings::SttProvider::Parakeet, variant.model_id);
        } else if constexpr (std::is_same_v<T, R::InstallQwen>) {
          return route_install(*this, settings::SttProvider::Qwen, variant.model_id);
        } else if constexpr (std::is_same_v<T, R::GetModelsPageState>) {
          return route_models_page_state(*this);
        } else if constexpr (kRevealMethod<T>) {
          return route_reveal<T>(*this);
        } else if constexpr (std::is_same_v<T, R::ClearQwenDownloads>) {
          return route_clear_qwen_downloads(*this);
        } else if constexpr (std::is_same_v<T, R::OpenLogs>) {
          return route_open_logs(*this);
        } else if constexpr (std::is_same_v<T, R::GetWhisperInstallStatus>) {
          return install_status_payload(*whisper_install_status);
        } else if constexpr (std::is_same_v<T, R::GetParakeetInstallStatus>) {
          return install_status_payload(*parakeet_install_status);
        } else if constexpr (std::is_same_v<T, R::GetQwenInstallStatus>) {
          return install_status_payload(*qwen_install_status);
        } else if constexpr (kAgentMethod<T>) {
          return handle_agent_request(*this, caller, request, deadline);
        } else if constexpr (std::is_same_v<T, R::RequestPermission>) {
          return route_permission_request(*this, variant.kind);
        } else if constexpr (kHistoryMethod<T>) {
          return route_history(*this, variant);
        } else if constexpr (controller::kIntegrationRequest<T>) {
          return route_integration_request(*this, caller, request);
        } else if constexpr (kDictionaryDraftMethod<T>) {
          return route_dictionary_draft(*this, variant);
        } else {
          auto reply = logging_controller_poisoning(controller, method, [&]() -> Reply {
            auto guard = lock_arc(controller);
            if (!guard) return std::unexpected(guard.error());
            return (*guard)->dispatch(request);
          });
          if constexpr (kChangesModelFiles<T>) forget_model_facts(*this);
          // Saved, the rows are no draft any more, even if the page goes before it says so.
          if constexpr (std::is_same_v<T, R::SetDictionaryUserEntries>) {
            if (reply && dictionary_draft) dictionary_draft->saved(variant.entries);
          }
          return reply;
        }
      },
      request.value);
}

}  // namespace orvix::core
