#include "platform/linux/gtk_tray.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/files.h"

namespace orvix::platform {

struct GtkTray::Indicator {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // the indicator holds it; kept to drop it on replacement
  std::filesystem::path icon_file;
  int icon_serial = 0;
  ~Indicator() {
    if (menu != nullptr) g_object_unref(menu);
    if (indicator != nullptr) g_object_unref(indicator);
  }
};

namespace {

// What a menu item's "activate" needs to find its choice again.
struct Choice {
  std::weak_ptr<HeadlessTray> model;
  std::string icon_id;
  std::string item_id;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  if (auto live = choice->model.lock()) (void)live->choose(choice->icon_id, choice->item_id);
}

// A template image is drawn in black for the system to tint. Tray hosts here show pixels as they
// are and say nothing of their panel's colours, which may be dark or light: the shape is drawn
// light with a dark rim around it, so it reads on either.
Image tinted_for_panel(const Image& image) {
  constexpr uint8_t kFill = 0xF2;
  constexpr uint8_t kRim = 0x1A;
  constexpr double kRimWidth = 4.0;  // pixels of the 64-pixel image; about one on a 22-pixel panel
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  if (image.rgba.size() != size_t(width) * size_t(height) * 4) return image;
  const auto alpha = [&](int x, int y) { return image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] / 255.0; };
  const int reach = static_cast<int>(std::ceil(kRimWidth));
  Image out = image;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The rim: the shape grown by kRimWidth, with a soft edge.
      double rim = 0;
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const double edge = std::clamp(kRimWidth + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
          rim = std::max(rim, alpha(nx, ny) * edge);
        }
      }
      // The light shape over its rim.
      const double fill = alpha(x, y);
      const double shown = fill + rim * (1 - fill);
      uint8_t* pixel = &out.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const double level = shown > 0 ? (kFill * fill + kRim * rim * (1 - fill)) / shown : 0;
      pixel[0] = pixel[1] = pixel[2] = static_cast<uint8_t>(std::lround(level));
      pixel[3] = static_cast<uint8_t>(std::lround(shown * 255));
    }
  }
  return out;
}

std::optional<std::string> png_bytes(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  if (pixbuf == nullptr) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

std::string file_safe(const std::string& id) {
  std::string out;
  for (char c : id) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The tray icon where only an XEmbed tray shows icons. The indicator's own stand-in names its
// status icon after it is already docked, and GTK then makes the icon's window anew under the
// tray while a resize of the old one is still on its way: GTK reports that as a critical
// warning at every start. This one is the same status icon without a name (which only sets its
// window class), following the indicator's icon, tooltip and status, with its menu on either
// button.
struct OrvixIndicator {
  AppIndicator parent;
};
struct OrvixIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(OrvixIndicator, orvix_indicator, APP_INDICATOR_TYPE)

void show_indicator_state(AppIndicator* indicator, GtkStatusIcon* icon) {
  const gchar* file = app_indicator_get_icon(indicator);
  if (file != nullptr && *file != '\0') gtk_status_icon_set_from_file(icon, file);
  const gchar* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_tooltip_text(icon, title != nullptr ? title : "");
  if (title != nullptr) gtk_status_icon_set_title(icon, title);
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_indicator_changed(AppIndicator* indicator, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void on_indicator_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_indicator_state(indicator, GTK_STATUS_ICON(icon));
}

void on_indicator_title(GObject* indicator, GParamSpec*, gpointer icon) {
  show_indicator_state(APP_INDICATOR(indicator), GTK_STATUS_ICON(icon));
}

void pop_up_menu(GtkStatusIcon*, gpointer indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator))) gtk_menu_popup_at_pointer(menu, nullptr);
}

void pop_up_menu_at(GtkStatusIcon* icon, guint, guint, gpointer indicator) { pop_up_menu(icon, indicator); }

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  show_indicator_state(indicator, icon);
  g_signal_connect(icon, "activate", G_CALLBACK(pop_up_menu), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(pop_up_menu_at), indicator);
  // Bound to the icon: they go when the icon does.
  g_signal_connect_object(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_indicator_changed), icon,
                          GConnectFlags{});
  g_signal_connect_object(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_indicator_status), icon,
                          GConnectFlags{});
  g_signal_connect_object(indicator, "notify::title", G_CALLBACK(on_indicator_title), icon, GConnectFlags{});
  return icon;
}

void drop_status_icon(AppIndicator*, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

void orvix_indicator_class_init(OrvixIndicatorClass* klass) {
  klass->parent_class.fallback = make_status_icon;
  klass->parent_class.unfallback = drop_status_icon;
}

void orvix_indicator_init(OrvixIndicator*) {}

AppIndicator* new_indicator(const std::string& id) {
  return APP_INDICATOR(g_object_new(orvix_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", "", nullptr));
}

}  // namespace

bool session_bus_available() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

namespace {

bool bus_name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

bool xembed_tray_manager_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
  const Atom atom = XInternAtom(x, selection.c_str(), False);
  return atom != None && XGetSelectionOwner(x, atom) != None;
}

}  // namespace

bool tray_host_present() {
  if (xembed_tray_manager_present()) return true;
  // Asked only of a bus that is there: a bus address of "autolaunch:" would start one.
  if (!session_bus_available()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const bool watcher = bus_name_has_owner(bus, "org.kde.StatusNotifierWatcher") ||
                       bus_name_has_owner(bus, "org.freedesktop.StatusNotifierWatcher");
  g_object_unref(bus);
  return watcher;
}

GtkTray::GtkTray(GtkTrayOptions options)
    : options_(std::move(options)),
      model_(std::make_shared<HeadlessTray>()),
      indicators_(std::make_shared<std::map<std::string, std::unique_ptr<Indicator>>>()) {}

GtkTray::~GtkTray() = default;

std::expected<void, std::string> GtkTray::create(TrayIconOptions options) {
  const std::string id = options.id;
  if (auto created = model_->create(std::move(options)); !created) return created;
  refresh(id, true, true, true);
  return {};
}

bool GtkTray::exists(const std::string& id) const { return model_->exists(id); }

std::expected<void, std::string> GtkTray::set_menu(const std::string& id, Menu menu) {
  if (auto done = model_->set_menu(id, std::move(menu)); !done) return done;
  refresh(id, true, false, false);
  return {};
}

std::expected<void, std::string> GtkTray::set_tooltip(const std::string& id, std::optional<std::string> tooltip) {
  if (auto done = model_->set_tooltip(id, std::move(tooltip)); !done) return done;
  refresh(id, false, false, true);
  return {};
}

std::expected<void, std::string> GtkTray::set_title(const std::string& id, std::optional<std::string> title) {
  if (auto done = model_->set_title(id, std::move(title)); !done) return done;
  refresh(id, false, false, true);
  return {};
}

std::expected<void, std::string> GtkTray::set_icon(const std::string& id, std::optional<Image> icon) {
  if (auto done = model_->set_icon(id, std::move(icon)); !done) return done;
  refresh(id, false, true, false);
  return {};
}

std::expected<void, std::string> GtkTray::set_icon_as_template(const std::string& id, bool is_template) {
  if (auto done = model_->set_icon_as_template(id, is_template); !done) return done;
  refresh(id, false, true, false);
  return {};
}

void GtkTray::refresh(const std::string& id, bool menu, bool icon, bool texts) {
  if (!options_.show_indicators || !options_.shell) return;
  auto work = [model = model_, indicators = indicators_, dir = options_.icon_dir, id, menu, icon, texts] {
    auto& slot = (*indicators)[id];
    if (!slot) {
      slot = std::make_unique<Indicator>();
      slot->indicator = new_indicator(id);
      app_indicator_set_status(slot->indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    Indicator& shown = *slot;
    if (texts) {
      const auto tooltip = model->tooltip(id);
      app_indicator_set_title(shown.indicator, tooltip ? tooltip->c_str() : "");
      const auto title = model->title(id);
      app_indicator_set_label(shown.indicator, title ? title->c_str() : "", title ? title->c_str() : "");
    }
    if (icon) {
      auto image = model->icon(id);
      std::optional<std::string> bytes;
      if (image) bytes = png_bytes(model->icon_is_template(id) ? tinted_for_panel(*image) : *image);
      // A new name for every image: tray hosts keep what they loaded under a name.
      const auto file = dir / fmt::format("{}-{}.png", file_safe(id), ++shown.icon_serial);
      if (bytes && base::create_private_dirs(dir) && base::write_file_atomic(file, *bytes, 0600)) {
        const auto tooltip = model->tooltip(id);
        app_indicator_set_icon_full(shown.indicator, file.c_str(), tooltip ? tooltip->c_str() : "");
        if (!shown.icon_file.empty() && shown.icon_file != file) {
          std::error_code ignored;
          std::filesystem::remove(shown.icon_file, ignored);
        }
        shown.icon_file = file;
      }
    }
    if (menu) {
      const auto items = model->menu(id).value_or(Menu{});
      GtkWidget* built = gtk_menu_new();
      for (const MenuItem& item : items) {
        GtkWidget* entry = nullptr;
        switch (item.kind) {
          case MenuItem::Kind::separator: entry = gtk_separator_menu_item_new(); break;
          case MenuItem::Kind::check:
            entry = gtk_check_menu_item_new_with_label(item.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), item.checked);
            break;
          case MenuItem::Kind::text: entry = gtk_menu_item_new_with_label(item.label.c_str()); break;
        }
        gtk_widget_set_sensitive(entry, item.enabled);
        if (item.kind != MenuItem::Kind::separator) {
          g_signal_connect_data(entry, "activate", G_CALLBACK(on_item_activated), new Choice{model, id, item.id},
                                [](gpointer owned, GClosure*) { delete static_cast<Choice*>(owned); }, GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(built), entry);
      }
      gtk_widget_show_all(built);
      g_object_ref_sink(built);
      app_indicator_set_menu(shown.indicator, GTK_MENU(built));
      if (shown.menu != nullptr) g_object_unref(shown.menu);
      shown.menu = built;
    }
  };
  if (options_.shell->is_main_thread()) {
    work();
  } else {
    (void)options_.shell->post(std::move(work));
  }
}

}  // namespace orvix::platform
