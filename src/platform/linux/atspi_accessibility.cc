#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orvix::platform {

namespace {

struct RoleName {
  std::string_view atspi;
  std::string_view ax;
};

constexpr RoleName kRoles[] = {
    {"entry", "AXTextField"},       {"text", "AXTextField"},         {"password text", "AXTextField"},
    {"spin button", "AXTextField"}, {"editbar", "AXTextField"},      {"combo box", "AXComboBox"},
    {"document text", "AXTextArea"}, {"terminal", "AXTextArea"},     {"push button", "AXButton"},
    {"toggle button", "AXCheckBox"}, {"check box", "AXCheckBox"},    {"radio button", "AXRadioButton"},
    {"label", "AXStaticText"},      {"static", "AXStaticText"},      {"frame", "AXWindow"},
    {"window", "AXWindow"},         {"dialog", "AXWindow"},          {"menu item", "AXMenuItem"},
    {"menu", "AXMenu"},             {"menu bar", "AXMenuBar"},       {"list", "AXList"},
    {"list item", "AXCell"},        {"table cell", "AXCell"},        {"tree table", "AXOutline"},
    {"tree", "AXOutline"},          {"slider", "AXSlider"},          {"scroll bar", "AXScrollBar"},
    {"image", "AXImage"},           {"link", "AXLink"},              {"application", "AXApplication"},
    {"panel", "AXGroup"},           {"filler", "AXGroup"},           {"page tab", "AXRadioButton"},
    {"page tab list", "AXTabGroup"}, {"tool bar", "AXToolbar"},      {"progress bar", "AXProgressIndicator"},
};

void free_error(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

// The accessibility bus's address: AT_SPI_BUS_ADDRESS, else what its launcher on the session bus
// says; empty when neither answers.
std::string a11y_bus_address(int timeout_ms) {
  if (const char* named = std::getenv("AT_SPI_BUS_ADDRESS"); named != nullptr && *named != '\0') return named;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  std::string address;
  if (session != nullptr) {
    dbus_connection_set_exit_on_disconnect(session, FALSE);
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply = call != nullptr ? dbus_connection_send_with_reply_and_block(session, call, timeout_ms, &error)
                                         : nullptr;
    const char* text = nullptr;
    if (reply != nullptr && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) &&
        text != nullptr) {
      address = text;
    }
    if (reply != nullptr) dbus_message_unref(reply);
    if (call != nullptr) dbus_message_unref(call);
    dbus_connection_close(session);
    dbus_connection_unref(session);
  }
  dbus_error_free(&error);
  return address;
}

// libatspi ends the process when the bus it wants cannot be reached, so it is only started once
// the bus has answered here.
bool a11y_bus_answers(int timeout_ms) {
  const std::string address = a11y_bus_address(timeout_ms);
  if (address.empty()) return false;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (bus == nullptr) return false;
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return true;
}

}  // namespace

MappedRole ax_role_for_atspi(std::string_view atspi_role, bool multi_line) {
  MappedRole out;
  for (const RoleName& known : kRoles) {
    if (known.atspi != atspi_role) continue;
    out.role = std::string(known.ax);
    if (atspi_role == "password text") out.subrole = "AXSecureTextField";
    if (out.role == "AXTextField" && multi_line) out.role = "AXTextArea";
    return out;
  }
  out.role = "AX";
  bool upper = true;
  for (char c : atspi_role) {
    if (c == ' ' || c == '-' || c == '_') {
      upper = true;
      continue;
    }
    out.role.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

struct AtspiAccessibility::Impl {
  std::function<std::optional<int32_t>()> active_pid;
  std::chrono::milliseconds timeout;
  std::mutex mutex;
  GMainContext* context = nullptr;
  bool ready = false;

  bool start() {
    if (ready) return true;
    if (!a11y_bus_answers(static_cast<int>(std::max<long long>(timeout.count(), 1000)))) return false;
    // A context of our own: the bus's signals must not land in a toolkit's main loop, and are
    // dropped here after each query.
    context = g_main_context_new();
    atspi_set_main_context(context);
    const int status = atspi_init();
    if (status != 0 && status != 1) return false;
    atspi_set_timeout(static_cast<gint>(timeout.count()), static_cast<gint>(timeout.count()));
    ready = true;
    return true;
  }

  void drain() {
    if (context == nullptr) return;
    for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
    }
  }

  Accessible application_of(int32_t pid) {
    GError* error = nullptr;
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    const gint count = atspi_accessible_get_child_count(desktop.get(), &error);
    if (error != nullptr) {
      free_error(error);
      return nullptr;
    }
    for (gint i = 0; i < count; ++i) {
      Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
      if (error != nullptr) {
        free_error(error);
        continue;
      }
      if (!app) continue;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
      if (error != nullptr) {
        free_error(error);
        continue;
      }
      if (static_cast<int32_t>(app_pid) == pid) return app;
    }
    return nullptr;
  }

  static bool has_state(AtspiAccessible* element, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    if (states == nullptr) return false;
    const bool found = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return found;
  }

  // Through the Collection interface, one call for the whole tree; else a bounded walk.
  Accessible focused_in(AtspiAccessible* app) {
    GError* error = nullptr;
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(app)) {
      GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
      const AtspiStateType focused = ATSPI_STATE_FOCUSED;
      g_array_append_val(wanted, focused);
      AtspiStateSet* states = atspi_state_set_new(wanted);
      g_array_free(wanted, TRUE);
      AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
      GArray* matches =
          atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
      g_object_unref(rule);
      g_object_unref(states);
      g_object_unref(collection);
      if (error == nullptr && matches != nullptr) {
        Accessible found;
        if (matches->len > 0) found.reset(static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0))));
        for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
        return found;
      }
      free_error(error);
      if (matches != nullptr) g_array_free(matches, TRUE);
    }
    // A walk of the showing part of the tree, bounded so that a huge application cannot stall us.
    std::vector<Accessible> pending;
    pending.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(app)));
    for (int visited = 0; !pending.empty() && visited < 2000; ++visited) {
      Accessible node = std::move(pending.back());
      pending.pop_back();
      if (node.get() != app && has_state(node.get(), ATSPI_STATE_FOCUSED)) return node;
      if (node.get() != app && !has_state(node.get(), ATSPI_STATE_SHOWING)) continue;
      const gint count = atspi_accessible_get_child_count(node.get(), &error);
      if (error != nullptr) {
        free_error(error);
        continue;
      }
      for (gint i = count - 1; i >= 0; --i) {
        Accessible child(atspi_accessible_get_child_at_index(node.get(), i, &error));
        if (error != nullptr) {
          free_error(error);
          continue;
        }
        if (child) pending.push_back(std::move(child));
      }
    }
    return nullptr;
  }
};

AtspiAccessibility::AtspiAccessibility(std::function<std::optional<int32_t>()> active_pid,
                                       std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->active_pid = std::move(active_pid);
  impl_->timeout = timeout;
}

AtspiAccessibility::~AtspiAccessibility() = default;  // libatspi keeps its connection for the process

std::optional<int32_t> AtspiAccessibility::focused_app_pid() {
  if (!impl_->active_pid) return std::nullopt;
  auto pid = impl_->active_pid();
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::optional<FocusedElement> AtspiAccessibility::focused_element() {
  const auto pid = focused_app_pid();
  if (!pid) return std::nullopt;
  std::lock_guard hold(impl_->mutex);
  if (!impl_->start()) return std::nullopt;
  struct Drain {
    Impl& impl;
    ~Drain() { impl.drain(); }
  } drain{*impl_};
  Accessible app = impl_->application_of(*pid);
  if (!app) return std::nullopt;
  FocusedElement element;
  element.pid = *pid;
  Accessible focused = impl_->focused_in(app.get());
  if (!focused) {
    // The application is there, but nothing in it holds the focus: nothing to type into.
    element.editable = false;
    return element;
  }
  GError* error = nullptr;
  gchar* role_name = atspi_accessible_get_role_name(focused.get(), &error);
  if (error == nullptr && role_name != nullptr) {
    MappedRole mapped = ax_role_for_atspi(role_name, Impl::has_state(focused.get(), ATSPI_STATE_MULTI_LINE));
    element.role = std::move(mapped.role);
    element.subrole = std::move(mapped.subrole);
  }
  free_error(error);
  if (role_name != nullptr) g_free(role_name);
  element.editable = Impl::has_state(focused.get(), ATSPI_STATE_EDITABLE);
  return element;
}

}  // namespace orvix::platform
