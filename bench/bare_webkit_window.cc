// The baseline of the desktop shell's benchmarks: a bare GTK window holding one WebKitGTK view of
// a small page, started the way the app is. It shows the window at once; with --hidden it loads
// the page in a window that is never shown; with --show-on-signal it starts with the window
// hidden and no view, makes the view, loads the page and shows the window at SIGUSR2, and hides
// the window and lets the view go at SIGHUP (JavaScriptCore takes SIGUSR1 for itself). It runs
// until it is ended.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body style=\"margin:0;background:#20242c;color:#e8e8ec;font:14px sans-serif\">"
    "<h1 style=\"margin:24px\">A bare window</h1><p style=\"margin:24px\">Its page.</p></body></html>";

GtkWidget* window = nullptr;
GtkWidget* view = nullptr;

void make_view() {
  view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show(view);
}

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  bool on_signal = false;
  for (int i = 1; i < argc; ++i) {
    hidden = hidden || std::strcmp(argv[i], "--hidden") == 0;
    on_signal = on_signal || std::strcmp(argv[i], "--show-on-signal") == 0;
  }
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (on_signal) {
    gtk_widget_realize(window);
    g_unix_signal_add(SIGUSR2, +[](gpointer) -> gboolean {
      if (view == nullptr) make_view();
      gtk_widget_show(window);
      return G_SOURCE_CONTINUE;
    }, nullptr);
    g_unix_signal_add(SIGHUP, +[](gpointer) -> gboolean {
      gtk_widget_hide(window);
      if (view != nullptr) gtk_widget_destroy(view);
      view = nullptr;
      return G_SOURCE_CONTINUE;
    }, nullptr);
  } else {
    make_view();
    if (hidden) {
      gtk_widget_realize(window);
    } else {
      gtk_widget_show(window);
    }
  }
  gtk_main();
  return 0;
}
