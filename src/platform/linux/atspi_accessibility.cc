#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/linux/x11_display.h"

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

constexpr std::chrono::seconds kBusRetryInterval{2};

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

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

// What the accessibility bus's launcher on the session bus says its address is; empty when it
// does not answer.
std::string launcher_bus_address(int timeout_ms) {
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

// The address the bus's launcher left on the root window of DISPLAY; empty when there is none.
std::string root_window_bus_address() {
  auto connection = x11::Connection::open("");
  if (!connection) return {};
  return x11::read_text(**connection, (*connection)->root(), "AT_SPI_BUS").value_or(std::string());
}

// Whether a D-Bus server at the unix socket of the address answers the opening of the handshake
// within the time-out; none when the address names no unix socket. libdbus waits for that answer
// without end, so it is asked here on a socket of our own.
std::optional<bool> unix_socket_answers(const std::string& address, int timeout_ms) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  DBusError error;
  dbus_error_init(&error);
  if (!dbus_parse_address(address.c_str(), &entries, &count, &error)) {
    dbus_error_free(&error);
    return false;
  }
  sockaddr_un target{};
  socklen_t length = 0;
  for (int i = 0; i < count && length == 0; ++i) {
    if (std::string_view(dbus_address_entry_get_method(entries[i])) != "unix") continue;
    const char* path = dbus_address_entry_get_value(entries[i], "path");
    const char* abstract = dbus_address_entry_get_value(entries[i], "abstract");
    const char* name = path != nullptr ? path : abstract;
    if (name == nullptr || std::strlen(name) + 2 > sizeof target.sun_path) continue;
    target.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and is not terminated.
    const size_t offset = path != nullptr ? 0 : 1;
    std::memcpy(target.sun_path + offset, name, std::strlen(name));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + std::strlen(name) + (path != nullptr ? 1 : 0));
  }
  dbus_address_entries_free(entries);
  if (length == 0) return std::nullopt;

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto wait_for = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, events, 0};
    return ::poll(&ready, 1, static_cast<int>(left.count())) == 1 && (ready.revents & events) != 0;
  };
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0 ||
      ((errno == EINPROGRESS || errno == EAGAIN) && wait_for(POLLOUT))) {
    // The credentials byte, then the opening of the EXTERNAL mechanism with our uid in hex.
    std::string hello(1, '\0');
    hello += "AUTH EXTERNAL ";
    for (const char c : std::to_string(::getuid())) hello += fmt::format("{:02x}", static_cast<unsigned char>(c));
    hello += "\r\n";
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
      std::string reply;
      while (reply.find("\r\n") == std::string::npos && reply.size() < 512 && wait_for(POLLIN)) {
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
      }
      answered = reply.starts_with("OK ") || reply.starts_with("REJECTED") || reply.starts_with("DATA");
    }
  }
  ::close(fd);
  return answered;
}

// Whether a bus at the address takes us in and answers, all within the time-out: a socket that a
// dead or stopped bus left behind must not be waited for.
bool bus_answers(const std::string& address, int timeout_ms) {
  if (address.empty()) return false;
  if (const auto answered = unix_socket_answers(address, timeout_ms)) return *answered;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  bool answered = false;
  if (bus != nullptr) {
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    DBusMessage* reply =
        hello != nullptr ? dbus_connection_send_with_reply_and_block(bus, hello, timeout_ms, &error) : nullptr;
    answered = reply != nullptr;
    if (reply != nullptr) dbus_message_unref(reply);
    if (hello != nullptr) dbus_message_unref(hello);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&error);
  return answered;
}

}  // namespace

std::optional<std::string> usable_a11y_bus(const A11yBusAddresses& addresses,
                                           const std::function<bool(const std::string&)>& answers) {
  // libatspi takes the first of these that is set and never looks further, so an address it would
  // take that does not answer is passed over here by naming the next one for it.
  if (!addresses.environment.empty()) {
    if (answers(addresses.environment)) return std::string();
    return std::nullopt;
  }
  if (!addresses.root_window.empty() && answers(addresses.root_window)) return std::string();
  if (!addresses.launcher.empty() && answers(addresses.launcher)) {
    if (addresses.root_window.empty()) return std::string();
    return addresses.launcher;
  }
  return std::nullopt;
}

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
  // libatspi connects once per process: once that failed, it is never asked again (it would end
  // the process on its next call).
  bool unusable = false;
  std::optional<std::chrono::steady_clock::time_point> last_probe;

  bool start() {
    if (ready) return true;
    if (unusable) return false;
    // A missing bus is looked for again now and then, not on every lookup.
    const auto now = std::chrono::steady_clock::now();
    if (last_probe && now - *last_probe < kBusRetryInterval) return false;
    last_probe = now;
    const int probe_ms = static_cast<int>(std::max<long long>(timeout.count(), 1000));
    A11yBusAddresses addresses{.environment = env_text("AT_SPI_BUS_ADDRESS")};
    if (addresses.environment.empty()) {
      addresses.root_window = root_window_bus_address();
      addresses.launcher = launcher_bus_address(probe_ms);
    }
    const auto usable =
        usable_a11y_bus(addresses, [probe_ms](const std::string& address) { return bus_answers(address, probe_ms); });
    if (!usable) return false;
    // The launcher's bus in place of a stale one on the root window. Set once, before libatspi
    // reads it, under this lock.
    if (!usable->empty()) ::setenv("AT_SPI_BUS_ADDRESS", usable->c_str(), 1);
    // A context of our own: the bus's signals must not land in a toolkit's main loop, and are
    // dropped here after each query.
    context = g_main_context_new();
    atspi_set_main_context(context);
    const int status = atspi_init();  // 1: someone in this process already did
    if (status != 0 && status != 1) {
      unusable = true;
      return false;
    }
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
