#include "platform/linux/gtk_windows.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/files.h"
#include "base/log_text.h"
#include "platform/linux/gtk_x11_shape.h"
#include "platform/linux/webkit_page_bridge.h"

namespace orvix::platform {

namespace {

constexpr std::string_view kAddressPrefix = "orvix://app/";
constexpr size_t kMaxWaitingScripts = 64;
constexpr double kMemoryPollSeconds = 300;
constexpr guint kPrimingMillis = 3000;
constexpr const char* kSystemFrameScript = "document.documentElement.dataset.windowFrame = \"system\";";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

GdkRGBA to_gdk(Rgba color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

int32_t clamp_to_int32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

uint32_t clamp_to_uint32(double value) {
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min(std::round(value), 4294967295.0));
}

}  // namespace

std::string page_address(std::string_view page) {
  if (page.starts_with(kAddressPrefix)) return std::string(page);
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kAddressPrefix) + std::string(page);
}

bool is_app_address(std::string_view address) { return address.starts_with(kAddressPrefix); }

// The web context all windows share: one process model, one storage, the page scheme.
struct GtkWindowHost::Context {
  std::unique_ptr<WebKitWebContext, GObjectUnref> web;
  std::unique_ptr<WebKitSettings, GObjectUnref> settings;
  // Handed to the scheme callback; the host outlives every request (it lives until the end).
  std::weak_ptr<GtkWindowHost>* host_for_scheme = nullptr;
};

// What the window last reported, for queries from other threads.
struct GtkWebWindow::Reported {
  bool visible = false;
  bool minimized = false;
  LogicalSize size;
  double x = 0;  // logical
  double y = 0;
  int scale = 1;
  bool realized = false;
  unsigned long xid = 0;
  // A size asked for and not yet seen in a configure event. The server may still report the
  // size from before the request (the window mapped at its old size, say); such a report is not
  // a resize, or a resize handler would undo the request. A size the window manager chose
  // instead counts once the request is a second old.
  std::optional<std::pair<LogicalSize, std::chrono::steady_clock::time_point>> pending_size;
};

struct GtkWebWindow::Widgets {
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;
  std::unique_ptr<WebKitUserContentManager, GObjectUnref> content;
  std::unique_ptr<GtkCssProvider, GObjectUnref> background;
  std::vector<std::pair<std::string, WebView::ScriptMessageHandler>> message_handlers;
  bool transparent = false;
  // A material (blur, vibrancy) asked to show through the page. No desktop here draws one, so
  // such a window keeps the theme's opaque background behind its page instead of showing
  // whatever lies behind the window.
  bool material = false;
  bool destroyed = false;
  // A window that starts hidden loads its page when it is first shown: until then the page
  // would only take memory and run its timers with nobody looking. Scripts evaluated before the
  // load finished wait for it (they would run in the empty document and be lost); so do those
  // evaluated while a released page is away.
  bool page_requested = false;
  bool page_loaded = false;
  std::vector<std::string> waiting_scripts;
  // The box holding the notice above the view; none: the view is the window's only child.
  GtkWidget* column = nullptr;
  // The page's background, given again to a view made after a release.
  std::optional<GdkRGBA> view_background;
  // The pending release of a hidden window's page (a GLib source), 0 when none.
  guint release_source = 0;
  // The page says it holds work the user has not saved (through kUnsavedWorkHandler). A hidden
  // window that holds its page with no release pending kept it for that work.
  bool holds_unsaved_work = false;
  // Where a released page was, its route included; the next show loads it there.
  std::optional<std::string> released_address;
  // GTK sizes a window it may not resize from its contents' request and ignores asked-for sizes,
  // so a window the user may not resize stays resizable for GTK and is held by size hints.
  bool user_resizable = true;
  int fixed_width = 1;
  int fixed_height = 1;
  std::optional<double> aspect;
  // A see-through window: the corner radius of the rectangle it shows (none: all of it), and a
  // show that shows nothing yet: its page draws out of sight until the show is revealed, at the
  // latest when `veil_source` (a GLib source, 0 when none) runs. A reveal asked for waits for
  // the window's next drawn frame.
  std::optional<double> outline_radius;
  bool veiled = false;
  bool reveal_asked = false;
  guint veil_source = 0;
  // A see-through window's view makes its first frame only when it is first mapped (its drawing
  // area, the page's first style and layout), which takes up to a second: once its page has
  // loaded, the hidden window is mapped, showing nothing, for a while (`priming_source`).
  bool prime_on_load = false;
  guint priming_source = 0;
  bool primed = false;
  GdkFrameClock* clock = nullptr;
  gulong after_paint = 0;
};

namespace {

// Runs `run` on the window after `millis`, unless the window has gone by then; the GLib source's id.
// At the loop's default priority: an idle-priority timer runs only in a turn in which nothing
// else is ready, and a busy loop may go minutes without one.
guint run_later(std::weak_ptr<GtkWebWindow> window, guint millis, void (*run)(GtkWebWindow&)) {
  struct Later {
    std::weak_ptr<GtkWebWindow> window;
    void (*run)(GtkWebWindow&);
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, millis,
      [](gpointer data) -> gboolean {
        const auto* later = static_cast<const Later*>(data);
        if (auto self = later->window.lock()) later->run(*self);
        return G_SOURCE_REMOVE;
      },
      new Later{std::move(window), run}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// What of a see-through window shows: nothing while its show is veiled, else the rectangle of its
// size with round corners, where it has an outline.
void apply_outline(GtkWebWindow::Widgets& w) {
  if (!w.transparent || w.window == nullptr) return;
  GdkWindow* native = gtk_widget_get_window(w.window);
  if (native == nullptr) return;
  if (w.veiled) {
    x11_shape::cut_to_nothing(native);
  } else if (w.outline_radius) {
    x11_shape::cut_to_rounded_rectangle(native, 0, 0, gdk_window_get_width(native), gdk_window_get_height(native),
                                        *w.outline_radius);
  } else {
    x11_shape::cut_to_whole(native);
  }
}

// Whether what a see-through window leaves transparent shows what is below it: a compositor
// runs. The page reads it (data-see-through, "1" or "0") to leave out what would show black.
bool see_through(GtkWidget* window) { return gdk_screen_is_composited(gtk_widget_get_screen(window)) != FALSE; }

std::string see_through_script(bool shows) {
  return std::string("document.documentElement.dataset.seeThrough = '") + (shows ? "1" : "0") + "';";
}

// The size hints for what the window allows now: a fixed size, else a locked aspect ratio.
void apply_size_hints(GtkWebWindow::Widgets& w) {
  if (w.window == nullptr) return;
  GdkGeometry geometry{};
  int hints = 0;
  if (!w.user_resizable) {
    geometry.min_width = geometry.max_width = w.fixed_width;
    geometry.min_height = geometry.max_height = w.fixed_height;
    hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (w.aspect) {
    geometry.min_aspect = geometry.max_aspect = *w.aspect;
    hints = GDK_HINT_ASPECT;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

}  // namespace

// The page of one window.
class GtkWebWindow::PageView final : public WebView {
 public:
  explicit PageView(GtkWebWindow& window) : window_(window) {}

  std::string label() const override { return window_.label(); }

  std::expected<void, std::string> eval(const std::string& script) override {
    return window_.on_main([script](GtkWebWindow& self) {
      if (!self.widgets_ || self.widgets_->destroyed) return;
      if (!self.widgets_->page_loaded) {
        if (self.widgets_->waiting_scripts.size() < kMaxWaitingScripts) self.widgets_->waiting_scripts.push_back(script);
        return;
      }
      webkit_web_view_evaluate_javascript(self.widgets_->view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void add_document_start_script(const std::string& script) override {
    (void)window_.on_main([script](GtkWebWindow& self) {
      if (!self.widgets_ || !self.widgets_->content) return;
      WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(self.widgets_->content.get(), user);
      webkit_user_script_unref(user);
    });
  }

  void add_script_message_handler(const std::string& name, ScriptMessageHandler handler) override {
    (void)window_.on_main([name, handler = std::move(handler)](GtkWebWindow& self) mutable {
      if (!self.widgets_ || !self.widgets_->content || name == webkit_bridge::kMessageHandler) return;
      auto& handlers = self.widgets_->message_handlers;
      for (auto& [existing, slot] : handlers) {
        if (existing == name) {
          slot = std::move(handler);
          return;
        }
      }
      handlers.emplace_back(name, std::move(handler));
      self.connect_message_handler(name);
    });
  }

  std::expected<void, std::string> set_background_color(Rgba color) override {
    return window_.on_main([color](GtkWebWindow& self) {
      if (!self.widgets_ || self.widgets_->destroyed) return;
      self.widgets_->view_background = to_gdk(color);
      if (self.widgets_->view != nullptr) webkit_web_view_set_background_color(self.widgets_->view, &*self.widgets_->view_background);
    });
  }

  std::expected<void, std::string> emit(const std::string& event, const base::Json& payload) override {
    return eval_in_loaded_page(webkit_bridge::event_script(event, payload));
  }

  // Events are for a page that runs: one that has not loaded yet reads the state when it starts.
  std::expected<void, std::string> eval_in_loaded_page(const std::string& script) {
    return window_.on_main([script](GtkWebWindow& self) {
      if (!self.widgets_ || self.widgets_->view == nullptr || !self.widgets_->page_loaded) return;
      webkit_web_view_evaluate_javascript(self.widgets_->view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  GtkWebWindow& window_;
};

// ---------------------------------------------------------------------------------------------
// The window.

GtkWebWindow::GtkWebWindow(std::weak_ptr<GtkWindowHost> host, WindowDefinition definition)
    : host_(std::move(host)),
      definition_(std::move(definition)),
      view_(std::make_unique<PageView>(*this)),
      reported_(std::make_unique<Reported>()) {
  reported_->size = definition_.inner_size;
}

GtkWebWindow::~GtkWebWindow() = default;

std::string GtkWebWindow::label() const { return definition_.label; }
WebView& GtkWebWindow::web_view() { return *view_; }

std::expected<void, std::string> GtkWebWindow::on_main(std::function<void(GtkWebWindow&)> change) {
  auto host = host_.lock();
  if (!host || !host->options_.shell) return std::unexpected(std::string("the window host has ended"));
  Shell& shell = *host->options_.shell;
  if (shell.is_main_thread()) {
    change(*this);
    return {};
  }
  std::weak_ptr<GtkWebWindow> self = weak_from_this();
  if (!shell.post([self, change = std::move(change)] {
        if (auto window = self.lock()) change(*window);
      })) {
    return std::unexpected(std::string("the event loop has ended"));
  }
  return {};
}

namespace {

GtkWebWindow* window_of(gpointer data) { return static_cast<GtkWebWindow*>(data); }

}  // namespace

// A page's own message handler: which window and which name its signal is for.
struct NamedMessageHandler {
  GtkWebWindow* window;
  std::string name;
};

// Signals from GTK and WebKit. The window outlives its widgets: the host holds it until "destroy".
struct WindowSignals {
  // The host's window-event handler, taken under its lock and called outside it; none once the
  // host is gone.
  static WindowHost::WindowEventHandler event_handler(const GtkWebWindow& self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static void on_after_paint(GdkFrameClock*, gpointer data);
  static void on_map_changed(GtkWidget*, gpointer data);
  static void on_realize(GtkWidget*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_unsaved_work(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
};

void GtkWebWindow::build() {
  auto host = host_.lock();
  if (!host || !host->context_) return;
  widgets_ = std::make_unique<Widgets>();
  Widgets& w = *widgets_;

  w.content.reset(webkit_user_content_manager_new());
  const std::vector<std::string> scripts = [&] {
    std::vector<std::string> all{webkit_bridge::bridge_script(definition_.label)};
    // The window manager draws the frame of a decorated window, title bar and buttons included:
    // the page keeps no room for buttons of its own under a transparent title bar.
    if (definition_.decorations) all.emplace_back(kSystemFrameScript);
    all.insert(all.end(), definition_.document_start_scripts.begin(), definition_.document_start_scripts.end());
    return all;
  }();
  for (const std::string& script : scripts) {
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content.get(), user);
    webkit_user_script_unref(user);
  }
  const std::string bridge_signal = std::string("script-message-received::") + webkit_bridge::kMessageHandler;
  g_signal_connect(w.content.get(), bridge_signal.c_str(), G_CALLBACK(WindowSignals::on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler(w.content.get(), webkit_bridge::kMessageHandler);
  const std::string unsaved_signal = std::string("script-message-received::") + kUnsavedWorkHandler;
  g_signal_connect(w.content.get(), unsaved_signal.c_str(), G_CALLBACK(WindowSignals::on_unsaved_work), this);
  webkit_user_content_manager_register_script_message_handler(w.content.get(), kUnsavedWorkHandler);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, definition_.title.c_str());
  gtk_window_set_role(window, definition_.label.c_str());
  gtk_window_set_default_size(window, std::max(1, clamp_to_int32(definition_.inner_size.width)),
                              std::max(1, clamp_to_int32(definition_.inner_size.height)));
  gtk_window_set_decorated(window, definition_.decorations);
  w.fixed_width = std::max(1, clamp_to_int32(definition_.inner_size.width));
  w.fixed_height = std::max(1, clamp_to_int32(definition_.inner_size.height));
  w.user_resizable = definition_.resizable;
  gtk_window_set_keep_above(window, definition_.always_on_top);
  if (definition_.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, definition_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, definition_.skip_taskbar);
  gtk_window_set_accept_focus(window, definition_.focusable);
  gtk_window_set_focus_on_map(window, definition_.focus);
  gtk_window_set_deletable(window, definition_.closable);
  gtk_widget_set_name(w.window, ("orvix-" + definition_.label).c_str());

  w.material = definition_.effects && !definition_.effects->effects.empty();
  if (definition_.transparent) w.view_background = GdkRGBA{0, 0, 0, 0};
  if (definition_.transparent && !w.material) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, visual);
    gtk_widget_set_app_paintable(w.window, TRUE);
    w.transparent = true;
  }
  if (definition_.background_color) {
    (void)set_background_color(*definition_.background_color);
    w.view_background = to_gdk(*definition_.background_color);
  }

  g_signal_connect(w.window, "delete-event", G_CALLBACK(WindowSignals::on_delete), this);
  g_signal_connect(w.window, "destroy", G_CALLBACK(WindowSignals::on_destroy), this);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(WindowSignals::on_configure), this);
  g_signal_connect(w.window, "map", G_CALLBACK(WindowSignals::on_map_changed), this);
  g_signal_connect(w.window, "unmap", G_CALLBACK(WindowSignals::on_map_changed), this);
  g_signal_connect(w.window, "realize", G_CALLBACK(WindowSignals::on_realize), this);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(WindowSignals::on_window_state), this);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(WindowSignals::on_focus), this);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(WindowSignals::on_focus), this);

  if (!host->options_.notice.empty() && definition_.label == host->options_.notice_window_label) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    w.column = column;
    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    GtkWidget* text = gtk_label_new(host->options_.notice.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
    g_signal_connect(bar, "response", G_CALLBACK(+[](GtkInfoBar* shown, gint, gpointer) {
                       gtk_widget_hide(GTK_WIDGET(shown));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), column);
    gtk_widget_show_all(column);
  }
  make_view();
  gtk_widget_realize(w.window);
  apply_size_hints(w);
  if (w.transparent) {
    GdkWindow* native = gtk_widget_get_window(w.window);
    // Mapped once at once, showing nothing, where no window manager would take the map: a
    // compositing manager may take a window moved or resized before it was ever mapped for one
    // without transparency, and draw the shadow of its whole rectangle from then on (xcompmgr
    // does).
    if (native != nullptr && GDK_IS_X11_WINDOW(native) &&
        g_strcmp0(gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(native)), "unknown") == 0) {
      x11_shape::cut_to_nothing(native);
      XMapWindow(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native));
      XUnmapWindow(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native));
      x11_shape::cut_to_whole(native);
    }
    w.clock = native != nullptr ? gdk_window_get_frame_clock(native) : nullptr;
    if (w.clock != nullptr) {
      w.after_paint = g_signal_connect(w.clock, "after-paint", G_CALLBACK(WindowSignals::on_after_paint), this);
    }
  }

  if (definition_.visible) (void)show();
}

void GtkWebWindow::make_view() {
  auto host = host_.lock();
  if (!host || !host->context_ || !widgets_ || widgets_->window == nullptr || widgets_->view != nullptr) return;
  Widgets& w = *widgets_;
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host->context_->web.get(),
                                        "user-content-manager", w.content.get(), "settings",
                                        host->context_->settings.get(), nullptr));
  g_signal_connect(w.view, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), this);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), this);
  g_signal_connect(w.view, "context-menu", G_CALLBACK(WindowSignals::on_context_menu), this);
  if (w.view_background) webkit_web_view_set_background_color(w.view, &*w.view_background);
  if (w.column != nullptr) {
    gtk_box_pack_start(GTK_BOX(w.column), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  }
  gtk_widget_show(GTK_WIDGET(w.view));
}

void GtkWebWindow::request_page() {
  if (!widgets_ || widgets_->destroyed || widgets_->page_requested) return;
  if (widgets_->view == nullptr) make_view();
  if (widgets_->view == nullptr) return;
  widgets_->page_requested = true;
  const std::string address = widgets_->released_address.value_or(platform::page_address(definition_.url));
  widgets_->released_address.reset();
  webkit_web_view_load_uri(widgets_->view, address.c_str());
}

bool GtkWebWindow::releases_hidden_page() const {
  auto host = host_.lock();
  if (!host) return false;
  const auto& labels = host->options_.release_hidden_pages;
  return std::find(labels.begin(), labels.end(), definition_.label) != labels.end();
}

void GtkWebWindow::schedule_release(std::optional<std::chrono::milliseconds> after) {
  if (!widgets_ || widgets_->destroyed || !widgets_->page_requested || widgets_->release_source != 0) return;
  auto host = host_.lock();
  if (!host || !releases_hidden_page()) return;
  const auto delay = std::clamp<int64_t>(after.value_or(host->options_.release_hidden_after).count(), 0, G_MAXUINT);
  widgets_->release_source = run_later(weak_from_this(), static_cast<guint>(delay), [](GtkWebWindow& self) {
    if (self.widgets_) self.widgets_->release_source = 0;
    self.release_page_unless_held();
  });
}

void GtkWebWindow::cancel_release() {
  if (!widgets_ || widgets_->release_source == 0) return;
  g_source_remove(widgets_->release_source);
  widgets_->release_source = 0;
}

bool GtkWebWindow::hidden_with_page() const {
  return widgets_ && !widgets_->destroyed && widgets_->view != nullptr && widgets_->page_requested &&
         widgets_->window != nullptr && !gtk_widget_get_visible(widgets_->window);
}

void GtkWebWindow::release_page_unless_held() {
  if (!hidden_with_page()) return;
  Widgets& w = *widgets_;
  // The page's own word, kept as it comes: WebKit's try-close gives a page 50 ms to answer and
  // then closes it anyway, which a busy machine easily misses.
  if (!w.holds_unsaved_work) {
    release_page();
    return;
  }
  if (auto host = host_.lock()) {
    const char* uri = webkit_web_view_get_uri(w.view);
    host->log(fmt::format("window {}: kept its page while hidden: it holds unsaved work ({})", label(),
                          base::loggable_field(uri != nullptr ? uri : "")));
  }
}

void GtkWebWindow::release_page() {
  if (!hidden_with_page()) return;
  Widgets& w = *widgets_;
  w.holds_unsaved_work = false;
  const char* uri = webkit_web_view_get_uri(w.view);
  w.released_address = uri != nullptr && is_app_address(uri) ? std::string(uri) : platform::page_address(definition_.url);
  // Destroying the view closes its page; with no page left its web process ends.
  g_signal_handlers_disconnect_by_data(w.view, this);
  gtk_widget_destroy(GTK_WIDGET(w.view));
  w.view = nullptr;
  w.page_requested = false;
  w.page_loaded = false;
  if (auto host = host_.lock()) {
    host->log(fmt::format("window {}: let its page go while hidden ({})", label(), base::loggable_field(*w.released_address)));
  }
}

void GtkWebWindow::connect_message_handler(const std::string& name) {
  if (!widgets_ || !widgets_->content) return;
  const std::string signal = "script-message-received::" + name;
  g_signal_connect_data(widgets_->content.get(), signal.c_str(), G_CALLBACK(WindowSignals::on_page_message),
                        new NamedMessageHandler{this, name},
                        [](gpointer owned, GClosure*) { delete static_cast<NamedMessageHandler*>(owned); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(widgets_->content.get(), name.c_str());
}

std::expected<void, std::string> GtkWebWindow::show() {
  {
    std::lock_guard hold(mutex_);
    reported_->visible = true;
  }
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    self.cancel_release();
    if (self.end_priming()) self.unveil();
    self.request_page();
    gtk_widget_show(self.widgets_->window);
  });
}

std::expected<void, std::string> GtkWebWindow::prepare_page() {
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window || gtk_widget_get_visible(self.widgets_->window)) return;
    if (self.widgets_->transparent) self.widgets_->prime_on_load = true;
    if (self.widgets_->page_requested) return;
    self.request_page();
    // Should the show not come after all, the page goes again as after a hide.
    self.schedule_release();
  });
}

void GtkWebWindow::prime() {
  if (!widgets_ || !widgets_->window || !widgets_->prime_on_load) return;
  Widgets& w = *widgets_;
  w.prime_on_load = false;
  if (gtk_widget_get_visible(w.window)) return;
  w.veiled = true;
  apply_outline(w);
  // Set before the map: a window mapped to be primed is reported hidden.
  w.priming_source = run_later(weak_from_this(), kPrimingMillis, [](GtkWebWindow& self) {
    if (!self.widgets_) return;
    self.widgets_->priming_source = 0;
    if (self.widgets_->window == nullptr) return;
    self.widgets_->veiled = false;
    gtk_widget_hide(self.widgets_->window);
  });
  gtk_widget_show(w.window);
}

bool GtkWebWindow::end_priming() {
  if (!widgets_ || widgets_->priming_source == 0) return false;
  g_source_remove(widgets_->priming_source);
  widgets_->priming_source = 0;
  return true;
}

std::expected<void, std::string> GtkWebWindow::show_veiled(std::chrono::milliseconds limit) {
  {
    std::lock_guard hold(mutex_);
    reported_->visible = true;
  }
  const auto wait = static_cast<guint>(std::clamp<int64_t>(limit.count(), 0, G_MAXUINT));
  return on_main([wait](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    Widgets& w = *self.widgets_;
    self.cancel_release();
    self.request_page();
    const bool priming = self.end_priming();
    if (w.transparent && (priming || !gtk_widget_get_visible(w.window))) {
      // A view shows the last frame it drew as its window comes back, until its page draws
      // anew: such as an error now over. Nothing shows until the page has drawn this show.
      w.veiled = true;
      w.reveal_asked = false;
      apply_outline(w);
      self.view_->eval(see_through_script(see_through(w.window)));
      if (w.veil_source != 0) g_source_remove(w.veil_source);
      w.veil_source = run_later(self.weak_from_this(), wait, [](GtkWebWindow& window) {
        if (window.widgets_) window.widgets_->veil_source = 0;
        window.unveil();
      });
    }
    gtk_widget_show(w.window);
  });
}

std::expected<void, std::string> GtkWebWindow::reveal() {
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window || !self.widgets_->veiled) return;
    // With the window's next frame: the one that holds what the page has drawn by now.
    self.widgets_->reveal_asked = true;
    gtk_widget_queue_draw(self.widgets_->window);
  });
}

void GtkWebWindow::unveil() {
  if (!widgets_ || !widgets_->veiled) return;
  Widgets& w = *widgets_;
  w.veiled = false;
  w.reveal_asked = false;
  if (w.veil_source != 0) g_source_remove(w.veil_source);
  w.veil_source = 0;
  // Where the shape grows the server leaves the screen as it was (the desktop), not black,
  // until the window draws there.
  if (GdkWindow* native = gtk_widget_get_window(w.window); native != nullptr && GDK_IS_X11_WINDOW(native)) {
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), None);
  }
  apply_outline(w);
  gtk_widget_queue_draw(w.window);
}

std::expected<void, std::string> GtkWebWindow::set_outline(std::optional<double> corner_radius) {
  return on_main([corner_radius](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    self.widgets_->outline_radius = corner_radius;
    apply_outline(*self.widgets_);
  });
}

std::expected<void, std::string> GtkWebWindow::hide() {
  {
    std::lock_guard hold(mutex_);
    reported_->visible = false;
  }
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    Widgets& w = *self.widgets_;
    self.end_priming();
    w.veiled = false;
    w.reveal_asked = false;
    if (w.veil_source != 0) g_source_remove(w.veil_source);
    w.veil_source = 0;
    gtk_widget_hide(w.window);
    self.schedule_release();
  });
}

std::expected<void, std::string> GtkWebWindow::set_focus() {
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    gtk_window_present(GTK_WINDOW(self.widgets_->window));
    if (self.widgets_->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(self.widgets_->view));
  });
}

std::expected<void, std::string> GtkWebWindow::unminimize() {
  return on_main([](GtkWebWindow& self) {
    if (self.widgets_ && self.widgets_->window) gtk_window_deiconify(GTK_WINDOW(self.widgets_->window));
  });
}

std::expected<void, std::string> GtkWebWindow::bring_to_front() {
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    GtkWindow* window = GTK_WINDOW(self.widgets_->window);
    // The time of the event that asked for it would be better, but the ask comes from a menu of
    // another process or a timer; the server's current time is the next best.
    GdkWindow* native = gtk_widget_get_window(self.widgets_->window);
    const guint32 now = native != nullptr && GDK_IS_X11_WINDOW(native) ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window, now);
    if (native != nullptr) gdk_window_raise(native);
  });
}

std::expected<bool, std::string> GtkWebWindow::is_visible() const {
  std::lock_guard hold(mutex_);
  return reported_->visible;
}

std::expected<void, std::string> GtkWebWindow::set_size(LogicalSize size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || !(size.width > 0) || !(size.height > 0)) {
    return std::unexpected(std::string("a window size must be positive"));
  }
  const int width = std::max(1, clamp_to_int32(size.width));
  const int height = std::max(1, clamp_to_int32(size.height));
  {
    std::lock_guard hold(mutex_);
    reported_->size = LogicalSize{static_cast<double>(width), static_cast<double>(height)};
    reported_->pending_size.emplace(reported_->size, std::chrono::steady_clock::now());
  }
  return on_main([width, height](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    Widgets& w = *self.widgets_;
    w.fixed_width = width;
    w.fixed_height = height;
    if (!w.user_resizable) apply_size_hints(w);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
  });
}

std::expected<PhysicalSize, std::string> GtkWebWindow::inner_size() const {
  std::lock_guard hold(mutex_);
  return PhysicalSize{clamp_to_uint32(reported_->size.width * reported_->scale),
                      clamp_to_uint32(reported_->size.height * reported_->scale)};
}

std::expected<void, std::string> GtkWebWindow::set_position(PhysicalPosition position) {
  int scale;
  {
    std::lock_guard hold(mutex_);
    scale = std::max(1, reported_->scale);
    // GDK places windows in its logical pixels: device pixels over the display's scale.
    reported_->x = static_cast<double>(position.x) / scale;
    reported_->y = static_cast<double>(position.y) / scale;
  }
  const int x = static_cast<int>(std::floor(static_cast<double>(position.x) / scale));
  const int y = static_cast<int>(std::floor(static_cast<double>(position.y) / scale));
  return on_main([x, y](GtkWebWindow& self) {
    if (self.widgets_ && self.widgets_->window) gtk_window_move(GTK_WINDOW(self.widgets_->window), x, y);
  });
}

std::expected<PhysicalPosition, std::string> GtkWebWindow::outer_position() const {
  std::lock_guard hold(mutex_);
  return PhysicalPosition{clamp_to_int32(reported_->x * reported_->scale), clamp_to_int32(reported_->y * reported_->scale)};
}

std::expected<double, std::string> GtkWebWindow::scale_factor() const {
  std::lock_guard hold(mutex_);
  return static_cast<double>(std::max(1, reported_->scale));
}

std::expected<void, std::string> GtkWebWindow::set_background_color(Rgba color) {
  return on_main([color](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    Widgets& w = *self.widgets_;
    if (w.material) return;
    if (!w.background) {
      w.background.reset(gtk_css_provider_new());
      gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(w.background.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string css = fmt::format("* {{ background-color: rgba({}, {}, {}, {:.4f}); }}", color.r, color.g,
                                        color.b, color.a / 255.0);
    gtk_css_provider_load_from_data(w.background.get(), css.c_str(), -1, nullptr);
  });
}

std::expected<void, std::string> GtkWebWindow::set_effects(const WindowEffects& effects) {
  if (effects.effects.empty()) return {};

  return std::unexpected(std::string("window materials are not available on this desktop"));
}

std::expected<void, std::string> GtkWebWindow::set_shadow(bool) {
  // The window manager draws (or leaves out) the frame and its shadow; nothing to switch here.
  return {};
}

std::expected<void, std::string> GtkWebWindow::set_resizable(bool resizable) {
  return on_main([resizable](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    Widgets& w = *self.widgets_;
    if (w.user_resizable == resizable) return;
    if (!resizable) gtk_window_get_size(GTK_WINDOW(w.window), &w.fixed_width, &w.fixed_height);
    w.user_resizable = resizable;
    apply_size_hints(w);
  });
}

std::expected<void, std::string> GtkWebWindow::set_always_on_top(bool on_top) {
  return on_main([on_top](GtkWebWindow& self) {
    if (self.widgets_ && self.widgets_->window) gtk_window_set_keep_above(GTK_WINDOW(self.widgets_->window), on_top);
  });
}

std::expected<void, std::string> GtkWebWindow::set_visible_on_all_workspaces(bool all) {
  return on_main([all](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    if (all) {
      gtk_window_stick(GTK_WINDOW(self.widgets_->window));
    } else {
      gtk_window_unstick(GTK_WINDOW(self.widgets_->window));
    }
  });
}

bool GtkWebWindow::set_content_aspect_ratio(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0)) return false;
  const double ratio = width / height;
  return on_main([ratio](GtkWebWindow& self) {
           if (!self.widgets_ || !self.widgets_->window) return;
           self.widgets_->aspect = ratio;
           apply_size_hints(*self.widgets_);
         })
      .has_value();
}

std::expected<void, std::string> GtkWebWindow::configure_overlay() {
  return on_main([](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    GtkWindow* window = GTK_WINDOW(self.widgets_->window);
    // A notification-type window floats above ordinary ones, over full-screen ones too, and stays
    // out of the window cycle; the hint is read when the window is mapped.
    if (!gtk_widget_get_mapped(self.widgets_->window)) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
  });
}

std::expected<void, std::string> GtkWebWindow::set_skip_taskbar(bool skip) {
  return on_main([skip](GtkWebWindow& self) {
    if (!self.widgets_ || !self.widgets_->window) return;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(self.widgets_->window), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(self.widgets_->window), skip);
  });
}

std::optional<unsigned long> GtkWebWindow::x11_window_id() const {
  std::lock_guard hold(mutex_);
  if (!reported_->realized || reported_->xid == 0) return std::nullopt;
  return reported_->xid;
}

std::string GtkWebWindow::page_address() const {
  auto host = host_.lock();
  if (host && host->options_.shell && host->options_.shell->is_main_thread() && widgets_) {
    if (widgets_->view != nullptr) {
      if (const char* uri = webkit_web_view_get_uri(widgets_->view)) return uri;
    }
    if (widgets_->released_address) return *widgets_->released_address;
  }
  return platform::page_address(definition_.url);
}

// ---------------------------------------------------------------------------------------------
// Signal handlers (main thread).

void WindowSignals::on_after_paint(GdkFrameClock*, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  if (!self.widgets_) return;
  GtkWebWindow::Widgets& w = *self.widgets_;
  if (w.priming_source != 0 && !w.primed && w.page_loaded) {
    w.primed = true;
    if (auto host = self.host_.lock()) host->log(fmt::format("window {}: drew its page out of sight", self.label()));
  }
  if (w.veiled && w.reveal_asked) self.unveil();
}

WindowHost::WindowEventHandler WindowSignals::event_handler(const GtkWebWindow& self) {
  auto host = self.host_.lock();
  if (!host) return {};
  std::lock_guard hold(host->mutex_);
  return host->window_event_;
}

gboolean WindowSignals::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::close_requested;
  if (const auto handler = event_handler(self)) handler(self, event);
  return event.close_prevented() ? TRUE : FALSE;
}

void WindowSignals::on_destroy(GtkWidget*, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  if (!self.widgets_ || self.widgets_->destroyed) return;
  self.cancel_release();
  GtkWebWindow::Widgets& w = *self.widgets_;
  if (w.clock != nullptr && w.after_paint != 0) g_signal_handler_disconnect(w.clock, w.after_paint);
  w.after_paint = 0;
  if (w.veil_source != 0) g_source_remove(w.veil_source);
  w.veil_source = 0;
  self.end_priming();
  self.widgets_->destroyed = true;
  self.widgets_->window = nullptr;
  self.widgets_->view = nullptr;
  {
    std::lock_guard hold(self.mutex_);
    self.reported_->visible = false;
  }
  auto host = self.host_.lock();
  if (!host) return;
  std::shared_ptr<GtkWebWindow> keep = self.shared_from_this();
  const auto handler = event_handler(self);
  WindowEvent event;
  event.kind = WindowEvent::Kind::destroyed;
  if (handler) handler(self, event);
  host->forget(self);
}

gboolean WindowSignals::on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  // The outline follows the window's size.
  if (self.widgets_ && self.widgets_->transparent && self.widgets_->outline_radius) apply_outline(*self.widgets_);
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  int x = configure->x;
  int y = configure->y;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  bool resized;
  bool moved;
  {
    std::lock_guard hold(self.mutex_);
    GtkWebWindow::Reported& r = *self.reported_;
    const LogicalSize reported{static_cast<double>(configure->width), static_cast<double>(configure->height)};
    bool stale = false;
    if (r.pending_size) {
      const bool arrived = r.pending_size->first.width == reported.width && r.pending_size->first.height == reported.height;
      stale = !arrived && std::chrono::steady_clock::now() - r.pending_size->second < std::chrono::seconds(1);
      if (!stale) r.pending_size.reset();
    }
    resized = !stale && (r.size.width != reported.width || r.size.height != reported.height || r.scale != scale);
    moved = r.x != x || r.y != y;
    if (!stale) r.size = reported;
    r.x = x;
    r.y = y;
    r.scale = scale;
  }
  const auto handler = event_handler(self);
  if (!handler) return FALSE;
  if (resized) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::resized;
    event.size = PhysicalSize{clamp_to_uint32(configure->width * static_cast<double>(scale)),
                              clamp_to_uint32(configure->height * static_cast<double>(scale))};
    handler(self, event);
  }
  if (moved) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::moved;
    event.position = PhysicalPosition{x * scale, y * scale};
    handler(self, event);
  }
  return FALSE;
}

void WindowSignals::on_map_changed(GtkWidget* widget, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  const bool priming = self.widgets_ && self.widgets_->priming_source != 0;
  std::lock_guard hold(self.mutex_);
  self.reported_->visible = gtk_widget_get_visible(widget) && !priming;
}

void WindowSignals::on_realize(GtkWidget* widget, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  GdkWindow* native = gtk_widget_get_window(widget);
  std::lock_guard hold(self.mutex_);
  self.reported_->realized = true;
  self.reported_->scale = std::max(1, gtk_widget_get_scale_factor(widget));
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) self.reported_->xid = gdk_x11_window_get_xid(native);
}

gboolean WindowSignals::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  std::lock_guard hold(self.mutex_);
  self.reported_->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

gboolean WindowSignals::on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  const auto handler = event_handler(self);
  if (!handler) return FALSE;
  WindowEvent event;
  event.kind = WindowEvent::Kind::focused;
  event.focused = focus->in != 0;
  handler(self, event);
  return FALSE;
}

void WindowSignals::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  if (load != WEBKIT_LOAD_STARTED && load != WEBKIT_LOAD_FINISHED) return;
  GtkWebWindow& self = *window_of(data);
  auto host = self.host_.lock();
  if (!host) return;
  WindowHost::PageLoadHandler handler;
  {
    std::lock_guard hold(host->mutex_);
    handler = host->page_load_;
  }
  if (handler) handler(*self.view_, load == WEBKIT_LOAD_STARTED ? PageLoadEvent::started : PageLoadEvent::finished);
  // A new document holds nothing of the last one's.
  if (load == WEBKIT_LOAD_STARTED && self.widgets_) self.widgets_->holds_unsaved_work = false;
  if (load == WEBKIT_LOAD_FINISHED && self.widgets_ && !self.widgets_->page_loaded) {
    self.widgets_->page_loaded = true;
    std::vector<std::string> waiting;
    waiting.swap(self.widgets_->waiting_scripts);
    for (const std::string& script : waiting) (void)self.view_->eval(script);
    self.prime();
  }
}

gboolean WindowSignals::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  GtkWebWindow& self = *window_of(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri != nullptr ? uri : "";
  // The application's pages stay inside; anything else (a link, a form, a script's location
  // change, a new window) is refused: outside addresses open through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_address(address) || address == "about:blank")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (auto host = self.host_.lock()) {
    host->log(fmt::format("window {}: refused to navigate to {}", self.label(), base::loggable_field(address)));
  }
  return TRUE;
}

gboolean WindowSignals::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer) {
  // Editing text keeps its menu (cut, copy, paste); elsewhere the browser's own entries (back,
  // reload, open link) have no place in an application window.
  if (hit != nullptr && webkit_hit_test_result_context_is_editable(hit)) return FALSE;
  if (hit != nullptr && webkit_hit_test_result_context_is_selection(hit)) return FALSE;
  (void)menu;
  return TRUE;
}

namespace {

std::optional<std::string> message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr) return std::nullopt;
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace

void WindowSignals::on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  auto host = self.host_.lock();
  if (!host) return;
  auto text = message_text(result);
  if (!text) return;
  auto call = webkit_bridge::parse_page_call(*text);
  if (!call) {
    host->log(fmt::format("window {}: refused a page call: {}", self.label(), call.error()));
    return;
  }

  std::weak_ptr<GtkWebWindow> window = self.weak_from_this();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto respond = [window, answered, call = *call](std::expected<base::Json, std::string> outcome) {
    if (answered->exchange(true)) return;
    if (auto target = window.lock()) (void)target->web_view().eval(webkit_bridge::reply_script(call, outcome));
  };

  // Only the application's own pages may call in; the navigation policy keeps every other page
  // out, and this holds if one got in all the same.
  const std::string address = self.page_address();
  if (!is_app_address(address)) {
    host->log(fmt::format("window {}: refused a call from {}", self.label(), base::loggable_field(address)));
    respond(std::unexpected(std::string("This page may not call the app.")));
    return;
  }

  Invocation invocation;
  invocation.window_label = self.label();
  invocation.command = call->command;
  invocation.args = std::move(call->args);
  invocation.local_content = true;  // an orvix address, checked above
  invocation.page_url = address;
  invocation.respond = respond;
  WindowHost::CommandHandler handler;
  {
    std::lock_guard hold(host->mutex_);
    handler = host->command_;
  }
  const std::string command = invocation.command;
  if (!handler || !handler(invocation)) respond(std::unexpected(fmt::format("Command {} not found", command)));
}

void WindowSignals::on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* named = static_cast<NamedMessageHandler*>(data);
  GtkWebWindow& self = *named->window;
  if (!self.widgets_) return;
  auto text = message_text(result);
  if (!text) return;
  WebView::ScriptMessageHandler handler;
  for (const auto& [name, slot] : self.widgets_->message_handlers) {
    if (name == named->name) handler = slot;
  }
  if (!handler) return;
  auto body = base::parse_json_strict(*text);
  handler(body ? *body : base::Json(*text));
}

void WindowSignals::on_unsaved_work(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  GtkWebWindow& self = *window_of(data);
  const auto text = message_text(result);
  if (!self.widgets_ || !text || (*text != "true" && *text != "false")) return;
  // Only the application's own pages may hold the window's page back.
  if (!is_app_address(self.page_address())) return;
  self.widgets_->holds_unsaved_work = *text == "true";
  // The work that kept the page is gone (saved, reverted, its dialog closed): a hidden window
  // that kept its page for it lets it go now.
  if (self.widgets_->holds_unsaved_work || self.widgets_->release_source != 0 || !self.hidden_with_page()) return;
  self.schedule_release(std::chrono::milliseconds(0));
}

// ---------------------------------------------------------------------------------------------
// The host.

namespace {

// An overflow area scrolled off the main thread can leave the web process taking a display refresh
// every frame for good, with nothing on the page moving (after one load and not the next): a
// window left open on a screen then keeps 5 to 15 % of a core busy. The pages' scroll areas are
// small and scroll as well on the main thread.
void scroll_overflow_on_main_thread(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
#endif
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<GtkWindowHost>*>(data);
  auto host = weak->lock();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (host && uri != nullptr && is_app_address(uri) && path != nullptr) file = host->page_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", "No such file in the application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move(file->bytes));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own, a response takes its type from them, not from the content type above.
  soup_message_headers_append(headers, "Content-Type", file->mime_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

GtkWindowHost::GtkWindowHost(GtkWindowHostOptions options) : options_(std::move(options)) {}

GtkWindowHost::~GtkWindowHost() = default;

std::shared_ptr<GtkWindowHost> GtkWindowHost::create(GtkWindowHostOptions options) {
  std::shared_ptr<GtkWindowHost> host(new GtkWindowHost(std::move(options)));
  auto context = std::make_unique<Context>();

  WebKitWebsiteDataManager* data = nullptr;
  if (!host->options_.data_dir.empty() && base::create_private_dirs(host->options_.data_dir)) {
    const std::string dir = host->options_.data_dir.string();
    const std::string cache = (host->options_.data_dir / "Cache").string();
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  // A web process measures its own memory at every poll (it reads all of /proc/self/smaps, near
  // 20 ms for the HUD's page) to stay under its limit, by default the machine's memory, which
  // these pages never come near; the system's own memory pressure still reaches them at once.
  // Every 30 s, the default, that was most of what the app did while idle in the tray.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  context->web.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr)));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  WebKitWebContext* web = context->web.get();
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  context->host_for_scheme = new std::weak_ptr<GtkWindowHost>(host);
  webkit_web_context_register_uri_scheme(web, kPageScheme, serve_page_file, context->host_for_scheme,
                                         [](gpointer owned) { delete static_cast<std::weak_ptr<GtkWindowHost>*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  context->settings.reset(webkit_settings_new());
  WebKitSettings* settings = context->settings.get();
  webkit_settings_set_user_agent_with_application_details(settings, kShellUserAgentMark,
                                                          host->options_.app_version.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  scroll_overflow_on_main_thread(settings);

  host->context_ = std::move(context);
  host->monitors_ = host->read_monitors();
  if (GdkDisplay* display = gdk_display_get_default()) {
    std::weak_ptr<GtkWindowHost>* weak = new std::weak_ptr<GtkWindowHost>(host);
    const auto refresh = +[](GdkDisplay*, GdkMonitor*, gpointer data) {
      if (auto live = static_cast<std::weak_ptr<GtkWindowHost>*>(data)->lock()) (void)live->read_monitors();
    };
    g_signal_connect(display, "monitor-added", G_CALLBACK(refresh), weak);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(refresh), weak);
    const auto changed = +[](GdkScreen*, gpointer data) {
      if (auto live = static_cast<std::weak_ptr<GtkWindowHost>*>(data)->lock()) (void)live->read_monitors();
    };
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed", G_CALLBACK(changed), weak);
  }
  return host;
}

std::optional<PageFile> GtkWindowHost::page_file(std::string_view path) const {
  if (!options_.files) return std::nullopt;
  return options_.files(path);
}

void GtkWindowHost::log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

std::shared_ptr<Window> GtkWindowHost::window(const std::string& label) { return gtk_window(label); }

std::shared_ptr<GtkWebWindow> GtkWindowHost::gtk_window(const std::string& label) {
  std::lock_guard hold(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

WebKitWebContext* GtkWindowHost::web_context() { return context_ ? context_->web.get() : nullptr; }

GtkWidget* GtkWindowHost::toplevel_of(const std::string& label) {
  auto window = gtk_window(label);
  if (!window || !window->widgets_ || window->widgets_->destroyed) return nullptr;
  return window->widgets_->window;
}

std::vector<std::shared_ptr<Window>> GtkWindowHost::windows() {
  std::lock_guard hold(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::expected<std::shared_ptr<Window>, std::string> GtkWindowHost::create_window(const WindowDefinition& definition) {
  std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(weak_from_this(), definition));
  {
    std::lock_guard hold(mutex_);
    for (const auto& existing : windows_) {
      if (existing->label() == definition.label) {
        return std::unexpected(fmt::format("a window with the label `{}` already exists", definition.label));
      }
    }
    windows_.push_back(window);
  }
  auto built = window->on_main([](GtkWebWindow& self) { self.build(); });
  if (!built) {
    forget(*window);
    return std::unexpected(built.error());
  }
  return std::shared_ptr<Window>(window);
}

void GtkWindowHost::forget(const GtkWebWindow& window) {
  std::lock_guard hold(mutex_);
  std::erase_if(windows_, [&](const auto& held) { return held.get() == &window; });
}

std::expected<void, std::string> GtkWindowHost::emit_all(const std::string& event, const base::Json& payload) {
  const std::string script = webkit_bridge::event_script(event, payload);
  for (const auto& window : windows()) {
    std::shared_ptr<GtkWebWindow> gtk = std::static_pointer_cast<GtkWebWindow>(window);
    (void)gtk->view_->eval_in_loaded_page(script);
  }
  return {};
}

std::vector<Monitor> GtkWindowHost::read_monitors() {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor record;
    if (const char* model = gdk_monitor_get_model(monitor)) record.name = std::string(model);
    // GDK counts in logical pixels; the shell's monitors are in device pixels.
    record.size = PhysicalSize{static_cast<uint32_t>(std::max(0, geometry.width) * scale),
                               static_cast<uint32_t>(std::max(0, geometry.height) * scale)};
    record.position = PhysicalPosition{geometry.x * scale, geometry.y * scale};
    record.work_area = PhysicalRect{work.x * scale, work.y * scale, static_cast<uint32_t>(std::max(0, work.width) * scale),
                                    static_cast<uint32_t>(std::max(0, work.height) * scale)};
    record.scale_factor = scale;
    if (monitor == primary) {
      list.insert(list.begin(), std::move(record));
    } else {
      list.push_back(std::move(record));
    }
  }
  std::lock_guard hold(mutex_);
  monitors_ = list;
  return list;
}

std::expected<std::vector<Monitor>, std::string> GtkWindowHost::monitors() {
  if (options_.shell && options_.shell->is_main_thread()) return read_monitors();
  std::lock_guard hold(mutex_);
  return monitors_;
}

std::expected<std::optional<Monitor>, std::string> GtkWindowHost::primary_monitor() {
  auto list = monitors();
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::optional<Monitor>{};
  return std::optional<Monitor>{list->front()};
}

void GtkWindowHost::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard hold(mutex_);
  window_event_ = std::move(handler);
}

void GtkWindowHost::set_page_load_handler(PageLoadHandler handler) {
  std::lock_guard hold(mutex_);
  page_load_ = std::move(handler);
}

void GtkWindowHost::set_command_handler(CommandHandler handler) {
  std::lock_guard hold(mutex_);
  command_ = std::move(handler);
}

}  // namespace orvix::platform
