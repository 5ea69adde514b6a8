// The baseline of the HUD's first-show benchmark: a bare GTK popup of the HUD's size holding one
// WebKitGTK view of a small pill page, made and drawn once out of sight after its start, as the
// app's panel is. Holding Ctrl+Shift+Space (grabbed on the root window) brings it onto the
// screen; letting go takes it away. It runs until it is ended.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int kWidth = 186;
constexpr int kHeight = 60;
constexpr int kOutOfSight = -10000;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare HUD</title></head>"
    "<body style=\"margin:0;background:#0b0b0b;color:#f4f4f4;font:12px sans-serif\">"
    "<div style=\"box-sizing:border-box;height:60px;padding:8px 12px;border:1px solid #444;border-radius:16px\">"
    "<b style=\"font-size:14px\">Error</b><br>Whisper could not transcribe the recording.</div></body></html>";

struct Hud {
  GtkWidget* window = nullptr;
  KeyCode space = 0;
  bool primed = false;
};

void put(Hud& hud, int x, int y) {
  gtk_window_move(GTK_WINDOW(hud.window), x, y);
  if (GdkWindow* native = gtk_widget_get_window(hud.window)) gdk_window_move(native, x, y);
}

GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& hud = *static_cast<Hud*>(data);
  const auto* event = static_cast<XEvent*>(xevent);
  if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != hud.space) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->type == KeyPress) {
    GdkScreen* screen = gtk_widget_get_screen(hud.window);
    put(hud, (gdk_screen_get_width(screen) - kWidth) / 2, gdk_screen_get_height(screen) - kHeight - 32);
    gtk_widget_show(hud.window);
    gdk_window_raise(gtk_widget_get_window(hud.window));
  } else {
    gtk_widget_hide(hud.window);
  }
  return GDK_FILTER_REMOVE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& hud = *static_cast<Hud*>(data);
  if (event != WEBKIT_LOAD_FINISHED || hud.primed) return;
  hud.primed = true;
  // Drawn once out of sight, then hidden until the chord.
  put(hud, kOutOfSight, kOutOfSight);
  gtk_widget_show(hud.window);
  g_timeout_add(
      1500,
      +[](gpointer window) -> gboolean {
        gtk_widget_hide(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      hud.window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  static Hud hud;
  hud.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(hud.window), "Bare HUD");
  gtk_window_set_default_size(GTK_WINDOW(hud.window), kWidth, kHeight);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(hud.window), view);
  gtk_widget_show(view);
  gtk_widget_realize(hud.window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &hud);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");

  Display* display = gdk_x11_get_default_xdisplay();
  hud.space = XKeysymToKeycode(display, XK_space);
  XGrabKey(display, hud.space, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  gdk_window_add_filter(nullptr, on_event, &hud);
  gtk_main();
  return 0;
}
