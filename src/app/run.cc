#include "app/run.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/capability.h"
#include "app/desktop_shell.h"
#include "app/dock_policy.h"
#include "app/favicon.h"
#include "app/plugin_commands.h"
#include "app/session_bus.h"
#include "app/single_instance.h"
#include "app/tray.h"
#include "app/updater/release_updater.h"
#include "app/web_assets.h"
#include "app/windows.h"
#include "base/files.h"
#include "base/json_text.h"
#include "core/audio_capture.h"
#include "core/controller/dictation.h"
#include "core/controller/history_requests.h"
#include "core/core_router.h"
#include "core/diagnostics.h"
#include "core/dictionary_draft.h"
#include "core/speech/speech_paths.h"
#include "core/speech/temp_files.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/page_plugins.h"
#include "platform/headless/web_host.h"
#include "platform/xdg/os_release_system_info.h"
#include "platform/xdg/xdg_login_items.h"
#include "platform/xdg/xdg_opener.h"
#include "platform/xdg/xdg_workspace.h"
#if defined(ORVIX_HAVE_PULSEAUDIO)
#include "platform/linux/pulse_audio_input.h"
#endif
#include "platform/desktop_choice.h"
#if defined(ORVIX_HAVE_X11)
#include "platform/linux/x11_desktop.h"
#endif

namespace orvix::app::run {

namespace {

using platform::Platform;

constexpr const char* kMainLabel = windows::kMainWindowLabel;
constexpr const char* kHudLabel = windows::kHudWindowLabel;

struct ContextJob {
  const std::function<ApplicationContext()>* builder = nullptr;
  std::optional<ApplicationContext> context;
  std::string failure;
};

void* run_context_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context = (*job->builder)();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

std::string invalid_args(std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, kCoreRequestCommand, why);
}

bool desktop_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Hands the address to the desktop's browser, without waiting for it. The secret must not travel
// on a command line, which every local user can read: the browser gets a private page that
// forwards it to the address.
void open_in_browser(const std::string& url) {
  std::string target = base::json_quote(url);
  for (size_t at = target.find('<'); at != std::string::npos; at = target.find('<', at)) target.replace(at, 1, "\\u003c");
  const std::filesystem::path page = core::diagnostics::support_dir() / "open-window.html";
  const std::string html =
      "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\"><title>Orvix</title>"
      "<script>location.replace(" + target + ");</script>\n";
  if (!base::create_private_dirs(page.parent_path()) || !base::write_file_atomic(page, html, 0600)) return;
  // Not waited for, and a browser the opener started stays when the opener is ended. Without an
  // opener the address is printed; the browser can be opened by hand.
  (void)platform::open_with_desktop(page.string(), std::chrono::milliseconds(0), std::chrono::seconds(60));
}

// The application's audio input: the PulseAudio server when one answers, else an input without
// devices.
std::shared_ptr<platform::AudioInput> pick_audio_input(std::shared_ptr<platform::AudioInput> fallback) {
#if defined(ORVIX_HAVE_PULSEAUDIO)
  if (auto pulse = platform::make_pulse_audio_input(std::chrono::milliseconds(1000))) return *pulse;
#endif
  return fallback;
}

// The desktop's key tap, clipboard, windows and focus where an X display answers (or
// ORVIX_DESKTOP says so); the in-memory ones otherwise, or when the display cannot be used.
void install_desktop_services(Platform& services) {
  if (platform::desktop_backend_choice() != platform::DesktopChoice::x11) return;
#if defined(ORVIX_HAVE_X11)
  if (auto installed = platform::install_x11_desktop(services); !installed) {
    std::fprintf(stderr, "orvix: the X11 desktop cannot be used (%s); hotkeys and typing stay off\n",
                 installed.error().c_str());
  }
#endif
}

// The shell plugins never pretend. Addresses open through the desktop's opener where there is a
// desktop, else the calling page opens them in a tab of its own browser; file dialogs and
// notifications are refused in words until the desktop shell brings GTK's file chooser and the
// desktop's notification service.
void install_plugins(Platform& services) {
  if (platform::desktop_backend_choice() == platform::DesktopChoice::x11) {
    services.opener = std::make_shared<platform::XdgOpener>();
  } else {
    services.opener = std::make_shared<platform::PageOpener>();
  }
  services.dialog = std::make_shared<platform::NoFileDialog>();
  services.notification = std::make_shared<platform::NoNotificationService>();
}

}  // namespace

platform::AssetProvider asset_provider(const AssetTable* table) {
  return [table](std::string_view path, bool brotli_ok) -> std::optional<platform::ServedAsset> {
    if (table == nullptr) return std::nullopt;
    auto asset = resolve_web_asset(*table, path, brotli_ok);
    if (!asset) return std::nullopt;
    return platform::ServedAsset{asset->mime_type, std::string(asset->bytes.begin(), asset->bytes.end()),
                                 asset->brotli};
  };
}

namespace {

// One instance per data folder: a second start would replace the page host's secret and share
// the history's temporary file. A start that finds the folder held asks the running instance to
// show its main window, prints the address it gives, as a first start prints its own, and ends
// with status 0. A running instance that does not answer may be quitting: the start waits for the
// folder a while and then starts; when the folder stays held with no answer, nothing was shown,
// and the start says so and ends with status 1. A start that cannot take the lock safely says
// why and ends with status 1: going on could put two instances on one data folder. None means
// this start holds the folder.
std::optional<int> hand_over_to_running_instance(std::shared_ptr<single_instance::InstanceLock>& lock,
                                                 const std::filesystem::path& locks_table) {
  single_instance::Claim claimed =
      single_instance::claim(core::diagnostics::support_dir(), std::chrono::seconds(15), locks_table);
  if (claimed.lock) {
    lock = std::move(claimed.lock);
    return std::nullopt;
  }
  if (claimed.shown) {
    // Only what reads as the app's own address reaches the terminal.
    if (!claimed.shown->empty() && single_instance::is_own_answer(*claimed.shown)) {
      std::cout << *claimed.shown << std::endl;
    }
    std::fputs("orvix: already running; its main window is shown\n", stderr);
    return 0;
  }
  std::fprintf(stderr, "orvix: %s\n", claimed.refusal.c_str());
  return 1;
}

// Later starts ask through the lock's socket: show the main window, answer with its address. An
// event loop that takes no more tasks is ending: this instance is quitting, and a start that asks
// now must start on its own once it has gone.
void answer_show_requests(single_instance::InstanceLock* lock, const Platform& app, std::string address) {
  if (lock == nullptr) return;
  lock->serve([app, address = std::move(address)]() -> std::optional<std::string> {
    if (!app.shell || !app.shell->post([] {})) return std::nullopt;
    windows::open_main_window_inner(app, "", true);
    return address;
  });
}

}  // namespace

std::shared_ptr<PluginCommands> make_plugin_commands(platform::Platform services,
                                                     std::shared_ptr<const ApplicationContext> shared) {
  const ApplicationContext& context = *shared;
  if (context.plugin_config("updater") == nullptr) services.updater = nullptr;
  PluginCommands::Settings settings;
  settings.name = context.config.product_name;
  settings.version = context.version();
  settings.identifier = context.identifier();
  settings.windows = context.config.windows;
  settings.url_scope = [shared](std::string_view url, std::optional<std::string_view> with) {
    return check_open_url(shared->permissions.table, url, with);
  };
  settings.urls_open_in_page = std::dynamic_pointer_cast<platform::PageOpener>(services.opener) != nullptr;
  const char* home = std::getenv("HOME");
  settings.home = home != nullptr && *home != '\0' ? home : "/";
  settings.app_data = core::diagnostics::support_dir();
  settings.app_log = core::diagnostics::log_dir();
  if (auto executable = core::speech::speech_paths::current_executable()) {
    settings.resources = executable->parent_path().parent_path() / "Resources";
  }
  return std::make_shared<PluginCommands>(std::move(services), std::move(settings));
}

std::expected<ApplicationContext, ContextFailure> build_context_on_thread(
    const std::function<ApplicationContext()>& builder) {
  ContextJob job;
  job.builder = &builder;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return std::unexpected(ContextFailure{true, "unable to create thread with 8MiB stack"});
  }
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kContextThreadStackSize) == 0 &&
                       pthread_create(&thread, &attributes, run_context_job, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::unexpected(ContextFailure{true, "unable to create thread with 8MiB stack"});
  (void)pthread_setname_np(thread, kContextThreadName);
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(ContextFailure{false, job.failure});
  return std::move(*job.context);
}

std::optional<platform::LogicalSize> hud_aspect_resize(platform::PhysicalSize physical, double scale) {
  if (!(scale >= 1.0) || !std::isfinite(scale)) scale = 1.0;
  const double width = physical.width / scale;
  const double height = std::round(kHudAspectHeight * width / kHudAspectWidth);
  if (std::abs(physical.height / scale - height) < 1.0) return std::nullopt;
  return platform::LogicalSize{std::max(width, 1.0), std::max(height, 1.0)};
}

bool show_window_requested(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

void handle_window_event(const Platform& app, const HudResizeGuard& guard, platform::Window& window,
                         platform::WindowEvent& event) {
  const std::string label = window.label();
  if (label == kMainLabel && event.kind == platform::WindowEvent::Kind::close_requested) {
    event.prevent_close();
    (void)window.hide();
    // The window is the only way in and out where no tray host shows the icon.
    if (app.shell && app.shell->state<WithoutTrayHost>()) {
      app.shell->exit(0);
      return;
    }
    dock_policy::apply_presence(app, false, dock_policy::read_window_visibility(app, kHudLabel));
    return;
  }
  if (label == kHudLabel && event.kind == platform::WindowEvent::Kind::resized) {
    if (guard->exchange(false)) return;  // the event of our own resize
    const double scale = window.scale_factor().value_or(1.0);
    const auto target = hud_aspect_resize(event.size, scale);
    if (!target) return;
    guard->store(true);
    (void)window.set_size(*target);
  }
}

void handle_page_load(platform::WebView& web_view, platform::PageLoadEvent event) {
  if (event != platform::PageLoadEvent::finished) return;
  (void)web_view.eval(kRuntimeMarkerScript);
}

std::expected<void, std::string> setup(const Platform& app, const ApplicationContext& context,
                                       core::CoreStateOptions options) {
  if (auto hud = windows::ensure_hud_window(app); !hud) return std::unexpected(hud.error());

  auto spawned = core::CoreState::spawn(app, std::move(options));
  if (!spawned) return std::unexpected(spawned.error());
  auto state = std::make_shared<core::CoreState>(std::move(*spawned));
  const core::controller::TrayStateSnapshot snapshot = state->tray_state_snapshot();
  if (app.shell) app.shell->manage(state);

  if (auto tray = tray::setup_tray(app, snapshot, context.identifier(), context.default_window_icon); !tray) {
    return std::unexpected(tray.error());
  }
  // The core's threads already run (the update check among them): a change they made after the
  // snapshot found no tray to refresh.
  (void)tray::sync_tray_menu(app, state->tray_state_snapshot());

  // The native HUD's panel and page are made now, hidden: a first show then only reveals a page
  // that has already painted, instead of a panel that is still empty for its first seconds.
  if (windows::use_native_hud_panel()) {
    core::settings::HudSize size = core::settings::HudSize::Medium;
    if (auto controller = state->controller->lock()) size = (*controller)->settings.snapshot().hud_size;
    (void)windows::sync_hud_window(app, size);
  }

  if (snapshot.setup_complete) {
    dock_policy::apply_presence(app, false, dock_policy::read_window_visibility(app, kHudLabel));
  } else {
    windows::open_main_window_inner(app, kSetupRoute, false);
  }

  if (auto main = app.windows ? app.windows->window(kMainLabel) : nullptr) {
    (void)main->web_view().eval(kRuntimeMarkerScript);
    constexpr platform::Rgba kClear{0, 0, 0, 0};
    if (main->set_background_color(kClear)) (void)main->web_view().set_background_color(kClear);
    (void)main->set_effects(platform::WindowEffects{{"underWindowBackground"}, "followsWindowActiveState", 12.0});
  }

  if (show_window_requested(std::getenv("ORVIX_SHOW_WINDOW"))) {
    windows::open_main_window_inner(app, "", false);
  } else if (snapshot.setup_complete && app.shell && app.shell->state<WithoutTrayHost>()) {
    windows::open_main_window_inner(app, "", false);
  }
  return {};
}

bool handle_command(const Platform& app, platform::Invocation& invocation) {
  if (invocation.command != kCoreRequestCommand) return false;
  const base::Json& args = invocation.args;
  if (!args.is_object() || !args.contains("method")) {
    invocation.respond(std::unexpected(invalid_args("method", "command core_request missing required key method")));
    return true;
  }
  if (!args["method"].is_string()) {
    invocation.respond(std::unexpected(invalid_args("method", "invalid type, expected a string")));
    return true;
  }
  if (!args.contains("params")) {
    invocation.respond(std::unexpected(invalid_args("params", "command core_request missing required key params")));
    return true;
  }
  auto state = app.shell ? app.shell->state<core::CoreState>() : nullptr;
  if (!state) {
    invocation.respond(std::unexpected(std::string(
        "state not managed for field `state` on command `core_request`. You must call `.manage()` before using this command")));
    return true;
  }
  std::string method = args["method"].get<std::string>();
  base::Json params = args["params"];
  auto respond = std::move(invocation.respond);
  // Only the main window's page speaks as the main window; the HUD's page is held to less.
  const core::RequestCaller caller = invocation.window_label == windows::kMainWindowLabel
                                         ? core::RequestCaller::MainWindowUi
                                         : core::RequestCaller::HudBridge;
  // The page's wait started when the host took the call, before it reached the pool.
  app.shell->blocking_pool().spawn([state, caller, method = std::move(method), params = std::move(params), respond,
                                    deadline = core::CallDeadline::from_now()]() {
    std::expected<base::Json, std::string> outcome;
    try {
      outcome = core::core_request_command(*state, caller, method, params, deadline);
    } catch (const std::exception& error) {
      outcome = std::unexpected(std::string(error.what()));
    } catch (...) {
      outcome = std::unexpected(std::string("The request failed."));
    }
    respond(std::move(outcome));
  });
  return true;
}

std::expected<void, std::string> check_invocation(const ApplicationContext& context,
                                                  const platform::Invocation& invocation) {
  // The window host tells whether the calling page is the application's own content.
  CallerPage page{invocation.window_label, invocation.window_label, invocation.local_content, invocation.page_url};
  return check_command_access(context.permissions.table, page, invocation.command);
}

std::vector<platform::WindowDefinition> window_definitions(const ApplicationContext& context) {
  std::vector<platform::WindowDefinition> definitions;
  for (const WindowConfig& config : context.config.windows) {
    platform::WindowDefinition definition = to_window_definition(config);
    for (const std::string& script : context.plugin_page_scripts) definition.document_start_scripts.push_back(script);
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

platform::ShellBuilder make_shell_builder(const Platform& services, std::shared_ptr<const ApplicationContext> context,
                                          HudResizeGuard guard, core::CoreStateOptions options) {
  platform::ShellBuilder builder(services);
  builder.launch_at_login(platform::LaunchAtLoginSettings{true, {}})
      .plugin(platform::ShellPlugin::dialog)
      .plugin(platform::ShellPlugin::notification)
      .plugin(platform::ShellPlugin::opener);
  if (context->plugin_config("updater") != nullptr) builder.plugin(platform::ShellPlugin::updater);

  // The hooks that act on windows and the Dock need only those services; the shell passes its
  // built handle to the setup hook.
  builder
      .on_window_event([services, guard](platform::Window& window, platform::WindowEvent& event) {
        handle_window_event(services, guard, window, event);
      })
      .on_page_load(handle_page_load)
      .setup([context, options = std::move(options)](const Platform& app) mutable {
        return setup(app, *context, std::move(options));
      })
      .invoke_handler([services, plugins = make_plugin_commands(services, context)](platform::Invocation& invocation) {
        return handle_command(services, invocation) || plugins->handle(invocation);
      })
      .command_gate([context](const platform::Invocation& invocation) { return check_invocation(*context, invocation); });
  return builder;
}

// Ctrl-C and a plain kill end the event loop like the tray's Quit, with status 0. Nothing is ever
// blocked for this: a blocked mask is inherited by every thread and, through them, by every
// program a library starts (dbus-launch, the accessibility bus), which would then ignore the
// signals that end a session. The handlers go in first of all, so any thread may take a signal;
// the handler only writes to a pipe, and one thread reads it from then on. Once the event loop is
// about to run, a signal quits through it; before that nothing of this run needs more than its
// temporary files removed, and the start ends at once, whatever step it is at.
static int g_termination_pipe[2] = {-1, -1};
static std::mutex g_termination_mutex;
static std::function<void()> g_quit_on_termination;  // guarded by g_termination_mutex

static void on_termination_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_termination_pipe[1], &byte, 1);
  errno = saved;
}

static void handle_termination_signals() {
  if (g_termination_pipe[0] >= 0 || ::pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The reading end waits; only the writing end must never block a handler.
  const int flags = ::fcntl(g_termination_pipe[0], F_GETFL);
  ::fcntl(g_termination_pipe[0], F_SETFL, flags & ~O_NONBLOCK);
  try {
    std::thread([] {
      char byte = 0;
      while (::read(g_termination_pipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      std::function<void()> quit;
      {
        std::lock_guard hold(g_termination_mutex);
        quit = g_quit_on_termination;
      }
      if (quit) {
        quit();
        return;
      }
      // Still starting. Not fflush(nullptr): another thread may hold a stream's lock meanwhile.
      core::speech::temp_files::end_of_run();
      ::_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: a signal then takes its default course.
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

// A crash signal ends the app the first time: what the run's private temporary files are is
// read from its notes with system calls alone, they go, and the signal then takes its course
// with whatever handled it before (the default, or a sanitizer's report). Installed before any
// library's: one that takes such signals for faults of its own (the JavaScript engine's) then
// hands the rest to this one, where it would otherwise drop a sent signal that it does not know.
static constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
static struct sigaction g_crash_previous[NSIG];

static void on_crash_signal(int signal_number, siginfo_t* info, void*) {
  const int saved = errno;
  core::speech::temp_files::remove_all_from_signal_handler();
  ::sigaction(signal_number, &g_crash_previous[signal_number], nullptr);
  // A fault happens again when the handler returns; a sent signal has to be sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
  errno = saved;
}

static void handle_crash_signals() {
  struct sigaction action {};
  action.sa_sigaction = on_crash_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  for (const int signal_number : kCrashSignals) ::sigaction(signal_number, &action, &g_crash_previous[signal_number]);
}

// From now on a termination signal quits through the event loop; `quitting` runs first: the quit
// begins with it.
static void quit_on_termination_signals(std::shared_ptr<platform::Shell> shell, std::function<void()> quitting) {
  std::lock_guard hold(g_termination_mutex);
  g_quit_on_termination = [shell = std::move(shell), quitting = std::move(quitting)] {
    if (quitting) quitting();
    shell->exit(0);
  };
}

namespace {

// Replaces the process with the program at the path resolved at start. /proc/self/exe would name
// the file that was started even after an update renamed a new one over it, and so start the old
// version again. Returns only when the exec fails.
void restart_process(const std::optional<std::filesystem::path>& executable, char** argv,
                     const session_bus::PrivateBus* bus) {
  const std::string program = executable ? executable->string() : std::string("/proc/self/exe");
  // The private bus ends with this process: the next one finds none and runs its own.
  std::vector<std::string> environment = session_bus::environment_without(bus);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  ::execve(program.c_str(), argv, envp.data());
  std::fprintf(stderr, "orvix: restart failed: %s: %s\n", program.c_str(), base::errno_text(errno).c_str());
}

}  // namespace

namespace {

int start_and_run(int argc, char** argv, const RunHooks& hooks) {
  // Before anything can replace the file the process was started from.
  const auto executable = core::speech::speech_paths::current_executable();
  handle_termination_signals();
  handle_crash_signals();
  // First of all, since a start that hands over needs nothing else (no bus of its own above all).
  std::shared_ptr<single_instance::InstanceLock> instance;
  if (auto handed_over = hand_over_to_running_instance(instance, hooks.locks_table)) return *handed_over;
  for (const std::string& note : instance->notes()) std::fprintf(stderr, "orvix: %s\n", note.c_str());
  // Before any thread that reads the environment starts (the one that waits for a termination
  // signal reads none): these set it (the painting of web pages, the bus address). Only a start on
  // the desktop has web views, and libraries that would launch a bus.
  std::unique_ptr<session_bus::PrivateBus> private_bus;
  if (desktop_shell::wants_desktop_shell(std::getenv(platform::kDesktopChoiceEnv), std::getenv("DISPLAY"))) {
    platform::prefer_cpu_painting_without_gpu();
    private_bus = session_bus::start_if_missing(
        std::getenv("DISPLAY"), [](std::string line) { std::fprintf(stderr, "orvix: %s\n", line.c_str()); });
  }
  platform::HeadlessBackends backends = platform::make_headless_backends();
  if (hooks.backends_built) hooks.backends_built(backends);
  Platform services = backends.platform();
  install_plugins(services);
  install_desktop_services(services);
  // On a desktop the windows, tray and presence are real; elsewhere windows are browser pages.
  const std::optional<desktop_shell::Installed> installed_shell = desktop_shell::install(services);
  const bool desktop = installed_shell.has_value();
  // Without a tray host nothing shows the tray icon, its Quit or its way back to the window: the
  // main window stands in for it.
  if (desktop && !installed_shell->tray_host) services.shell->manage(std::make_shared<WithoutTrayHost>());
  // A menu-bar process: no Dock icon of its own; whether the system agrees is of no consequence.
  (void)services.dock->set_activation_policy(platform::ActivationPolicy::accessory);

  auto built = build_context_on_thread([] { return inner(); });
  if (!built) {
    if (built.error().thread_not_started) {
      std::fprintf(stderr, "orvix: %s\n", built.error().message.c_str());
    } else {
      std::fprintf(stderr, "orvix: the generated context failed during creation: %s\n",
                   built.error().message.c_str());
    }
    return 101;
  }
  auto context = std::make_shared<ApplicationContext>(std::move(*built));
  auto guard = std::make_shared<std::atomic<bool>>(false);

  services.login_items = std::make_shared<platform::XdgLoginItems>(platform::XdgAutostartEntry{
      context->identifier(), context->config.product_name, executable.value_or("/proc/self/exe"), {}});
  services.system_info = std::make_shared<platform::OsReleaseSystemInfo>();
  // Opening and trashing through the desktop tools, over the X11 or headless window services.
  services.workspace = std::make_shared<platform::XdgWorkspace>(services.workspace);
  services.audio_input = pick_audio_input(backends.audio_input);
  services.updater = updater::make_release_updater(*context, executable);
  core::audio_capture::set_audio_input(services.audio_input);
  services.shell->manage(std::shared_ptr<ApplicationContext>(context));

  // The secret file and the log go into these folders before the core state exists.
  core::diagnostics::secure_app_dirs();
  if (platform::desktop_backend_choice() == platform::DesktopChoice::x11 &&
      platform::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
    std::fprintf(stderr, "orvix: %s\n", platform::kWaylandNotice);
    core::diagnostics::DiagnosticsLogger::for_app_identifier(context->identifier()).log(platform::kWaylandNotice);
  }
  for (const std::string& note : instance->notes()) {
    core::diagnostics::DiagnosticsLogger::for_app_identifier(context->identifier()).log(note);
  }
  if (services.shell->state<WithoutTrayHost>()) {
    constexpr const char* kWhy =
        "no tray host on this desktop (no StatusNotifierItem watcher, no XEmbed tray manager): the main window "
        "opens at each start, and closing it quits Orvix";
    std::fprintf(stderr, "orvix: %s\n", kWhy);
    core::diagnostics::DiagnosticsLogger::for_app_identifier(context->identifier()).log(kWhy);
  }
  // Without a native window toolkit every window is a page on 127.0.0.1 for the user's browser.
  std::unique_ptr<platform::WebHost> pages;
  if (!desktop) {
    const core::diagnostics::DiagnosticsLogger host_log =
        core::diagnostics::DiagnosticsLogger::for_app_identifier(context->identifier());
    platform::WebHostOptions host_options;
    host_options.assets = asset_provider(context->assets);
    host_options.secret_file = core::diagnostics::support_dir() / "web-host.secret";
    host_options.log = [host_log](std::string line) { host_log.log(line); };
    host_options.shell = backends.shell;
    host_options.favicon = platform::ServedAsset{"image/x-icon", icon_file(context->default_window_icon), false};
    auto host = platform::WebHost::start(backends.windows, std::move(host_options));
    if (!host) {
      std::fprintf(stderr, "orvix: error while running the application: %s\n", host.error().c_str());
      return 101;
    }
    pages = std::move(*host);
  }

  if (pages && desktop_session()) {
    // A window shown while no page of it is open opens in the desktop's browser. Start-up shows
    // the main window twice when setup is incomplete; one browser tab serves both.
    platform::WebHost* host = pages.get();
    auto last_open = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    services.shell->manage(std::make_shared<windows::PagePresenter>(windows::PagePresenter{
        [host, last_open](const std::string& label, const std::string& route) {
          if (host->event_stream_count(label) > 0) return;
          const auto now = std::chrono::steady_clock::now();
          if (*last_open && now - **last_open < std::chrono::seconds(30)) return;
          *last_open = now;
          open_in_browser(host->window_url(label, route));
        }}));
  }

  platform::ShellBuilder builder = make_shell_builder(services, context, guard);
  auto app = builder.build(window_definitions(*context));
  if (!app) {
    std::fprintf(stderr, "orvix: error while running the application: %s\n", app.error().c_str());
    return 101;
  }

  if (hooks.app_built) hooks.app_built(*app);
  const auto core_state = app->shell->state<core::CoreState>();
  // A toolkit that loses its display ends the process with exit(), past the way out below.
  static const bool flush_at_exit = std::atexit(core::dictionary_draft::flush_all) == 0;
  (void)flush_at_exit;
  if (pages) {
    const bool setup_complete = core_state && core_state->tray_state_snapshot().setup_complete;
    std::cout << pages->window_url(kMainLabel, setup_complete ? "" : kSetupRoute) << std::endl;
  }
  // Nothing before this point needs the history, and a long one takes a while to read.
  if (core_state && core_state->controller) {
    if (auto controller = core_state->controller->lock()) {
      core::controller::load_history_in_background((**controller).history, core::router_blocking_pool(*core_state));
    }
  }
  // A later start on a desktop shows this one's window; only a browser page has an address.
  answer_show_requests(instance.get(), *app, pages ? pages->window_url(kMainLabel) : std::string());

  quit_on_termination_signals(services.shell, [held = std::weak_ptr(instance)] {
    if (auto lock = held.lock()) lock->stop_serving();
  });
  const int code = platform::run_event_loop(*app, [](const Platform&, platform::RunEvent) {});
  // The quit has begun: a start from now on waits for this one to end and then starts.
  instance->stop_serving();
  // The last keys typed into the Dictionary screen may still wait for their write.
  if (core_state && core_state->dictionary_draft) core_state->dictionary_draft->flush();
  // A dictation still recording or being transcribed ends with the app, and its recording with it.
  if (core_state) core::controller::end_dictations_for_exit(core_state->controller);
  if (pages) pages->stop();
  const bool restart = desktop ? installed_shell->restart_requested() : backends.shell->restart_requested();
  if (private_bus) private_bus->stop();
  if (restart) {
    core::speech::temp_files::end_of_run();
    restart_process(executable, argv, private_bus.get());
  }
  (void)argc;
  return code;
}

}  // namespace

int run(int argc, char** argv, const RunHooks& hooks) {
  const int code = start_and_run(argc, argv, hooks);
  // The process ends with _exit, which runs no exit hook: what this run kept in the temp folder
  // goes here, however the run ended.
  core::speech::temp_files::end_of_run();
  return code;
}

}  // namespace orvix::app::run
