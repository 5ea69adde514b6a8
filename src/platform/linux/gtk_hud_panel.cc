#include "platform/linux/gtk_hud_panel.h"

#include <cairo-xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "base/log_text.h"
#include "platform/linux/gtk_x11_shape.h"

namespace orvix::platform {

namespace {

constexpr int kFadeStepMillis = 16;
constexpr int kPrimingMillis = 3000;
// How long a show waits at most for the frame its page said it drew.
constexpr int kFrameWaitMillis = 500;
// Outlines kept for frames still on their way from the web process.
constexpr size_t kOutlinesKept = 16;

int to_int(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -1.0e9, 1.0e9));
}

struct Shape {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double radius = 0;
  bool operator==(const Shape&) const = default;
};

// The page's view is drawn in a window of its own that is never on the screen (the stage);
// the panel on the screen shows a copy of the stage's frames, each once it is whole, cut to the
// pill that frame holds. The copy is also the panel's X background, so that the server itself
// paints it wherever the panel comes into sight: when it is mapped, and when its cut grows.
class GtkHudPanel final : public HudPanelBackend {
 public:
  explicit GtkHudPanel(GtkHudPanelOptions options) : options_(std::move(options)) {}

  ~GtkHudPanel() override {
    stop_fade();
    stop_frame_wait();
    stop_priming();
    if (stage_clock_ != nullptr) g_signal_handlers_disconnect_by_data(stage_clock_, this);
    if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
    if (content_ != nullptr) {
      g_signal_handlers_disconnect_by_data(content_, this);
      g_object_unref(content_);
    }
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
    drop_shown();
    if (stage_ != nullptr) gtk_widget_destroy(stage_);
    if (window_ != nullptr) gtk_widget_destroy(window_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  void create_panel(double width, double height) override {
    width_ = std::max(1, to_int(width));
    height_ = std::max(1, to_int(height));
    // Not managed by the window manager (override-redirect): no window list, task bar or pager
    // ever shows it, and it never takes the focus.
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Orvix HUD");
    gtk_window_set_role(window, "hud-panel");
    gtk_widget_set_name(window_, "orvix-hud-panel");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, width_, height_);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    screen_ = screen;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                       auto* self = static_cast<GtkHudPanel*>(data);
                       // A compositor that came after the panel was made never saw it mapped
                       // (see bring_front). It announces itself before it looks at the windows,
                       // so the panel is mapped for it at the next show rather than now.
                       self->compositor_saw_map_ = false;
                       self->apply_shape();
                     }),
                     this);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_panel), this);
    
    // The stage holds the view at the panel's size; it is drawn while mapped, which makes the
    // page visible to its web process.
    stage_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(stage_), width_, height_);
    // Each frame of the stage is the view's alone: what it leaves transparent is cleared first,
    // not left from the frame before.
    g_signal_connect(stage_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_save(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     nullptr);
    for (GtkWidget* widget : {window_, stage_}) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, "* { background-color: rgba(0,0,0,0); }", -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    apply_overlay();
    show_alpha(0.0);
    // No pointer input lands on the panel: clicks go to whatever is below it.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
    gtk_widget_realize(window_);
    map_out_of_sight();
    gtk_widget_realize(stage_);
    if (GdkWindow* staged = gtk_widget_get_window(stage_)) {
      stage_clock_ = gdk_window_get_frame_clock(staged);
      if (stage_clock_ != nullptr) g_signal_connect(stage_clock_, "after-paint", G_CALLBACK(on_stage_painted), this);
    }
    apply_size();
  }

  void set_shape(DesktopRect pill, double radius, std::optional<uint64_t> frame) override {
    const Shape shape{to_int(pill.x), to_int(pill.y), std::max(0, to_int(pill.width)),
                      std::max(0, to_int(pill.height)), std::isfinite(radius) ? std::max(0.0, radius) : 0.0};
    if (!frame) {
      base_ = shape;
      outlines_.clear();
      if (on_screen()) {
        present();
      } else {
        shown_shape_ = shape;
        apply_shape();
      }
      return;
    }
    outlines_[*frame] = shape;
    while (outlines_.size() > kOutlinesKept) outlines_.erase(outlines_.begin());
    // Its frame may be drawn already.
    if (on_screen() && staged_ && *staged_ >= *frame) present();
  }

  // The page is drawn on black (see create_web_view): around a pill that fades or shrinks the
  // panel would show that black, composited or not.
  bool shows_transparency() const override { return false; }

  void create_web_view(HudWebViewSetup setup) override {
    if (stage_ == nullptr) return;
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
    // Drawn on the CPU, each frame of the page is laid over the one before it, and where the
    // frame is not opaque the one before shows through: under the next show's translucent pill
    // the last pill of the show before (an error's text and icon) would stay, faded. On an
    // opaque background every frame replaces the last. The panel takes only the pill, whose
    // translucency showed black where nothing is composited, and the desktop below only in its
    // first frame where a compositor runs.
    const GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(view_, &black);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(stage_), GTK_WIDGET(view_));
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
    if (window_ != nullptr) gtk_window_move(GTK_WINDOW(window_), x_, y_);
  }

  void set_alpha(double alpha) override {
    stop_fade();
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    if (window_ != nullptr) show_alpha(alpha_);
  }

  void stage() override {
    if (stage_ == nullptr) return;
    // A show takes a priming stage over as it is: mapped, its page drawing.
    stop_priming();
    stop_frame_wait();
    revealing_ = false;
    gtk_widget_show(stage_);
  }

  // Comes on the screen with the first frame that holds the pill last given with its frame (the
  // show's), once it is drawn, or after a bounded wait with the frame there is.
  void order_front() override {
    if (window_ == nullptr) return;
    stop_priming();
    stop_frame_wait();
    if (on_screen()) return;
    // Its frames come from the stage: one a show did not map first (no stage() before it) is
    // mapped here, or no new frame would ever be drawn.
    if (stage_ != nullptr) gtk_widget_show(stage_);
    awaited_ = outlines_.empty() ? std::nullopt : std::optional<uint64_t>(outlines_.rbegin()->first);
    revealing_ = true;
    if (awaited_drawn()) {
      bring_front();
      return;
    }
    frame_source_ = g_timeout_add(kFrameWaitMillis, on_frame_wait_over, this);
  }

  void order_out() override {
    stop_fade();
    stop_priming();
    stop_frame_wait();
    revealing_ = false;
    if (window_ == nullptr) return;
    const bool was_on_screen = on_screen();
    gtk_widget_hide(window_);
    if (stage_ != nullptr) gtk_widget_hide(stage_);
    if (was_on_screen) redraw_other_windows();
  }

  void fade_in(double seconds) override {
    stop_fade();
    fade_from_ = alpha_;
    fade_steps_ = std::max(1, to_int(seconds * 1000.0 / kFadeStepMillis));
    fade_step_ = 0;
    fade_source_ = g_timeout_add(kFadeStepMillis, on_fade_step, this);
  }

  int page_ready() override {
    // A page loaded again numbers its frames anew.
    outlines_.clear();
    staged_.reset();
    if (primed_ || stage_ == nullptr || gtk_widget_get_visible(stage_)) return 0;
    primed_ = true;
    // A web view that has never been drawn makes its first frame only when it is first mapped
    // (its drawing area, the page's first style and layout), which takes up to a second. So
    // once the page is ready, the stage is mapped for a while, and the first show finds a page
    // that has drawn before.
    gtk_widget_show(stage_);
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
    shot.visible = on_screen();
    if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr && GDK_IS_X11_WINDOW(native)) {
      shot.window_number = static_cast<long long>(gdk_x11_window_get_xid(native));
    }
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
  bool on_screen() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

  bool composited() const { return gdk_screen_is_composited(gtk_widget_get_screen(window_)); }

  void apply_size() {
    for (GtkWidget* widget : {window_, stage_}) {
      if (widget == nullptr) continue;
      GdkGeometry geometry{};
      geometry.min_width = geometry.max_width = width_;
      geometry.min_height = geometry.max_height = height_;
      gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geometry,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
      gtk_window_resize(GTK_WINDOW(widget), width_, height_);
    }
    make_shown();
    apply_shape();
  }

  // The frame on the screen, in a pixmap of the panel's own depth that is also its X background.
  void make_shown() {
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    const int scale = gdk_window_get_scale_factor(native);
    if (shown_ != nullptr && shown_width_ == width_ * scale && shown_height_ == height_ * scale) return;
    drop_shown();
    Display* display = GDK_WINDOW_XDISPLAY(native);
    const ::Window id = GDK_WINDOW_XID(native);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, id, &attributes) == 0) return;
    shown_width_ = width_ * scale;
    shown_height_ = height_ * scale;
    shown_pixmap_ = XCreatePixmap(display, id, shown_width_, shown_height_, attributes.depth);
    shown_ = cairo_xlib_surface_create(display, shown_pixmap_, attributes.visual, shown_width_, shown_height_);
    cairo_surface_set_device_scale(shown_, scale, scale);
    cairo_t* cr = cairo_create(shown_);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(shown_);
    set_background();
  }

  void drop_shown() {
    if (shown_ != nullptr) cairo_surface_destroy(shown_);
    shown_ = nullptr;
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (shown_pixmap_ != 0 && native != nullptr && GDK_IS_X11_WINDOW(native)) {
      XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), None);
      XFreePixmap(GDK_WINDOW_XDISPLAY(native), shown_pixmap_);
    }
    shown_pixmap_ = 0;
  }

  // The window is cut to the pill of the frame it shows (a pixel row by row: inside when its
  // centre is). Where nothing is composited, what the page leaves transparent would be black;
  // where a compositor runs, a shadow it draws follows the window's shape, not its rectangle.
  // Before any pill is known, the whole window. Straight through X: GDK resets the window's
  // background around a shape it sets, and leaves a smaller shape on a shown window unapplied.
  void apply_shape() {
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (!shown_shape_) {
      x11_shape::cut_to_whole(native);
      return;
    }
    const Shape& s = *shown_shape_;
    x11_shape::cut_to_rounded_rectangle(native, s.x, s.y, s.width, s.height, s.radius);
  }

  // The window's opacity where a compositor applies it. Elsewhere GTK would paint the view with
  // that alpha over black instead, so the panel stays opaque there and comes up at once.
  void show_alpha(double alpha) { gtk_widget_set_opacity(window_, composited() ? alpha : 1.0); }

  // The number the page gave the frame the stage holds: two pixels in the panel's top-left
  // corner, outside every pill, opaque, the number and its complement; none for a frame
  // without it.
  std::optional<uint64_t> read_stamp() const {
    cairo_surface_t* frame = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(stage_));
    if (frame == nullptr) return std::nullopt;
    double scale = 1;
    cairo_surface_get_device_scale(frame, &scale, nullptr);
    const int step = std::max(1, static_cast<int>(scale));
    cairo_surface_t* corner = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kHudFrameStampPixels * step, step);
    cairo_surface_set_device_scale(corner, step, step);
    cairo_t* cr = cairo_create(corner);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(corner);
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(corner));
    const uint32_t number = row[0];
    const uint32_t check = row[step];
    cairo_surface_destroy(corner);
    if ((number >> 24) != 0xff || (check >> 24) != 0xff || ((number ^ check) & 0xffffff) != 0xffffff) {
      return std::nullopt;
    }
    return number & 0xffffff;
  }

  static void rounded_rectangle(cairo_t* cr, const Shape& s) {
    const double r = std::min({s.radius, s.width / 2.0, s.height / 2.0});
    if (r <= 0) {
      cairo_rectangle(cr, s.x, s.y, s.width, s.height);
      return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, s.x + s.width - r, s.y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, s.x + s.width - r, s.y + s.height - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, s.x + r, s.y + s.height - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, s.x + r, s.y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
  }

  // The outline of a frame: the pill given for its number or the last one before it.
  std::optional<Shape> outline_of(std::optional<uint64_t> stamp) const {
    if (stamp) {
      auto after = outlines_.upper_bound(*stamp);
      if (after != outlines_.begin()) return std::prev(after)->second;
    }
    return base_;
  }

  bool awaited_drawn() const { return !awaited_ || (staged_ && *staged_ >= *awaited_); }

  // The stage has drawn a frame: a show waiting for it comes up, a shown panel shows it.
  static void on_stage_painted(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    if (self->stage_ == nullptr || !gtk_widget_get_mapped(self->stage_)) return;
    self->staged_ = self->read_stamp();
    if (self->revealing_) {
      if (self->awaited_drawn()) self->bring_front();
      return;
    }
    if (self->on_screen()) self->present();
  }

  // The stage's frame into the panel: copied within its outline, and the panel cut to that
  // outline in the same stroke, so that no frame shows with another frame's outline. Only what
  // is inside the pill is taken: around it is the page's background, and the stamp.
  void present() {
    if (shown_ == nullptr || stage_ == nullptr) return;
    cairo_surface_t* frame = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(stage_));
    if (frame == nullptr) return;
    const auto outline = outline_of(staged_);
    cairo_t* cr = cairo_create(shown_);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    if (outline) {
      rounded_rectangle(cr, *outline);
      cairo_clip(cr);
    } else {
      cairo_rectangle(cr, kHudFrameStampPixels, 0, width_, height_);
      cairo_rectangle(cr, 0, 1, kHudFrameStampPixels, height_);
      cairo_clip(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(shown_);
    if (outline != shown_shape_) {
      shown_shape_ = outline;
      apply_shape();
    }
    // The server paints the whole panel from its background at once; GTK's own drawing, when
    // it comes, paints the same.
    if (gtk_widget_get_mapped(window_)) {
      set_background();
      GdkWindow* native = gtk_widget_get_window(window_);
      XClearArea(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), 0, 0, 0, 0, False);
      gdk_display_flush(gdk_window_get_display(native));
    }
  }

  // The frame on the screen as the panel's X background (GDK takes it away at times).
  void set_background() {
    GdkWindow* native = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (shown_pixmap_ == 0 || native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), shown_pixmap_);
  }

  // Mapped once at once, cut to nothing, and unmapped: see bring_front.
  void map_out_of_sight() {
    GdkWindow* native = gtk_widget_get_window(window_);
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    x11_shape::cut_to_nothing(native);
    XMapWindow(display, GDK_WINDOW_XID(native));
    XUnmapWindow(display, GDK_WINDOW_XID(native));
    compositor_saw_map_ = true;
  }

  // Mapped where it was, cut to nothing, and only then moved into its place and cut to the pill of
  // the frame, which it then shows: a compositing manager may take a window moved or resized
  // before it was ever mapped for one without transparency, and draw the shadow of its whole
  // rectangle from then on (xcompmgr does). Straight through X, with the frame as the background
  // the server paints it with as the cut grows: GDK maps a window with no background at all,
  // which leaves what was there on the screen until GTK draws the panel.
  void bring_front() {
    stop_frame_wait();
    revealing_ = false;
    GdkWindow* native = gtk_widget_get_window(window_);
    const bool x11 = native != nullptr && GDK_IS_X11_WINDOW(native);
    if (x11) {
      Display* display = GDK_WINDOW_XDISPLAY(native);
      if (!compositor_saw_map_) map_out_of_sight();
      x11_shape::cut_to_nothing(native);
      XRaiseWindow(display, GDK_WINDOW_XID(native));
      XMapWindow(display, GDK_WINDOW_XID(native));
    }
    show_alpha(alpha_);
    gtk_window_move(GTK_WINDOW(window_), x_, y_);
    gtk_widget_show(window_);
    if (x11) gdk_window_move_resize(native, x_, y_, width_, height_);
    present();
    apply_shape();
    if (native != nullptr) gdk_window_raise(native);
  }

  static gboolean on_draw_panel(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (self->shown_ != nullptr) {
      cairo_set_source_surface(cr, self->shown_, 0, 0);
    } else {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    return TRUE;
  }

  // Without a compositor the server leaves what the panel covered to the windows below, and a web
  // view there draws again only when its page changes: this app's own windows would keep a ghost
  // of the panel. Other programs' windows redraw on the server's exposure as usual.
  void redraw_other_windows() {
    if (composited()) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      auto* widget = GTK_WIDGET(item->data);
      if (widget != window_ && widget != stage_ && gtk_widget_get_mapped(widget)) gtk_widget_queue_draw(widget);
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

  static gboolean on_frame_wait_over(gpointer data) {
    auto* self = static_cast<GtkHudPanel*>(data);
    self->frame_source_ = 0;
    if (self->revealing_) self->bring_front();
    return G_SOURCE_REMOVE;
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
    if (self->window_ != nullptr) self->show_alpha(self->alpha_);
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
  GtkWidget* stage_ = nullptr;
  GdkFrameClock* stage_clock_ = nullptr;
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
  bool primed_ = false;
  // A show waits to come on the screen until the stage holds the frame numbered `awaited_`.
  bool revealing_ = false;
  std::optional<uint64_t> awaited_;
  // The number of the frame the stage holds.
  std::optional<uint64_t> staged_;
  // The pills of the page's frames, by the number of the first frame that holds each; `base_`
  // for frames before them and without a number.
  std::map<uint64_t, Shape> outlines_;
  std::optional<Shape> base_;
  // The frame on the screen and the pill it is cut to.
  cairo_surface_t* shown_ = nullptr;
  Pixmap shown_pixmap_ = 0;
  int shown_width_ = 0;
  int shown_height_ = 0;
  std::optional<Shape> shown_shape_;
  bool compositor_saw_map_ = true;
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
