// In-memory windows and web views. Each records what was done to it (the newest entries of each
// record, see record_ring.h); tests read the records and
// act as the user or the page (close a window, resize it, load a page, post a script message,
// invoke a command). Events and scripts meant for a page also go to a replaceable sink, so that
// a page served elsewhere (a real browser) can receive them.
//
// Window calls take effect at once on the calling thread; hooks run on the thread that acts as
// the user or the page.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/record_ring.h"
#include "platform/window_host.h"

namespace orvix::platform {

struct EmittedEvent {
  std::string event;
  base::Json payload;
  bool operator==(const EmittedEvent&) const = default;
};

// Where a page's scripts and events go besides the web view's own record.
struct WebViewSink {
  std::function<void(const std::string& script)> on_eval;
  std::function<void(const std::string& event, const base::Json& payload)> on_emit;
};

struct HeadlessHooks;

class HeadlessWebView final : public WebView {
 public:
  HeadlessWebView(std::string label, std::vector<std::string> document_start_scripts);

  std::string label() const override;
  std::expected<void, std::string> eval(const std::string& script) override;
  void add_document_start_script(const std::string& script) override;
  void add_script_message_handler(const std::string& name, ScriptMessageHandler handler) override;
  std::expected<void, std::string> set_background_color(Rgba color) override;
  std::expected<void, std::string> emit(const std::string& event,
                                        const base::Json& payload) override;

  // Records.
  std::vector<std::string> evaluated_scripts() const;
  std::vector<std::string> document_start_scripts() const;
  std::vector<EmittedEvent> emitted() const;
  std::optional<Rgba> background_color() const;
  bool has_script_message_handler(const std::string& name) const;
  int page_loads() const;

  // Acting as the page: posts a message to the named handler; false when none is registered.
  bool post_script_message(const std::string& name, const base::Json& body);
  // Replaces the sink (an empty sink keeps only the records).
  void set_sink(WebViewSink sink);
  // While set, eval, emit and set_background_color fail with this text and change nothing.
  void set_failure(std::optional<std::string> message);
  // How many evaluated scripts and emitted events the records keep (the newest); 0 keeps none.
  void set_record_limit(size_t limit);

 private:
  friend class HeadlessWindowHost;
  void count_page_load();

  const std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> document_start_scripts_;
  RecordRing<std::string> evaluated_;
  RecordRing<EmittedEvent> emitted_;
  std::optional<Rgba> background_;
  std::map<std::string, ScriptMessageHandler> handlers_;
  WebViewSink sink_;
  std::optional<std::string> failure_;
  int page_loads_ = 0;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(const WindowDefinition& definition, std::weak_ptr<HeadlessHooks> hooks);

  std::string label() const override;
  WebView& web_view() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> bring_to_front() override;
  std::expected<bool, std::string> is_visible() const override;
  std::expected<void, std::string> set_size(LogicalSize size) override;
  std::expected<PhysicalSize, std::string> inner_size() const override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;
  std::expected<PhysicalPosition, std::string> outer_position() const override;
  std::expected<double, std::string> scale_factor() const override;
  std::expected<void, std::string> set_background_color(Rgba color) override;
  std::expected<void, std::string> set_effects(const WindowEffects& effects) override;
  std::expected<void, std::string> set_shadow(bool shadow) override;
  std::expected<void, std::string> set_resizable(bool resizable) override;
  std::expected<void, std::string> set_always_on_top(bool on_top) override;
  std::expected<void, std::string> set_visible_on_all_workspaces(bool all) override;
  bool set_content_aspect_ratio(double width, double height) override;
  std::expected<void, std::string> configure_overlay() override;

  HeadlessWebView& headless_web_view() { return *web_view_; }
  const WindowDefinition& definition() const { return definition_; }

  // Records: every call by name with its arguments ("show", "set_size 186x60",
  // "set_position 10,20", ...), failed ones included, in call order.
  std::vector<std::string> calls() const;
  bool visible() const;
  bool focused() const;
  bool minimized() const;
  LogicalSize logical_size() const;
  PhysicalPosition position() const;
  std::optional<Rgba> background_color() const;
  std::optional<WindowEffects> effects() const;
  bool shadow() const;
  bool resizable() const;
  bool always_on_top() const;
  bool visible_on_all_workspaces() const;
  std::optional<LogicalSize> content_aspect_ratio() const;
  bool overlay_configured() const;

  // Scripting.
  void set_scale_factor(double scale);
  void set_minimized(bool minimized);
  // While set, every call that can fail does so with this text and changes nothing.
  void set_failure(std::optional<std::string> message);
  // How many entries the window's records and its web view's keep (the newest); 0 keeps none.
  void set_record_limit(size_t limit);

 private:
  friend class HeadlessWindowHost;
  // Applies a user's resize to `physical` and reports it to the window-event hook.
  void resize_physical(PhysicalSize physical);
  std::optional<std::string> begin(std::string call);
  void dispatch(WindowEvent& event);

  const WindowDefinition definition_;
  const std::weak_ptr<HeadlessHooks> hooks_;
  std::unique_ptr<HeadlessWebView> web_view_;
  mutable std::mutex mutex_;
  RecordRing<std::string> calls_;
  std::optional<std::string> failure_;
  bool visible_;
  bool focused_ = false;
  bool minimized_ = false;
  LogicalSize size_;
  PhysicalPosition position_;
  double scale_ = 1.0;
  std::optional<Rgba> background_;
  std::optional<WindowEffects> effects_;
  bool shadow_;
  bool resizable_;
  bool always_on_top_;
  bool all_workspaces_;
  std::optional<LogicalSize> aspect_ratio_;
  bool overlay_ = false;
};

// Whether a window's page is inside the application's embedded content ("index.html"), not an
// outside address ("https://...").
bool is_app_content(std::string_view page);

class HeadlessWindowHost final : public WindowHost {
 public:
  HeadlessWindowHost();

  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDefinition& definition) override;
  std::expected<void, std::string> emit_all(const std::string& event,
                                            const base::Json& payload) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void set_command_handler(CommandHandler handler) override;

  std::shared_ptr<HeadlessWindow> headless_window(const std::string& label);

  // Acting as the user: asks to close the window; unless the hook prevents it, the window is
  // destroyed. Returns whether it was closed (false also when there is no such window).
  bool request_close(const std::string& label);
  // Resizes the window to the physical size as a user's drag would, and reports it.
  bool resize_by_user(const std::string& label, PhysicalSize physical);
  // Acting as the page: a page load of the window's web view (started, then finished).
  bool load_page(const std::string& label);
  // Acting as the page: invokes a UI command; the future holds the answer. A command that no
  // handler takes is answered with "Command {name} not found". The page is the application's own
  // content unless the window's page is an outside address.
  std::future<std::expected<base::Json, std::string>> invoke(const std::string& label,
                                                             const std::string& command,
                                                             base::Json args);
  // The same for an invocation made elsewhere (a page host): its respond hears the answer, once.
  void invoke(Invocation invocation);

  // Monitors: by default one 1920×1080 display at scale 1 whose work area leaves 25 pixels for
  // the menu bar; the first one listed is the primary one.
  void set_monitors(std::vector<Monitor> monitors);
  // While set, the monitor queries fail with this text.
  void set_monitor_failure(std::optional<std::string> message);
  // Called with every window created from now on (a page host can attach its sink here).
  void set_window_created_observer(std::function<void(HeadlessWindow&)> observer);
  // The record limit of every window, those open now and those created later.
  void set_record_limit(size_t limit);

 private:
  std::shared_ptr<HeadlessHooks> hooks_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;  // creation order
  std::vector<Monitor> monitors_;
  std::optional<std::string> monitor_failure_;
  std::function<void(HeadlessWindow&)> created_observer_;
  size_t record_limit_ = kDefaultRecordLimit;
};

}  // namespace orvix::platform
