#include "platform/headless/headless_windows.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <utility>

namespace orvix::platform {

struct HeadlessHooks {
  std::mutex mutex;
  WindowHost::WindowEventHandler window_event;
  WindowHost::PageLoadHandler page_load;
  WindowHost::CommandHandler command;
};

namespace {

template <typename Handler>
Handler copy_hook(const std::shared_ptr<HeadlessHooks>& hooks, Handler HeadlessHooks::*member) {
  if (!hooks) return nullptr;
  std::lock_guard<std::mutex> hold(hooks->mutex);
  return (*hooks).*member;
}

uint32_t to_physical(double logical, double scale) {
  double value = std::round(logical * scale);
  if (!(value > 0)) return 0;
  if (value > 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}

std::string color_text(Rgba c) { return fmt::format("{},{},{},{}", c.r, c.g, c.b, c.a); }

}  // namespace

// ---- HeadlessWebView ----

HeadlessWebView::HeadlessWebView(std::string label, std::vector<std::string> document_start_scripts)
    : label_(std::move(label)), document_start_scripts_(std::move(document_start_scripts)) {}

std::string HeadlessWebView::label() const { return label_; }

std::expected<void, std::string> HeadlessWebView::eval(const std::string& script) {
  std::function<void(const std::string&)> forward;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failure_) return std::unexpected(*failure_);
    evaluated_.push(script);
    forward = sink_.on_eval;
  }
  if (forward) forward(script);
  return {};
}

void HeadlessWebView::add_document_start_script(const std::string& script) {
  std::lock_guard<std::mutex> hold(mutex_);
  document_start_scripts_.push_back(script);
}

void HeadlessWebView::add_script_message_handler(const std::string& name,
                                                 ScriptMessageHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handlers_[name] = std::move(handler);
}

std::expected<void, std::string> HeadlessWebView::set_background_color(Rgba color) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  background_ = color;
  return {};
}

std::expected<void, std::string> HeadlessWebView::emit(const std::string& event,
                                                       const base::Json& payload) {
  std::function<void(const std::string&, const base::Json&)> forward;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failure_) return std::unexpected(*failure_);
    emitted_.push(EmittedEvent{event, payload});
    forward = sink_.on_emit;
  }
  if (forward) forward(event, payload);
  return {};
}

std::vector<std::string> HeadlessWebView::evaluated_scripts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return evaluated_.items();
}

std::vector<std::string> HeadlessWebView::document_start_scripts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return document_start_scripts_;
}

std::vector<EmittedEvent> HeadlessWebView::emitted() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return emitted_.items();
}

std::optional<Rgba> HeadlessWebView::background_color() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return background_;
}

bool HeadlessWebView::has_script_message_handler(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return handlers_.contains(name);
}

int HeadlessWebView::page_loads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return page_loads_;
}

bool HeadlessWebView::post_script_message(const std::string& name, const base::Json& body) {
  ScriptMessageHandler handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = handlers_.find(name);
    if (found == handlers_.end() || !found->second) return false;
    handler = found->second;
  }
  handler(body);
  return true;
}

void HeadlessWebView::set_sink(WebViewSink sink) {
  std::lock_guard<std::mutex> hold(mutex_);
  sink_ = std::move(sink);
}

void HeadlessWebView::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

void HeadlessWebView::set_record_limit(size_t limit) {
  std::lock_guard<std::mutex> hold(mutex_);
  evaluated_.set_limit(limit);
  emitted_.set_limit(limit);
}

void HeadlessWebView::count_page_load() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++page_loads_;
}

// ---- HeadlessWindow ----

HeadlessWindow::HeadlessWindow(const WindowDefinition& definition,
                               std::weak_ptr<HeadlessHooks> hooks)
    : definition_(definition),
      hooks_(std::move(hooks)),
      web_view_(std::make_unique<HeadlessWebView>(definition.label,
                                                  definition.document_start_scripts)),
      visible_(definition.visible),
      focused_(definition.visible && definition.focus),
      size_(definition.inner_size),
      background_(definition.background_color),
      effects_(definition.effects),
      shadow_(definition.shadow),
      resizable_(definition.resizable),
      always_on_top_(definition.always_on_top),
      all_workspaces_(definition.visible_on_all_workspaces) {
  if (definition.background_color) {
    (void)web_view_->set_background_color(*definition.background_color);
  }
}

std::string HeadlessWindow::label() const { return definition_.label; }

WebView& HeadlessWindow::web_view() { return *web_view_; }

// Records the call; returns the failure text when calls are set to fail. Called with the lock held.
std::optional<std::string> HeadlessWindow::begin(std::string call) {
  calls_.push(std::move(call));
  return failure_;
}

void HeadlessWindow::dispatch(WindowEvent& event) {
  auto handler = copy_hook(hooks_.lock(), &HeadlessHooks::window_event);
  if (handler) handler(*this, event);
}

std::expected<void, std::string> HeadlessWindow::show() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("show")) return std::unexpected(*failure);
  visible_ = true;
  return {};
}

std::expected<void, std::string> HeadlessWindow::hide() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("hide")) return std::unexpected(*failure);
  visible_ = false;
  focused_ = false;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_focus() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("set_focus")) return std::unexpected(*failure);
  focused_ = true;
  return {};
}

std::expected<void, std::string> HeadlessWindow::unminimize() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("unminimize")) return std::unexpected(*failure);
  minimized_ = false;
  return {};
}

std::expected<void, std::string> HeadlessWindow::bring_to_front() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("bring_to_front")) return std::unexpected(*failure);
  return {};
}

std::expected<bool, std::string> HeadlessWindow::is_visible() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return visible_;
}

std::expected<void, std::string> HeadlessWindow::set_size(LogicalSize size) {
  std::optional<WindowEvent> resized;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto failure = begin(fmt::format("set_size {}x{}", size.width, size.height))) {
      return std::unexpected(*failure);
    }
    PhysicalSize before{to_physical(size_.width, scale_), to_physical(size_.height, scale_)};
    size_ = size;
    PhysicalSize after{to_physical(size.width, scale_), to_physical(size.height, scale_)};
    if (after != before) {
      resized.emplace();
      resized->kind = WindowEvent::Kind::resized;
      resized->size = after;
    }
  }
  // A real window reports its own size change too; the hook sees it after the call.
  if (resized) dispatch(*resized);
  return {};
}

std::expected<PhysicalSize, std::string> HeadlessWindow::inner_size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return PhysicalSize{to_physical(size_.width, scale_), to_physical(size_.height, scale_)};
}

std::expected<void, std::string> HeadlessWindow::set_position(PhysicalPosition position) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin(fmt::format("set_position {},{}", position.x, position.y))) {
    return std::unexpected(*failure);
  }
  position_ = position;
  return {};
}

std::expected<PhysicalPosition, std::string> HeadlessWindow::outer_position() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return position_;
}

std::expected<double, std::string> HeadlessWindow::scale_factor() const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return scale_;
}

std::expected<void, std::string> HeadlessWindow::set_background_color(Rgba color) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("set_background_color " + color_text(color))) {
    return std::unexpected(*failure);
  }
  background_ = color;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_effects(const WindowEffects& effects) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("set_effects")) return std::unexpected(*failure);
  effects_ = effects;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_shadow(bool shadow) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin(fmt::format("set_shadow {}", shadow))) return std::unexpected(*failure);
  shadow_ = shadow;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_resizable(bool resizable) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin(fmt::format("set_resizable {}", resizable))) {
    return std::unexpected(*failure);
  }
  resizable_ = resizable;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_always_on_top(bool on_top) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin(fmt::format("set_always_on_top {}", on_top))) {
    return std::unexpected(*failure);
  }
  always_on_top_ = on_top;
  return {};
}

std::expected<void, std::string> HeadlessWindow::set_visible_on_all_workspaces(bool all) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin(fmt::format("set_visible_on_all_workspaces {}", all))) {
    return std::unexpected(*failure);
  }
  all_workspaces_ = all;
  return {};
}

bool HeadlessWindow::set_content_aspect_ratio(double width, double height) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (begin(fmt::format("set_content_aspect_ratio {}x{}", width, height))) return false;
  if (!std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0)) {
    return false;
  }
  aspect_ratio_ = LogicalSize{width, height};
  return true;
}

std::expected<void, std::string> HeadlessWindow::configure_overlay() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto failure = begin("configure_overlay")) return std::unexpected(*failure);
  overlay_ = true;
  return {};
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_.items();
}

bool HeadlessWindow::visible() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return visible_;
}

bool HeadlessWindow::focused() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return focused_;
}

bool HeadlessWindow::minimized() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return minimized_;
}

LogicalSize HeadlessWindow::logical_size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return size_;
}

PhysicalPosition HeadlessWindow::position() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return position_;
}

std::optional<Rgba> HeadlessWindow::background_color() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return background_;
}

std::optional<WindowEffects> HeadlessWindow::effects() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return effects_;
}

bool HeadlessWindow::shadow() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return shadow_;
}

bool HeadlessWindow::resizable() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return resizable_;
}

bool HeadlessWindow::always_on_top() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return always_on_top_;
}

bool HeadlessWindow::visible_on_all_workspaces() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return all_workspaces_;
}

std::optional<LogicalSize> HeadlessWindow::content_aspect_ratio() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return aspect_ratio_;
}

bool HeadlessWindow::overlay_configured() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return overlay_;
}

void HeadlessWindow::set_scale_factor(double scale) {
  std::lock_guard<std::mutex> hold(mutex_);
  scale_ = scale;
}

void HeadlessWindow::set_minimized(bool minimized) {
  std::lock_guard<std::mutex> hold(mutex_);
  minimized_ = minimized;
}

void HeadlessWindow::set_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_ = std::move(message);
}

void HeadlessWindow::set_record_limit(size_t limit) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.set_limit(limit);
  }
  web_view_->set_record_limit(limit);
}

void HeadlessWindow::resize_physical(PhysicalSize physical) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::resized;
  event.size = physical;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    double scale = scale_ > 0 ? scale_ : 1.0;
    size_ = LogicalSize{physical.width / scale, physical.height / scale};
  }
  dispatch(event);
}

// ---- HeadlessWindowHost ----

HeadlessWindowHost::HeadlessWindowHost() : hooks_(std::make_shared<HeadlessHooks>()) {
  Monitor monitor;
  monitor.name = "Headless Display";
  monitor.size = PhysicalSize{1920, 1080};
  monitor.position = PhysicalPosition{0, 0};
  monitor.work_area = PhysicalRect{0, 25, 1920, 1055};
  monitor.scale_factor = 1.0;
  monitors_.push_back(monitor);
}

std::shared_ptr<Window> HeadlessWindowHost::window(const std::string& label) {
  return headless_window(label);
}

std::shared_ptr<HeadlessWindow> HeadlessWindowHost::headless_window(const std::string& label) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> HeadlessWindowHost::windows() {
  std::lock_guard<std::mutex> hold(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessWindowHost::create_window(
    const WindowDefinition& definition) {
  std::shared_ptr<HeadlessWindow> created;
  std::function<void(HeadlessWindow&)> observer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& window : windows_) {
      if (window->label() == definition.label) {
        return std::unexpected(
            fmt::format("a window with label `{}` already exists", definition.label));
      }
    }
    created = std::make_shared<HeadlessWindow>(definition, hooks_);
    created->set_record_limit(record_limit_);
    windows_.push_back(created);
    observer = created_observer_;
  }
  if (observer) observer(*created);
  return created;
}

std::expected<void, std::string> HeadlessWindowHost::emit_all(const std::string& event,
                                                              const base::Json& payload) {
  std::vector<std::shared_ptr<HeadlessWindow>> targets;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    targets = windows_;
  }
  std::expected<void, std::string> result;
  for (const auto& window : targets) {
    auto sent = window->headless_web_view().emit(event, payload);
    if (!sent && result) result = std::unexpected(sent.error());
  }
  return result;
}

std::expected<std::vector<Monitor>, std::string> HeadlessWindowHost::monitors() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (monitor_failure_) return std::unexpected(*monitor_failure_);
  return monitors_;
}

std::expected<std::optional<Monitor>, std::string> HeadlessWindowHost::primary_monitor() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (monitor_failure_) return std::unexpected(*monitor_failure_);
  if (monitors_.empty()) return std::optional<Monitor>{};
  return std::optional<Monitor>{monitors_.front()};
}

void HeadlessWindowHost::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard<std::mutex> hold(hooks_->mutex);
  hooks_->window_event = std::move(handler);
}

void HeadlessWindowHost::set_page_load_handler(PageLoadHandler handler) {
  std::lock_guard<std::mutex> hold(hooks_->mutex);
  hooks_->page_load = std::move(handler);
}

void HeadlessWindowHost::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> hold(hooks_->mutex);
  hooks_->command = std::move(handler);
}

bool HeadlessWindowHost::request_close(const std::string& label) {
  auto target = headless_window(label);
  if (!target) return false;
  WindowEvent close;
  close.kind = WindowEvent::Kind::close_requested;
  target->dispatch(close);
  if (close.close_prevented()) return false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase(windows_, target);
  }
  WindowEvent destroyed;
  destroyed.kind = WindowEvent::Kind::destroyed;
  target->dispatch(destroyed);
  return true;
}

bool HeadlessWindowHost::resize_by_user(const std::string& label, PhysicalSize physical) {
  auto target = headless_window(label);
  if (!target) return false;
  target->resize_physical(physical);
  return true;
}

bool HeadlessWindowHost::load_page(const std::string& label) {
  auto target = headless_window(label);
  if (!target) return false;
  target->headless_web_view().count_page_load();
  auto handler = copy_hook(hooks_, &HeadlessHooks::page_load);
  if (handler) {
    handler(target->headless_web_view(), PageLoadEvent::started);
    handler(target->headless_web_view(), PageLoadEvent::finished);
  }
  return true;
}

std::future<std::expected<base::Json, std::string>> HeadlessWindowHost::invoke(
    const std::string& label, const std::string& command, base::Json args) {
  using Answer = std::expected<base::Json, std::string>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto result = promise->get_future();

  Invocation invocation;
  invocation.window_label = label;
  invocation.command = command;
  invocation.args = std::move(args);
  if (auto target = headless_window(label)) invocation.local_content = is_app_content(target->definition().url);
  invocation.respond = [promise](Answer answer) { promise->set_value(std::move(answer)); };
  invoke(std::move(invocation));
  return result;
}

void HeadlessWindowHost::invoke(Invocation invocation) {
  using Answer = std::expected<base::Json, std::string>;
  auto answered = std::make_shared<std::once_flag>();
  invocation.respond = [answered, respond = std::move(invocation.respond)](Answer answer) {
    std::call_once(*answered, [&] {
      if (respond) respond(std::move(answer));
    });
  };
  auto handler = copy_hook(hooks_, &HeadlessHooks::command);
  bool handled = false;
  if (handler) handled = handler(invocation);
  if (!handled) invocation.respond(std::unexpected(fmt::format("Command {} not found", invocation.command)));
}

bool is_app_content(std::string_view page) {
  // A URL scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t colon = page.find(':');
  if (colon == std::string_view::npos || colon == 0) return true;
  if (!std::isalpha(static_cast<unsigned char>(page[0]))) return true;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(page[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return true;
  }
  return false;
}

void HeadlessWindowHost::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard<std::mutex> hold(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessWindowHost::set_monitor_failure(std::optional<std::string> message) {
  std::lock_guard<std::mutex> hold(mutex_);
  monitor_failure_ = std::move(message);
}

void HeadlessWindowHost::set_record_limit(size_t limit) {
  std::vector<std::shared_ptr<HeadlessWindow>> open;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    record_limit_ = limit;
    open = windows_;
  }
  for (const auto& window : open) window->set_record_limit(limit);
}

void HeadlessWindowHost::set_window_created_observer(
    std::function<void(HeadlessWindow&)> observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  created_observer_ = std::move(observer);
}

}  // namespace orvix::platform
