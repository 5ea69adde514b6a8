#include "app/native_hud_web_panel.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "app/hud_placement.h"
#include "app/native_hud_bridge.h"
#include "app/native_hud_log.h"
#include "app/native_hud_panel_layout.h"
#include "app/native_hud_static_server.h"
#include "base/log_text.h"
#include "core/controller/controller.h"
#include "core/core_state.h"
#include "core/frontmost_app.h"
#include "platform/headless/recording_hud_panel.h"

namespace orvix::app::native_hud_web_panel {

namespace fs = std::filesystem;
using platform::Platform;

constexpr double kFadeSeconds = 0.14;

struct NativeHudWebPanel::Inner {
  NativeHudWebPanelState state;
  std::unique_ptr<platform::HudPanelBackend> backend;
  std::optional<std::string> page_origin;
  // The reveal (its generation) that waits for the page to draw its show, and since when.
  std::optional<uint64_t> awaiting_paint;
  std::chrono::steady_clock::time_point paint_wait_start;
  // The pill the panel is cut to: the one the page last said it draws; while hidden the size's
  // own.
  struct Cut {
    core::settings::HudSize size = core::settings::HudSize::Medium;
    windows::HudMetrics pill;
    bool operator==(const Cut&) const = default;
  };
  std::optional<Cut> cut;
};

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view reason_name(NativeShowSyncReason reason) {
  switch (reason) {
    case NativeShowSyncReason::CreatePanel: return "CreatePanel";
    case NativeShowSyncReason::RevealHiddenPanel: return "RevealHiddenPanel";
    case NativeShowSyncReason::ResizePanel: return "ResizePanel";
    case NativeShowSyncReason::RepositionForActiveSpace: return "RepositionForActiveSpace";
  }
  return "CreatePanel";
}

std::string_view size_name(core::settings::HudSize size) {
  switch (size) {
    case core::settings::HudSize::Small: return "Small";
    case core::settings::HudSize::Medium: return "Medium";
    case core::settings::HudSize::Large: return "Large";
  }
  return "Medium";
}

std::string panel_snapshot(const platform::HudPanelSnapshot* panel) {
  if (panel == nullptr) return "panel=null";
  return fmt::format("alpha={:.3f} visible={} windowNumber={} frame=({},{},{},{})", panel->alpha, flag(panel->visible),
                     panel->window_number, panel->frame.x, panel->frame.y, panel->frame.width, panel->frame.height);
}

void log_hud(std::string_view message) { native_hud_log::append("native-hud", message); }

PanelServices default_services() {
  PanelServices services;
  services.hud_url = [](const Platform& app) { return native_hud_static_server::bundled_hud_url(app); };
  services.resource_dir = [](const Platform& app) -> std::optional<fs::path> {
    auto dir = core::controller::resolve_resource_directory(app);
    if (!dir) return std::nullopt;
    return *dir;
  };
  services.anchor = [](const Platform& app) { return core::preferred_hud_anchor_position(app); };
  services.log = [](std::string_view message) { log_hud(message); };
  services.schedule = [](const Platform& app, int delay_ms, std::function<void()> closure) {
    auto shell = app.shell;
    if (!shell) return;
    try {
      std::thread([shell, delay_ms, closure = std::move(closure)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        (void)shell->post(closure);
      }).detach();
    } catch (const std::system_error&) {
      // Snapshots are diagnostics only.
    }
  };
  services.request = [](const Platform& app, std::string method, base::Json params,
                        std::function<void(std::expected<base::Json, std::string>)> done) {
    auto state = app.shell ? app.shell->state<core::CoreState>() : nullptr;
    if (!state) return;
    app.shell->blocking_pool().spawn([state, method = std::move(method), params = std::move(params), done] {
      std::expected<base::Json, std::string> outcome;
      try {
        outcome = state->request(core::RequestCaller::HudBridge, method, params);
      } catch (const std::exception& error) {
        outcome = std::unexpected(std::string(error.what()));
      } catch (...) {
        outcome = std::unexpected(std::string("The request failed."));
      }
      done(std::move(outcome));
    });
  };
  return services;
}

NativeHudWebPanel::NativeHudWebPanel(PanelServices services)
    : services_(std::move(services)), inner_(std::make_unique<base::Guarded<Inner>>()) {}

NativeHudWebPanel::~NativeHudWebPanel() = default;

void NativeHudWebPanel::log_hud(std::string_view message) const {
  if (services_.log) services_.log(message);
}

void NativeHudWebPanel::show(const Platform& app, core::settings::HudSize size) {
  auto guard = inner_->lock();
  if (!guard) return;
  Inner& inner = **guard;
  NativeHudWebPanelState& s = inner.state;
  log_hud(fmt::format("show begin panel_visible={} webview_ready={} requested_size={}", flag(s.visible),
                      flag(s.webview_ready), size_name(size)));
  NativeShowSyncReason reason = NativeShowSyncReason::CreatePanel;
  if (inner.backend) {
    if (!s.visible) {
      reason = NativeShowSyncReason::RevealHiddenPanel;
    } else if (s.size != size) {
      reason = NativeShowSyncReason::ResizePanel;
    } else {
      reason = NativeShowSyncReason::RepositionForActiveSpace;
    }
  }
  log_hud(fmt::format("show sync reason={}", reason_name(reason)));
  sync_panel_frame(inner, app, size);
  reveal_panel(inner);
  if (inner.backend) {
    const auto snapshot = inner.backend->snapshot();
    log_hud(fmt::format("show end panel_visible={} webview_ready={} {}", flag(s.visible), flag(s.webview_ready),
                        panel_snapshot(&snapshot)));
  } else {
    log_hud(fmt::format("show end panel_visible={} webview_ready={} panel=missing", flag(s.visible),
                        flag(s.webview_ready)));
  }
}

void NativeHudWebPanel::hide() {
  auto guard = inner_->lock();
  if (!guard) return;
  hide_panel(**guard);
}

void NativeHudWebPanel::sync(const Platform& app, core::settings::HudSize size) {
  auto guard = inner_->lock();
  if (!guard) return;
  sync_panel_frame(**guard, app, size);
}

void NativeHudWebPanel::sync_panel_frame(Inner& inner, const Platform& app, core::settings::HudSize size) {
  inner.state.app = app;
  if (inner.backend) {
    log_hud("ensure_panel reuse");
  } else {
    ensure_panel(inner, app, size);
    if (!inner.backend) return;
  }
  place_panel(inner, app, size);
  // A shown panel keeps the pill its page drew until the page draws the new size's.
  if (!inner.state.visible) cut_panel(inner, size, std::nullopt, std::nullopt);
  inner.state.size = size;
}

void NativeHudWebPanel::place_panel(Inner& inner, const Platform& app, core::settings::HudSize size) {
  const windows::HudMetrics panel = native_hud_panel_layout::panel_metrics();
  inner.backend->set_content_size(panel.width, panel.height);
  // The panel goes where its pill, at the size's own size, sits at the bottom centre.
  const windows::HudMetrics own = windows::hud_metrics(size);
  const auto screens = inner.backend->screens();
  std::optional<platform::DesktopPoint> anchor;
  if (!screens.empty() && services_.anchor) anchor = services_.anchor(app);
  if (auto pill = native_hud_panel_layout::desired_origin(screens, anchor, own)) {
    const platform::DesktopRect in_panel = native_hud_panel_layout::pill_in_panel(own);
    const platform::DesktopPoint origin{pill->x - in_panel.x, pill->y - in_panel.y};
    inner.backend->set_origin(origin);
    log_hud(fmt::format("sync_panel_frame origin=({}, {})", origin.x, origin.y));
  }
}

void NativeHudWebPanel::cut_panel(Inner& inner, core::settings::HudSize size, std::optional<double> width,
                                  std::optional<uint64_t> frame) {
  const Inner::Cut cut{size, native_hud_panel_layout::grown_metrics(size, width.value_or(0))};
  // The same pill in new frames (a new show's) is told all the same: the show waits for them.
  if (inner.cut == cut && !frame) return;
  const bool changed = inner.cut.has_value() && inner.cut != cut;
  inner.cut = cut;
  inner.backend->set_shape(native_hud_panel_layout::pill_in_panel(cut.pill),
                           native_hud_panel_layout::corner_radius(size), frame);
  if (changed) log_hud(fmt::format("fit_panel width={} height={}", cut.pill.width, cut.pill.height));
}

void NativeHudWebPanel::ensure_panel(Inner& inner, const Platform& app, core::settings::HudSize size) {
  log_hud("ensure_panel create begin");
  auto backend = services_.make_backend ? services_.make_backend() : nullptr;
  if (!backend) return;
  const windows::HudMetrics panel = native_hud_panel_layout::panel_metrics();
  backend->create_panel(panel.width, panel.height);
  log_hud("ensure_panel panel configured");

  log_hud("create_webview begin");
  log_hud("create_webview config begin");
  log_hud("create_webview_configuration controller new");
  log_hud("create_webview_configuration handler class");
  log_hud("create_webview_configuration handler new");
  platform::HudWebViewSetup setup;
  setup.handler_name = native_hud_bridge::kHandlerName;
  std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
  setup.on_message = [self](const std::string& body, const std::string& page_address) {
    if (auto panel = self.lock()) panel->handle_script_message(body, page_address);
  };
  log_hud("create_webview_configuration add handler");
  log_hud("create_webview_configuration script alloc");
  setup.document_start_script = native_hud_bridge::init_script();
  log_hud("create_webview_configuration script init");
  log_hud("create_webview_configuration add script");
  log_hud("create_webview_configuration config new");
  log_hud("create_webview_configuration set controller");
  log_hud("create_webview_configuration done");
  log_hud("create_webview alloc");
  backend->create_web_view(std::move(setup));
  log_hud("create_webview init");
  log_hud("create_webview disable drawsBackground");
  log_hud("create_webview set opaque");
  log_hud("create_webview set background");
  log_hud("create_webview autoresizing");
  log_hud("create_webview end");
  log_hud("ensure_panel subview attached");

  inner.backend = std::move(backend);
  load_webview_content(inner, app);
  inner.state.panel = true;
  inner.state.webview = true;
  inner.state.generation = 0;
  inner.state.visible = false;
  inner.state.webview_ready = false;
  inner.state.size = size;
  inner.backend->apply_overlay();
  log_hud("ensure_panel create end");
}

void NativeHudWebPanel::load_webview_content(Inner& inner, const Platform& app) {
  if (services_.hud_url) {
    if (auto url = services_.hud_url(app)) {
      log_hud(fmt::format("load_webview_content bundled_http {}", *url));
      inner.page_origin = native_hud_bridge::http_origin(*url);
      inner.backend->load_url(*url);
      return;
    }
  }
  if (!services_.resource_dir) return;
  const auto resources = services_.resource_dir(app);
  if (!resources) return;
  const fs::path folder = *resources / "resources" / "hud-dist";
  const fs::path index = folder / "index.html";
  std::error_code error;
  if (!fs::is_regular_file(index, error)) return;
  log_hud("load_webview_content file_url_fallback");
  inner.page_origin = "file://" + folder.string() + "/";
  inner.backend->load_file(index.string(), folder.string());
}

void NativeHudWebPanel::reveal_panel(Inner& inner) {
  if (!inner.backend) return;
  NativeHudWebPanelState& s = inner.state;
  if (s.visible) {
    const auto snapshot = inner.backend->snapshot();
    log_hud(fmt::format("reveal_panel skipped already_visible webview_ready={} {}", flag(s.webview_ready),
                        panel_snapshot(&snapshot)));
    return;
  }
  s.generation += 1;
  const auto snapshot = inner.backend->snapshot();
  log_hud(fmt::format("reveal_panel begin gen={} webview_ready={} {}", s.generation, flag(s.webview_ready),
                      panel_snapshot(&snapshot)));
  inner.backend->set_alpha(0);
  s.visible = true;
  // A panel that came up before its page drew this show would show an empty or stale pill for
  // as long as a busy machine takes to draw it: the panel is drawn out of sight first and comes
  // up once the page says it has drawn the show, or after a bounded wait.
  const bool can_wait = s.app && services_.schedule;
  if (can_wait) inner.backend->stage();
  eval_webview_script(inner, native_hud_bridge::shown_script(s.generation, !inner.backend->shows_transparency()));
  if (!can_wait) {
    finish_reveal(inner);
    return;
  }
  inner.awaiting_paint = s.generation;
  inner.paint_wait_start = std::chrono::steady_clock::now();
  log_hud(fmt::format("reveal_panel awaiting_paint gen={} limit_ms={}", s.generation, kPaintWaitMillis));
  std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
  services_.schedule(*s.app, kPaintWaitMillis, [self, generation = s.generation] {
    auto panel = self.lock();
    if (!panel) return;
    auto guard = panel->inner_->lock();
    if (!guard) return;
    Inner& held = **guard;
    if (held.awaiting_paint != generation) return;
    panel->log_hud(
        fmt::format("reveal_panel paint_timeout gen={} waited_ms={}", generation, panel->paint_waited_ms(held)));
    panel->finish_reveal(held);
  });
}

long long NativeHudWebPanel::paint_waited_ms(const Inner& inner) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               inner.paint_wait_start)
      .count();
}

void NativeHudWebPanel::finish_reveal(Inner& inner) {
  NativeHudWebPanelState& s = inner.state;
  inner.awaiting_paint.reset();
  inner.backend->order_front();
  inner.backend->fade_in(kFadeSeconds);
  const auto snapshot = inner.backend->snapshot();
  log_hud(fmt::format("reveal_panel end gen={} webview_ready={} {}", s.generation, flag(s.webview_ready),
                      panel_snapshot(&snapshot)));
  if (s.app) {
    schedule_panel_snapshot(*s.app, s.generation, 20, "after_reveal_20ms");
    schedule_panel_snapshot(*s.app, s.generation, 160, "after_reveal_160ms");
    schedule_panel_snapshot(*s.app, s.generation, 500, "after_reveal_500ms");
  }
}

void NativeHudWebPanel::hide_panel(Inner& inner) {
  if (!inner.backend || !inner.state.visible) return;
  auto snapshot = inner.backend->snapshot();
  log_hud(
      fmt::format("hide_panel begin webview_ready={} {}", flag(inner.state.webview_ready), panel_snapshot(&snapshot)));
  inner.backend->set_alpha(0);
  inner.backend->order_out();
  eval_webview_script(inner, native_hud_bridge::visibility_script(false));
  inner.state.visible = false;
  inner.awaiting_paint.reset();
  if (inner.state.size) cut_panel(inner, *inner.state.size, std::nullopt, std::nullopt);
  snapshot = inner.backend->snapshot();
  log_hud(
      fmt::format("hide_panel end webview_ready={} {}", flag(inner.state.webview_ready), panel_snapshot(&snapshot)));
}

void NativeHudWebPanel::schedule_panel_snapshot(const Platform& app, uint64_t generation, int delay_ms,
                                                std::string reason) {
  if (!services_.schedule) return;
  std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
  services_.schedule(app, delay_ms, [self, generation, reason = std::move(reason)] {
    auto panel = self.lock();
    if (!panel) return;
    auto guard = panel->inner_->lock();
    if (!guard) return;
    Inner& inner = **guard;
    if (inner.state.generation != generation || !inner.backend) return;
    const auto snapshot = inner.backend->snapshot();
    panel->log_hud(fmt::format("snapshot reason={} gen={} panel_visible={} webview_ready={} {}", reason, generation,
                               flag(inner.state.visible), flag(inner.state.webview_ready), panel_snapshot(&snapshot)));
  });
}

void NativeHudWebPanel::eval_webview_script(Inner& inner, const std::string& script) {
  if (inner.backend && inner.state.webview_ready) {
    inner.backend->eval(script);
    return;
  }
  log_hud(fmt::format("eval_webview_script skipped webview={} ready={} panel_visible={}",
                      flag(inner.backend != nullptr), flag(inner.state.webview_ready), flag(inner.state.visible)));
}

void NativeHudWebPanel::eval_script(const std::string& script) {
  std::optional<Platform> app;
  {
    auto guard = inner_->lock();
    if (!guard) return;
    app = (*guard)->state.app;
  }
  if (!app || !app->shell) return;
  std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
  (void)app->shell->post([self, script] {
    auto panel = self.lock();
    if (!panel) return;
    auto guard = panel->inner_->lock();
    if (!guard) return;
    panel->eval_webview_script(**guard, script);
  });
}

bool NativeHudWebPanel::from_hud_origin(const Inner& inner, const std::string& page_address) const {
  if (!inner.page_origin) return false;
  const std::string& origin = *inner.page_origin;
  if (origin.starts_with("file://")) return page_address.starts_with(origin);
  const auto page = native_hud_bridge::http_origin(page_address);
  return page && *page == origin;
}

void NativeHudWebPanel::handle_script_message(const std::string& body, const std::string& page_address) {
  auto envelope = native_hud_bridge::parse_envelope(body);
  if (!envelope) return;
  const std::string& kind = envelope->kind;
  if (kind == "page_error" || kind == "page_probe") {
    log_hud(fmt::format("{} {}", kind, base::loggable_field(envelope->message.value_or("unknown"), 4096)));
    return;
  }
  if (kind == "ready") {
    auto guard = inner_->lock();
    if (!guard) return;
    Inner& inner = **guard;
    if (!from_hud_origin(inner, page_address)) {
      log_hud(fmt::format("bridge refused ready from {}", base::loggable_field(page_address)));
      return;
    }
    inner.state.webview_ready = true;
    // While the backend draws the hidden panel out of sight, the page draws its shown look, so
    // that the first real show finds that look already made once.
    const int priming_ms = inner.backend ? inner.backend->page_ready() : 0;
    eval_webview_script(inner, inner.awaiting_paint
                                   ? native_hud_bridge::shown_script(*inner.awaiting_paint,
                                                                     !inner.backend->shows_transparency())
                                   : native_hud_bridge::visibility_script(inner.state.visible || priming_ms > 0));
    if (priming_ms > 0 && inner.state.app && services_.schedule) {
      std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
      services_.schedule(*inner.state.app, priming_ms, [self] {
        auto panel = self.lock();
        if (!panel) return;
        auto held = panel->inner_->lock();
        if (!held) return;
        if (!(*held)->state.visible) panel->eval_webview_script(**held, native_hud_bridge::visibility_script(false));
      });
    }
    eval_webview_script(inner, native_hud_bridge::probe_script());
    if (inner.backend) {
      const auto snapshot = inner.backend->snapshot();
      log_hud(fmt::format("bridge ready panel_visible={} {}", flag(inner.state.visible), panel_snapshot(&snapshot)));
    }
    return;
  }
  // The pill the page draws of the current show, and the stamp of the frames that hold it: the
  // panel cuts those frames to it, and a show that waits comes up with the first of them.
  if (kind == "painted") {
    auto guard = inner_->lock();
    if (!guard) return;
    Inner& inner = **guard;
    if (!from_hud_origin(inner, page_address) || !inner.backend || !inner.state.visible) return;
    if (!envelope->id || *envelope->id != inner.state.generation || !inner.state.size) return;
    core::settings::HudSize size = *inner.state.size;
    std::optional<double> width;
    std::optional<uint64_t> frame;
    if (envelope->params.is_object()) {
      const auto named = envelope->params.find("size");
      if (named != envelope->params.end() && named->is_string()) {
        size = core::settings::HudSize::from_str(named->get<std::string>()).value_or(size);
      }
      const auto field = envelope->params.find("width");
      if (field != envelope->params.end() && field->is_number()) width = field->get<double>();
      const auto stamp = envelope->params.find("frame");
      if (stamp != envelope->params.end() && stamp->is_number_unsigned()) frame = stamp->get<uint64_t>();
    }
    cut_panel(inner, size, width, frame);
    if (inner.awaiting_paint != *envelope->id) return;
    log_hud(fmt::format("reveal_panel painted gen={} waited_ms={}", *envelope->id, paint_waited_ms(inner)));
    finish_reveal(inner);
    return;
  }
  if (kind != "request" || !envelope->id || !envelope->method) return;

  std::optional<Platform> app;
  bool allowed = false;
  {
    auto guard = inner_->lock();
    if (!guard) return;
    app = (*guard)->state.app;
    allowed = from_hud_origin(**guard, page_address);
  }
  if (!app) return;
  const uint64_t id = *envelope->id;
  std::weak_ptr<NativeHudWebPanel> self = weak_from_this();
  auto answer = [self, id](const std::expected<base::Json, std::string>& outcome) {
    auto panel = self.lock();
    if (!panel) return;
    panel->eval_script(outcome ? native_hud_bridge::resolve_script(id, *outcome)
                               : native_hud_bridge::reject_script(id, outcome.error()));
  };
  if (!allowed) {
    log_hud(fmt::format("bridge refused method={} page={}", base::loggable_field(*envelope->method),
                        base::loggable_field(page_address)));
    answer(std::unexpected(std::string("This page may not use the HUD bridge.")));
    return;
  }
  if (!services_.request) return;
  services_.request(*app, *envelope->method, std::move(envelope->params), answer);
}

NativeHudWebPanelState NativeHudWebPanel::state() {
  auto guard = inner_->lock();
  if (!guard) return {};
  return (*guard)->state;
}

platform::HudPanelBackend* NativeHudWebPanel::backend() {
  auto guard = inner_->lock();
  if (!guard) return nullptr;
  return (*guard)->backend.get();
}

std::optional<std::string> NativeHudWebPanel::page_origin() {
  auto guard = inner_->lock();
  if (!guard) return std::nullopt;
  return (*guard)->page_origin;
}

namespace {

struct ShellPanel {
  std::mutex mutex;
  std::shared_ptr<NativeHudWebPanel> panel;
};

}  // namespace

std::shared_ptr<NativeHudWebPanel> panel_for(const Platform& app) {
  static const auto without_shell = std::make_shared<ShellPanel>();
  const auto holder = app.shell ? app.shell->state_or_make<ShellPanel>() : without_shell;
  std::lock_guard hold(holder->mutex);
  if (!holder->panel) {
    PanelServices services = default_services();
    auto factory = app.shell ? app.shell->state<platform::HudPanelBackendFactory>() : nullptr;
    if (factory && factory->make) {
      services.make_backend = factory->make;
    } else {
      // Without a desktop nothing shows the page: no file server, nothing loaded.
      services.make_backend = [] { return std::make_unique<platform::RecordingHudPanel>(); };
      services.hud_url = nullptr;
      services.resource_dir = nullptr;
    }
    holder->panel = std::make_shared<NativeHudWebPanel>(std::move(services));
  }
  return holder->panel;
}

}  // namespace orvix::app::native_hud_web_panel
