#include "platform/linux/gtk_hud_panel.h"

#include <cairo-xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/log_text.h"

namespace orvix::platform {

namespace {

constexpr int kFadeStepMillis = 16;
constexpr int kPrimingPosition = -10000;
constexpr int kPrimingMillis = 3000;
// How often, and for how long at most, a show waits for the page's frame to reach this side.
constexpr int kFrameCheckMillis = 4;
constexpr int kFrameWaitMillis = 500;

int to_int(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -1.0e9, 1.0e9));
}

class GtkHudPanel final : public HudPanelBackend {
 public:
  explicit GtkHudPanel(GtkHudPanelOptions options) : options_(std::move(options)) {}

  ~GtkHudPanel() override {
    stop_fade();
    stop_frame_wait();
    if (prime_source_ != 0) g_source_remove(prime_source_);
    if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
    if (content_ != nullptr) {
      g_signal_handlers_disconnect_by_data(content_, this);
      g_object_unref(content_);
    }
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  void create_panel(double width, double height) override {
    width_ = std::max(1, to_int(width));
    height_ = std::max(1, to_int(height));
    // Not managed by the window manager (override-redirect): no window list, task bar or pager
    // ever shows it, it never takes the focus, and it goes exactly where it is put, also out of
    // sight while its page draws.
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Orvix HUD");
    gtk_window_set_role(window, "hud-panel");
    gtk_widget_set_name(window_, "orvix-hud-panel");
    gtk_window_set_decorated(window, FALSE);
    // Not made unresizable: GTK would then size the window from the web view's own request and
    // ignore the HUD's size; the size hints hold it instead.
    gtk_window_set_default_size(window, width_, height_);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    screen_ = screen;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                       static_cast<GtkHudPanel*>(data)->apply_shape();
                     }),
                     this);
    gtk_widget_set_app_paintable(window_, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "* { background-color: rgba(0,0,0,0); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    apply_overlay();
    show_alpha(0.0);
    // No pointer input lands on the panel: clicks go to whatever is below it.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
    gtk_widget_realize(window_);
    apply_size();
  }

  void set_shape(DesktopRect pill, double radius) override {
    shape_ = Shape{to_int(pill.x), to_int(pill.y), std::max(0, to_int(pill.width)), std::max(0, to_int(pill.height)),
                   std::isfinite(radius) ? std::max(0.0, radius) : 0.0};
    apply_shape();
  }

  bool shows_transparency() const override {
    return window_ != nullptr && gdk_screen_is_composited(gtk_widget_get_screen(window_));
  }

  void create_web_view(HudWebViewSetup setup) override {
    if (window_ == nullptr) return;
    setup_ = std::move(setup);
    content_ = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(setup_.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-received::" + setup_.handler_name;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, setup_.handler_name.c_str());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // A pill this small draws faster on the CPU than through GL, whose first frames after a start
    // (shaders built on first use, all the more where GL itself runs on the CPU) held up the
    // first show by a tenth of a second.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebContext* shared = options_.web_context ? options_.web_context() : nullptr;
    if (shared == nullptr) context_ = webkit_web_context_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared != nullptr ? shared : context_,
                                         "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
  }

  void load_url(const std::string& url) override {
    if (view_ == nullptr) return;
    const size_t scheme = url.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    scope_ = url.substr(0, path);
    webkit_web_view_load_uri(view_, url.c_str());
  }

  void load_file(const std::string& file, const std::string& read_access_folder) override {
    if (view_ == nullptr) return;
    gchar* folder = g_filename_to_uri(read_access_folder.c_str(), nullptr, nullptr);
    gchar* page = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (folder != nullptr && page != nullptr) {
      scope_ = std::string(folder) + "/";
      webkit_web_view_load_uri(view_, page);
    }
    g_free(folder);
    g_free(page);
  }

  void apply_overlay() override {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    if (!gtk_widget_get_mapped(window_)) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }

  void set_content_size(double width, double height) override {
    width_ = std::max(1, to_int(width));
    height_ = std::max(1, to_int(height));
    apply_size();
  }

  void set_origin(DesktopPoint top_left) override {
    x_ = to_int(top_left.x);
    y_ = to_int(top_left.y);
    if (window_ != nullptr && !out_of_sight_) gtk_window_move(GTK_WINDOW(window_), x_, y_);
  }

  void set_alpha(double alpha) override {
    stop_fade();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (window_ != nullptr && !out_of_sight_) show_alpha(alpha_);
  }

  void stage() override {
    if (window_ == nullptr) return;
    // A show takes a priming panel over as it is: mapped, out of sight, its page drawing.
    stop_priming();
    stop_frame_wait();
    if (gtk_widget_get_visible(window_) && !out_of_sight_) return;
    put_out_of_sight();
  }

  void order_front() override {
    if (window_ == nullptr) return;
    stop_priming();
    stop_frame_wait();
    if (out_of_sight_ && !reveal_drawn_frame()) {
      frame_waited_ = 0;
      frame_source_ = g_timeout_add(kFrameCheckMillis, on_frame_check, this);
      return;
    }
    bring_front();
  }

  // Before an out-of-sight panel comes on the screen: the frame its page says it drew must be
  // what shows. That word can come before the frame itself has come over from the web process,
  // and the window may still hold a frame GTK drew there long before (a server that keeps what a
  // window draws out of sight shows it the moment it comes into sight). So the view is drawn here,
  // waited for until it holds the pill, and put in the window. False while the frame has not come
  // (and the wait has not run out).
  bool reveal_drawn_frame() {
    cairo_surface_t* frame = draw_view();
    if (frame == nullptr) return true;
    const bool drawn = holds_pill(frame);
    if (!drawn && frame_waited_ < kFrameWaitMillis) {
      cairo_surface_destroy(frame);
      return false;
    }
    if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) set_backdrop(frame);
    cairo_surface_destroy(frame);
    return true;
  }

  void bring_front() {
    out_of_sight_ = false;
    show_alpha(alpha_);
    gtk_window_move(GTK_WINDOW(window_), x_, y_);
    gtk_widget_show(window_);
    if (GdkWindow* native = gtk_widget_get_window(window_)) gdk_window_raise(native);
  }

  void order_out() override {
    stop_fade();
    stop_priming();
    stop_frame_wait();
    if (window_ == nullptr) return;
    const bool was_on_screen = gtk_widget_get_visible(window_) && !out_of_sight_;
    gtk_widget_hide(window_);
    clear_backdrop();
    if (was_on_screen) redraw_other_windows();
    if (out_of_sight_) {
      out_of_sight_ = false;
      show_alpha(alpha_);
      gtk_window_move(GTK_WINDOW(window_), x_, y_);
    }
  }

  void fade_in(double seconds) override {
    stop_fade();
    fade_from_ = alpha_;
    fade_steps_ = std::max(1, to_int(seconds * 1000.0 / kFadeStepMillis));
    fade_step_ = 0;
    fade_source_ = g_timeout_add(kFadeStepMillis, on_fade_step, this);
  }

  int page_ready() override {
    if (primed_ || window_ == nullptr || gtk_widget_get_visible(window_)) return 0;
    primed_ = true;
    // A web view that has never been on the screen makes its first frame only when it is first
    // mapped (its drawing area, the page's first style and layout), which takes up to a second.
    // So once the page is ready, the hidden panel is mapped for a while out of sight, and the
    // first show finds a page that has drawn before.
    put_out_of_sight();
    prime_source_ = g_timeout_add(kPrimingMillis, on_priming_done, this);
    return kPrimingMillis;
  }

  void eval(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  HudPanelSnapshot snapshot() const override {
    HudPanelSnapshot shot;
    // The alpha the fade is heading for counts as the panel's: the fade is the desktop's business.
    shot.alpha = fade_source_ != 0 ? 1.0 : alpha_;
    if (window_ == nullptr) return shot;
    shot.visible = gtk_widget_get_visible(window_) && !out_of_sight_;
    if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr && GDK_IS_X11_WINDOW(native)) {
      shot.window_number = static_cast<long long>(gdk_x11_window_get_xid(native));
    }
    // The size GTK gave the window, which its contents can override.
    int width = width_;
    int height = height_;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    shot.frame = DesktopRect{static_cast<double>(x_), static_cast<double>(y_), static_cast<double>(width),
                             static_cast<double>(height)};
    return shot;
  }

  std::vector<HudScreen> screens() const override {
    std::vector<HudScreen> list;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == nullptr) continue;
      GdkRectangle g{};
      GdkRectangle w{};
      gdk_monitor_get_geometry(monitor, &g);
      gdk_monitor_get_workarea(monitor, &w);
      HudScreen screen{DesktopRect{double(g.x), double(g.y), double(g.width), double(g.height)},
                       DesktopRect{double(w.x), double(w.y), double(w.width), double(w.height)}};
      if (monitor == primary) {
        list.insert(list.begin(), screen);
      } else {
        list.push_back(screen);
      }
    }
    return list;
  }

 private:
  void apply_size() {
    if (window_ == nullptr) return;
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width_;
    geometry.min_height = geometry.max_height = height_;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(GTK_WINDOW(window_), width_, height_);
    apply_shape();
  }

  // Where the screen is composited what the page leaves transparent shows what is below;
  // elsewhere it would be black, so the window itself is cut to the pill's rounded rectangle (a
  // pixel row by row: inside when its centre is). Before any shape is given, the whole window.
  void apply_shape() {
    if (window_ == nullptr || !gtk_widget_get_realized(window_)) return;
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_)) || !shape_) {
      gtk_widget_shape_combine_region(window_, nullptr);
      return;
    }
    const Shape& s = *shape_;
    const double r = std::min({s.radius, s.width / 2.0, s.height / 2.0});
    cairo_region_t* region = cairo_region_create();
    for (int row = 0; row < s.height; ++row) {
      const double centre = row + 0.5;
      const double from_edge = std::min(centre, s.height - centre);
      int inset = 0;
      if (from_edge < r) {
        const double dy = r - from_edge;
        inset = static_cast<int>(std::ceil(r - std::sqrt(r * r - dy * dy) - 0.5));
      }
      const cairo_rectangle_int_t line{s.x + inset, s.y + row, std::max(0, s.width - 2 * inset), 1};
      cairo_region_union_rectangle(region, &line);
    }
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
  }

  // The window's opacity where a compositor applies it. Elsewhere GTK would paint the view with
  // that alpha over black instead, so the panel stays opaque there and comes up at once.
  void show_alpha(double alpha) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
    gtk_widget_set_opacity(window_, composited ? alpha : 1.0);
  }

  // Mapped where nobody sees it (off the screen), drawing as it would on it, so that the page
  // draws its frames there.
  void put_out_of_sight() {
    out_of_sight_ = true;
    show_alpha(1.0);
    gtk_window_move(GTK_WINDOW(window_), kPrimingPosition, kPrimingPosition);
    // GTK keeps a move of a hidden window that has been mapped before for later and maps it
    // where it last was: on the screen, with the page's last frame. The window itself goes first.
    if (GdkWindow* native = gtk_widget_get_window(window_)) gdk_window_move(native, kPrimingPosition, kPrimingPosition);
    gtk_widget_show(window_);
  }

  // Without a compositor the server leaves what the panel covered to the windows below, and a web
  // view there draws again only when its page changes: this app's own windows would keep a ghost
  // of the panel. Other programs' windows redraw on the server's exposure as usual.
  void redraw_other_windows() {
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (widget != window_ && gtk_widget_get_mapped(widget)) gtk_widget_queue_draw(widget);
    }
    g_list_free(windows);
  }

  void stop_priming() {
    if (prime_source_ != 0) g_source_remove(prime_source_);
    prime_source_ = 0;
  }

  void stop_frame_wait() {
    if (frame_source_ != 0) g_source_remove(frame_source_);
    frame_source_ = 0;
  }

  static gboolean on_frame_check(gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    self->frame_waited_ += kFrameCheckMillis;
    if (!self->reveal_drawn_frame()) return G_SOURCE_CONTINUE;
    self->frame_source_ = 0;
    self->bring_front();
    return G_SOURCE_REMOVE;
  }

  // The view drawn as GTK draws it on the screen, in device pixels; null without a view.
  cairo_surface_t* draw_view() const {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (view_ == nullptr || native == nullptr) return nullptr;
    const int scale = gdk_window_get_scale_factor(native);
    const int width = gtk_widget_get_allocated_width(window_);
    const int height = gtk_widget_get_allocated_height(window_);
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(GTK_WIDGET(view_), cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
  }

  // Whether the frame covers the pill's middle line: the page's frame has arrived. Without a pill
  // to look for there is nothing to wait on.
  bool holds_pill(cairo_surface_t* frame) const {
    if (!shape_) return true;
    double scale = 1;
    cairo_surface_get_device_scale(frame, &scale, nullptr);
    const Shape& pill = *shape_;
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    const int y = static_cast<int>((pill.y + pill.height / 2.0) * scale);
    const int left = std::max(0, static_cast<int>((pill.x + pill.radius) * scale));
    const int right = std::min(width, static_cast<int>((pill.x + pill.width - pill.radius) * scale));
    if (right <= left || y < 0 || y >= height) return true;
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(frame) +
                                                        static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(frame));
    int drawn = 0;
    for (int x = left; x < right; ++x) {
      if ((row[x] >> 24) > 0x20) ++drawn;
    }
    return drawn * 10 >= (right - left) * 9;
  }

  // The frame in the window itself and as its X background: a server that keeps nothing of a
  // window out of sight fills what comes into sight with the background until GTK draws again.
  // The background goes back to none once the panel is hidden, so that no later show can come up
  // with this frame.
  void set_backdrop(cairo_surface_t* frame) {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const ::Window id = GDK_WINDOW_XID(native);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, id, &attributes) == 0) return;
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    // The frame's device scale would shrink it: it is copied pixel for pixel.
    double scale = 1;
    cairo_surface_get_device_scale(frame, &scale, nullptr);
    cairo_surface_set_device_scale(frame, 1, 1);
    const Pixmap pixmap = XCreatePixmap(display, id, width, height, attributes.depth);
    for (const Drawable target : {static_cast<Drawable>(pixmap), static_cast<Drawable>(id)}) {
      cairo_surface_t* surface = cairo_xlib_surface_create(display, target, attributes.visual, width, height);
      cairo_t* cr = cairo_create(surface);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, frame, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
    }
    cairo_surface_set_device_scale(frame, scale, scale);
    XSetWindowBackgroundPixmap(display, id, pixmap);
    XFreePixmap(display, pixmap);
    backdrop_ = true;
  }

  void clear_backdrop() {
    if (!backdrop_) return;
    backdrop_ = false;
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), None);
  }

  static gboolean on_priming_done(gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    self->prime_source_ = 0;
    self->order_out();
    return G_SOURCE_REMOVE;
  }

  void stop_fade() {
    if (fade_source_ != 0) g_source_remove(fade_source_);
    fade_source_ = 0;
  }

  static gboolean on_fade_step(gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    self->fade_step_ += 1;
    const double t = std::min(1.0, static_cast<double>(self->fade_step_) / self->fade_steps_);
    self->alpha_ = self->fade_from_ + (1.0 - self->fade_from_) * t;
    if (self->window_ != nullptr && !self->out_of_sight_) self->show_alpha(self->alpha_);
    if (t >= 1.0) {
      self->fade_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    if (!self->setup_.on_message || self->view_ == nullptr) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    if (text == nullptr) return;
    const std::string body(text);
    g_free(text);
    const char* uri = webkit_web_view_get_uri(self->view_);
    self->setup_.on_message(body, uri != nullptr ? uri : "");
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* self = static_cast<GtkHudPanel*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri != nullptr ? uri : "";
    // Top frame and frames alike: the page and everything in it come from the HUD's own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && hud_address_in_scope(self->scope_, address)) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (self->options_.log)
      self->options_.log(fmt::format("hud panel: refused to navigate to {}", base::loggable_field(address)));
    return TRUE;
  }

  GtkHudPanelOptions options_;
  HudWebViewSetup setup_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::string scope_;
  int width_ = 1;
  int height_ = 1;
  int x_ = 0;
  int y_ = 0;
  double alpha_ = 0;
  double fade_from_ = 0;
  int fade_steps_ = 1;
  int fade_step_ = 0;
  guint fade_source_ = 0;
  guint prime_source_ = 0;
  guint frame_source_ = 0;
  int frame_waited_ = 0;
  bool backdrop_ = false;
  bool primed_ = false;
  // Mapped out of sight: priming, or a show waiting for its page to draw.
  bool out_of_sight_ = false;
  struct Shape {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double radius = 0;
  };
  std::optional<Shape> shape_;
  GdkScreen* screen_ = nullptr;
};

}  // namespace

bool hud_address_in_scope(const std::string& scope, const std::string& address) {
  if (scope.empty() || !address.starts_with(scope)) return false;
  if (scope.ends_with('/')) return true;  // a folder
  // An origin: the address must not go on with more of the host or port ("…:801" after ":80").
  const char next = address.size() > scope.size() ? address[scope.size()] : '/';
  return next == '/' || next == '?' || next == '#';
}

std::unique_ptr<HudPanelBackend> make_gtk_hud_panel(GtkHudPanelOptions options) {
  return std::make_unique<GtkHudPanel>(std::move(options));
}

}  // namespace orvix::platform
