#include "app/plugin_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/capability.h"
#include "base/files.h"

namespace orvix::app {

namespace {

using base::Json;
using Result = std::expected<Json, std::string>;

// What one handler sees of the invocation and the host.
struct Call {
  const platform::Platform& services;
  const PluginCommands::Settings& settings;
  PluginCommands::Resources& resources;
  const Json& args;
  const std::string& window;  // the calling page's window
  const std::string& key;     // the command key
};

std::unexpected<std::string> invalid(const Call& call, std::string_view arg, std::string_view why) {
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg, call.key, why));
}

const Json* arg(const Call& call, std::string_view name) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(name);
  return found == call.args.end() || found->is_null() ? nullptr : &*found;
}

std::expected<std::string, std::string> text_arg(const Call& call, std::string_view name) {
  const Json* value = arg(call, name);
  if (value == nullptr) return invalid(call, name, fmt::format("command {} missing required key {}", call.key, name));
  if (!value->is_string()) return invalid(call, name, "invalid type, expected a string");
  return value->get<std::string>();
}

std::optional<std::string> optional_text(const Call& call, std::string_view name) {
  const Json* value = arg(call, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::expected<bool, std::string> bool_arg(const Call& call, std::string_view name) {
  const Json* value = arg(call, name);
  if (value == nullptr) return invalid(call, name, fmt::format("command {} missing required key {}", call.key, name));
  if (!value->is_boolean()) return invalid(call, name, "invalid type, expected a boolean");
  return value->get<bool>();
}

std::expected<double, std::string> number_in(const Call& call, const Json& object, std::string_view name,
                                             std::string_view shown) {
  auto found = object.is_object() ? object.find(name) : object.end();
  if (!object.is_object() || found == object.end() || !found->is_number() || !std::isfinite(found->get<double>())) {
    return invalid(call, shown, fmt::format("expected a number `{}`", name));
  }
  return found->get<double>();
}

// Two numbers of one object: {width, height}, {x, y}.
std::expected<std::pair<double, double>, std::string> number_pair(const Call& call, const Json& object,
                                                                  std::string_view first, std::string_view second,
                                                                  std::string_view shown) {
  auto a = number_in(call, object, first, shown);
  if (!a) return std::unexpected(a.error());
  auto b = number_in(call, object, second, shown);
  if (!b) return std::unexpected(b.error());
  return std::make_pair(*a, *b);
}

// A whole number from 0 up, whether JSON wrote it signed or not.
std::optional<uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// ---- resources: menus, page-made tray icons, images, found updates ----

}  // namespace

struct PluginCommands::Resources {
  struct Entry {
    std::string kind;  // "Menu", "MenuItem", "Submenu", "Check", "Icon", "Predefined", "Tray", "Image", "Update"
    Json data = Json::object();
    std::vector<uint8_t> bytes;  // an image's pixels
  };
  std::mutex mutex;
  uint64_t next_id = 1;
  uint64_t next_listener = 1;
  std::map<uint64_t, Entry> table;
};

namespace {

using Entry = PluginCommands::Resources::Entry;

const std::set<std::string> kMenuKinds = {"Menu", "MenuItem", "Submenu", "Check", "Icon", "Predefined"};

std::expected<uint64_t, std::string> rid_arg(const Call& call, std::string_view name = "rid") {
  const Json* value = arg(call, name);
  auto rid = value ? count_of(*value) : std::nullopt;
  if (!rid) return invalid(call, name, "expected a resource id");
  return *rid;
}

std::unexpected<std::string> no_resource(uint64_t rid) {
  return std::unexpected(fmt::format("resource id {} is invalid", rid));
}

// The entry behind `rid` of one of `kinds` (empty: any); the lock is the caller's.
std::expected<Entry*, std::string> entry_of(Call& call, uint64_t rid, const std::set<std::string>& kinds) {
  auto found = call.resources.table.find(rid);
  if (found == call.resources.table.end() || (!kinds.empty() && !kinds.contains(found->second.kind))) {
    return no_resource(rid);
  }
  return &found->second;
}

uint64_t add_entry(Call& call, Entry entry) {
  uint64_t rid = call.resources.next_id++;
  call.resources.table.emplace(rid, std::move(entry));
  return rid;
}

// A menu item given as [rid, kind], the form the page's menu objects pass around.
std::optional<uint64_t> item_reference(const Json& item) {
  if (item.is_array() && !item.empty()) return count_of(item[0]);
  return std::nullopt;
}

Json item_form(uint64_t rid, const Entry& entry) {
  return Json::array({rid, entry.kind, entry.data.value("id", std::string())});
}

// Makes a menu or menu item from its options; nested item options become items of their own.
uint64_t make_menu_entry(Call& call, std::string kind, const Json& options) {
  Entry entry;
  entry.kind = std::move(kind);
  entry.data = Json{{"text", ""}, {"enabled", true}, {"checked", false}, {"items", Json::array()}};
  if (options.is_object()) {
    for (const char* key : {"text", "enabled", "checked", "accelerator", "icon", "item"}) {
      if (options.contains(key)) entry.data[key] = options[key];
    }
  }
  uint64_t rid = call.resources.next_id++;
  entry.data["id"] = options.is_object() && options.contains("id") && options["id"].is_string()
                         ? options["id"].get<std::string>()
                         : fmt::format("{}", rid);
  Json items = Json::array();
  if (options.is_object() && options.contains("items") && options["items"].is_array()) {
    for (const Json& item : options["items"]) {
      if (auto reference = item_reference(item)) {
        if (call.resources.table.contains(*reference)) items.push_back(*reference);
      } else if (item.is_object()) {
        std::string item_kind = item.contains("items") ? "Submenu" : item.contains("checked") ? "Check" : "MenuItem";
        items.push_back(make_menu_entry(call, item_kind, item));
      }
    }
  }
  entry.data["items"] = std::move(items);
  call.resources.table.emplace(rid, std::move(entry));
  return rid;
}

Result menu_command(Call& call, std::string_view command) {
  std::lock_guard<std::mutex> hold(call.resources.mutex);
  if (command == "new" || command == "create_default") {
    std::string kind = command == "new" ? optional_text(call, "kind").value_or("Menu") : "Menu";
    if (!kMenuKinds.contains(kind)) return invalid(call, "kind", fmt::format("unknown menu kind {}", kind));
    const Json* options = arg(call, "options");
    uint64_t rid = make_menu_entry(call, kind, options ? *options : Json::object());
    return Json::array({rid, call.resources.table[rid].data["id"]});
  }
  auto rid = rid_arg(call);
  if (!rid) return std::unexpected(rid.error());
  auto entry = entry_of(call, *rid, kMenuKinds);
  if (!entry) return std::unexpected(entry.error());
  Json& data = (*entry)->data;
  Json& items = data["items"];

  auto references = [&]() -> std::expected<std::vector<uint64_t>, std::string> {
    const Json* given = arg(call, "items");
    if (given == nullptr || !given->is_array()) return invalid(call, "items", "expected a list of menu items");
    std::vector<uint64_t> out;
    for (const Json& item : *given) {
      auto reference = item_reference(item);
      if (!reference || !call.resources.table.contains(*reference)) return invalid(call, "items", "unknown menu item");
      out.push_back(*reference);
    }
    return out;
  };
  if (command == "append" || command == "prepend" || command == "insert") {
    auto added = references();
    if (!added) return std::unexpected(added.error());
    size_t at = command == "append" ? items.size() : 0;
    if (command == "insert") {
      const Json* position = arg(call, "position");
      auto given = position ? count_of(*position) : std::nullopt;
      if (!given) return invalid(call, "position", "expected a position");
      at = std::min<size_t>(*given, items.size());
    }
    for (uint64_t reference : *added) items.insert(items.begin() + static_cast<std::ptrdiff_t>(at++), reference);
    return Json(nullptr);
  }
  if (command == "remove") {
    const Json* item = arg(call, "item");
    auto reference = item ? item_reference(*item) : std::nullopt;
    if (!reference) return invalid(call, "item", "expected a menu item");
    auto found = std::find(items.begin(), items.end(), Json(*reference));
    if (found != items.end()) items.erase(found);
    return Json(nullptr);
  }
  if (command == "remove_at") {
    const Json* position = arg(call, "position");
    auto given = position ? count_of(*position) : std::nullopt;
    if (!given) return invalid(call, "position", "expected a position");
    size_t at = *given;
    if (at >= items.size()) return Json(nullptr);
    uint64_t removed = count_of(items[at]).value_or(0);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
    auto found = call.resources.table.find(removed);
    return found == call.resources.table.end() ? Json(nullptr) : item_form(removed, found->second);
  }
  if (command == "items") {
    Json out = Json::array();
    for (const Json& item : items) {
      auto found = call.resources.table.find(count_of(item).value_or(0));
      if (found != call.resources.table.end()) out.push_back(item_form(found->first, found->second));
    }
    return out;
  }
  if (command == "get") {
    auto id = text_arg(call, "id");
    if (!id) return std::unexpected(id.error());
    for (const Json& item : items) {
      auto found = call.resources.table.find(count_of(item).value_or(0));
      if (found != call.resources.table.end() && found->second.data.value("id", std::string()) == *id) {
        return item_form(found->first, found->second);
      }
    }
    return Json(nullptr);
  }
  if (command == "text") return data["text"];
  if (command == "set_text") {
    auto text = text_arg(call, "text");
    if (!text) return std::unexpected(text.error());
    data["text"] = *text;
    return Json(nullptr);
  }
  if (command == "is_enabled") return data["enabled"];
  if (command == "is_checked") return data["checked"];
  if (command == "set_enabled" || command == "set_checked") {
    std::string key = command == "set_enabled" ? "enabled" : "checked";
    auto value = bool_arg(call, key);
    if (!value) return std::unexpected(value.error());
    data[key] = *value;
    return Json(nullptr);
  }
  if (command == "set_accelerator" || command == "set_icon") {
    std::string key = command == "set_accelerator" ? "accelerator" : "icon";
    const Json* value = arg(call, key);
    data[key] = value ? *value : Json(nullptr);
    return Json(nullptr);
  }
  // Nothing is drawn on this host: a menu set as the application's or a window's menu shows
  // nowhere, and a popup closes with nothing chosen.
  if (command == "set_as_app_menu" || command == "set_as_window_menu" || command == "set_as_help_menu_for_nsapp" ||
      command == "set_as_windows_menu_for_nsapp") {
    return Json(nullptr);
  }
  if (command == "popup") return Json(nullptr);
  return std::unexpected(command_not_found_message(call.key));
}

Result tray_command(Call& call, std::string_view command) {
  std::lock_guard<std::mutex> hold(call.resources.mutex);
  auto by_id = [&](const std::string& id) -> std::optional<uint64_t> {
    for (const auto& [rid, entry] : call.resources.table) {
      if (entry.kind == "Tray" && entry.data.value("id", std::string()) == id) return rid;
    }
    return std::nullopt;
  };
  if (command == "new") {
    const Json* options = arg(call, "options");
    Entry entry;
    entry.kind = "Tray";
    entry.data = options && options->is_object() ? *options : Json::object();
    std::string id = entry.data.contains("id") && entry.data["id"].is_string() ? entry.data["id"].get<std::string>()
                                                                               : fmt::format("{}", call.resources.next_id);
    if (by_id(id)) return std::unexpected(fmt::format("a tray icon with the id {} exists already", id));
    entry.data["id"] = id;
    entry.data["visible"] = true;
    uint64_t rid = add_entry(call, std::move(entry));
    return Json::array({rid, id});
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    auto id = text_arg(call, "id");
    if (!id) return std::unexpected(id.error());
    auto rid = by_id(*id);
    if (command == "get_by_id") return rid ? Json(*rid) : Json(nullptr);
    if (rid) call.resources.table.erase(*rid);
    return Json(nullptr);
  }
  static const std::map<std::string, std::string, std::less<>> kSetters = {
      {"set_icon", "icon"},           {"set_menu", "menu"},
      {"set_tooltip", "tooltip"},     {"set_title", "title"},
      {"set_visible", "visible"},     {"set_temp_dir_path", "path"},
      {"set_icon_as_template", "asTemplate"}, {"set_show_menu_on_left_click", "onLeft"}};
  auto setter = kSetters.find(command);
  if (setter == kSetters.end()) return std::unexpected(command_not_found_message(call.key));
  auto rid = rid_arg(call);
  if (!rid) return std::unexpected(rid.error());
  auto entry = entry_of(call, *rid, {"Tray"});
  if (!entry) return std::unexpected(entry.error());
  const Json* value = arg(call, setter->second);
  (*entry)->data[setter->second] = value ? *value : Json(nullptr);
  return Json(nullptr);
}

Result image_command(Call& call, std::string_view command) {
  std::lock_guard<std::mutex> hold(call.resources.mutex);
  if (command == "new") {
    const Json* rgba = arg(call, "rgba");
    auto size = number_pair(call, call.args, "width", "height", "width");
    if (!size) return std::unexpected(size.error());
    const auto [width, height] = *size;
    if (rgba == nullptr || !rgba->is_array()) return invalid(call, "rgba", "expected a list of bytes");
    if (width < 1 || height < 1 || width != std::floor(width) || height != std::floor(height) ||
        rgba->size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
      return invalid(call, "rgba", "expected width × height × 4 bytes");
    }
    Entry entry;
    entry.kind = "Image";
    entry.data = Json{{"width", static_cast<uint64_t>(width)}, {"height", static_cast<uint64_t>(height)}};
    entry.bytes.reserve(rgba->size());
    for (const Json& byte : *rgba) {
      auto value = count_of(byte);
      if (!value || *value > 255) return invalid(call, "rgba", "expected bytes");
      entry.bytes.push_back(static_cast<uint8_t>(*value));
    }
    return Json(add_entry(call, std::move(entry)));
  }
  if (command == "from_bytes" || command == "from_path") {
    // There is no image decoder on this host; pages pass pixels (new) instead.
    return std::unexpected(std::string("Decoding image files is not available on this host"));
  }
  auto rid = rid_arg(call);
  if (!rid) return std::unexpected(rid.error());
  auto entry = entry_of(call, *rid, {"Image"});
  if (!entry) return std::unexpected(entry.error());
  if (command == "size") return (*entry)->data;
  if (command == "rgba") return Json((*entry)->bytes);
  return std::unexpected(command_not_found_message(call.key));
}

Result resources_close(Call& call) {
  auto rid = rid_arg(call);
  if (!rid) return std::unexpected(rid.error());
  std::lock_guard<std::mutex> hold(call.resources.mutex);
  call.resources.table.erase(*rid);
  return Json(nullptr);
}

// ---- app, autostart, event, notification, opener ----

Result app_command(Call& call, std::string_view command) {
  if (command == "name") return Json(call.settings.name);
  if (command == "version") return Json(call.settings.version);
  if (command == "identifier") return Json(call.settings.identifier);
  // The shell is built with the application; it is not installed from a package of its own.
  if (command == "desktop_version") return Json(call.settings.version);
  if (command == "bundle_type") return Json(nullptr);
  // App-level events (a back button, an opened URL) never happen on this host.
  if (command == "register_listener" || command == "remove_listener") return Json(nullptr);
  return std::unexpected(command_not_found_message(call.key));
}

Result autostart_command(Call& call, std::string_view command) {
  auto& items = *call.services.login_items;
  if (command == "is_enabled") {
    auto enabled = items.is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  auto done = items.set_enabled(command == "enable");
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

// Event names as the shell accepts them: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// The window an event is sent to: a label, or a target {kind, label}.
std::optional<std::string> target_label(const Json* target) {
  if (target == nullptr) return std::nullopt;
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    return (*target)["label"].get<std::string>();
  }
  return std::nullopt;
}

Result event_command(Call& call, std::string_view command) {
  auto event = text_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  if (!valid_event_name(*event)) {
    return std::unexpected(std::string(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  if (command == "listen") {
    // Every event of the page's window reaches the page; the id names this subscription.
    std::lock_guard<std::mutex> hold(call.resources.mutex);
    return Json(call.resources.next_listener++);
  }
  if (command == "unlisten") return Json(nullptr);
  const Json* payload = arg(call, "payload");
  const Json value = payload ? *payload : Json(nullptr);
  if (command == "emit") {
    auto sent = call.services.windows->emit_all(*event, value);
    if (!sent) return std::unexpected(sent.error());
    return Json(nullptr);
  }
  auto label = target_label(arg(call, "target"));
  if (!label) return invalid(call, "target", "expected a window label");
  auto window = call.services.windows->window(*label);
  if (!window) return std::unexpected(fmt::format("window {} not found", *label));
  auto sent = window->web_view().emit(*event, value);
  if (!sent) return std::unexpected(sent.error());
  return Json(nullptr);
}

std::string permission_text(platform::NotificationPermission state) {
  switch (state) {
    case platform::NotificationPermission::granted: return "granted";
    case platform::NotificationPermission::denied: return "denied";
    case platform::NotificationPermission::prompt: return "prompt";
  }
  return "prompt";
}

Result notification_command(Call& call, std::string_view command) {
  auto& notifications = *call.services.notification;
  if (command == "is_permission_granted") {
    return Json(notifications.permission_state() == platform::NotificationPermission::granted);
  }
  if (command == "permission_state") return Json(permission_text(notifications.permission_state()));
  if (command == "check_permissions") return Json{{"display", permission_text(notifications.permission_state())}};
  if (command == "request_permission") return Json(permission_text(notifications.request_permission()));
  auto send = [&](const Json& options) -> std::expected<void, std::string> {
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
      return invalid(call, "options", "a notification needs a title");
    }
    std::string body = options.contains("body") && options["body"].is_string() ? options["body"].get<std::string>() : "";
    return notifications.notify(options["title"].get<std::string>(), body);
  };
  if (command == "notify" || command == "show") {
    const Json* options = arg(call, "options");
    auto sent = send(options ? *options : call.args);
    if (!sent) return std::unexpected(sent.error());
    return Json(nullptr);
  }
  if (command == "batch") {
    const Json* list = arg(call, "notifications");
    if (list == nullptr || !list->is_array()) return invalid(call, "notifications", "expected a list");
    for (const Json& options : *list) {
      if (auto sent = send(options); !sent) return std::unexpected(sent.error());
    }
    return Json(nullptr);
  }
  // Sent notifications are not kept on this host: none is pending or shown, and no channel or
  // action type changes what is sent.
  if (command == "get_active" || command == "get_pending" || command == "list_channels") return Json::array();
  return Json(nullptr);
}

// A mail address whose fields name a file to attach ("mailto:x@y?attach=/home/u/.ssh/id_rsa"):
// some mail programs attach it to the message they open. Read as loosely as any of them might:
// decoded until nothing changes, any case, fields split at "?", "&" or ";", names trimmed.
bool mail_address_attaches_files(std::string_view url) {
  std::string text(url);
  for (int round = 0; round < 8; ++round) {
    std::string next = base::percent_decoded(text);
    if (next == text) break;
    text = std::move(next);
  }
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!text.starts_with("mailto:")) return false;
  size_t at = text.find('?');
  while (at != std::string::npos) {
    const size_t begin = at + 1;
    at = text.find_first_of("?&;", begin);
    std::string_view name = std::string_view(text).substr(begin, (at == std::string::npos ? text.size() : at) - begin);
    name = name.substr(0, name.find('='));
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
    if (name.starts_with("attach")) return true;
  }
  return false;
}

Result opener_command(Call& call, std::string_view command) {
  auto& opener = *call.services.opener;
  if (command == "open_url") {
    auto url = text_arg(call, "url");
    if (!url) return std::unexpected(url.error());
    std::optional<std::string> with = optional_text(call, "with");
    if (!call.settings.url_scope) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
    if (auto allowed = call.settings.url_scope(*url, with); !allowed) return std::unexpected(allowed.error());
    // Past the scope, which admits every mail address: none may carry a file out with it.
    if (mail_address_attaches_files(*url)) return std::unexpected(fmt::format("Not allowed to open url {}", *url));
    // A page in the user's browser opens it itself (the web host's page bridge does).
    if (call.settings.urls_open_in_page) return Json{{kOpenInPageKey, true}};
    auto opened = opener.open_url(*url);
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
  }
  std::vector<std::string> paths;
  if (const Json* list = arg(call, "paths"); list != nullptr && list->is_array()) {
    for (const Json& path : *list) {
      if (!path.is_string()) return invalid(call, "paths", "expected a list of paths");
      paths.push_back(path.get<std::string>());
    }
  } else if (auto path = optional_text(call, "path")) {
    paths.push_back(*path);
  }
  if (paths.empty()) return invalid(call, "paths", "expected at least one path");
  for (const auto& path : paths) {
    if (auto revealed = opener.reveal_item_in_dir(path); !revealed) return std::unexpected(revealed.error());
  }
  return Json(nullptr);
}

// ---- dialog and updater: blocking, answered from the pool ----

Result dialog_open(Call& call) {
  const Json* given = arg(call, "options");
  const Json options = given && given->is_object() ? *given : Json::object();
  platform::OpenDialogOptions open;
  if (!call.window.empty()) open.parent_window = call.window;
  if (options.contains("title") && options["title"].is_string()) open.title = options["title"].get<std::string>();
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    open.default_path = options["defaultPath"].get<std::string>();
  }
  open.directory = options.value("directory", false);
  open.multiple = options.value("multiple", false);
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const Json& filter : options["filters"]) {
      if (!filter.is_object()) continue;
      platform::DialogFilter entry;
      entry.name = filter.value("name", std::string());
      if (filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const Json& extension : filter["extensions"]) {
          if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
        }
      }
      open.filters.push_back(std::move(entry));
    }
  }
  auto chosen = call.services.dialog->open(open);
  if (!chosen) return std::unexpected(chosen.error());
  // Cancelled: null; one choice: its path; with `multiple`: the list.
  if (!*chosen || (*chosen)->empty()) return Json(nullptr);
  if (open.multiple) return Json(**chosen);
  return Json((*chosen)->front());
}

Result updater_command(Call& call, std::string_view command) {
  auto updater = call.services.updater->updater();
  if (!updater) return std::unexpected(updater.error());
  if (command == "check") {
    auto found = (*updater)->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return Json(nullptr);
    std::lock_guard<std::mutex> hold(call.resources.mutex);
    Entry entry;
    entry.kind = "Update";
    entry.data = Json{{"version", (*found)->version}};
    uint64_t rid = add_entry(call, std::move(entry));
    return Json{{"rid", rid}, {"currentVersion", call.settings.version}, {"version", (*found)->version}};
  }
  auto rid = rid_arg(call);
  if (!rid) return std::unexpected(rid.error());
  platform::AvailableUpdate update;
  {
    std::lock_guard<std::mutex> hold(call.resources.mutex);
    auto entry = entry_of(call, *rid, {"Update"});
    if (!entry) return std::unexpected(entry.error());
    // The updater downloads and installs in one step; a later install has nothing left to do.
    if (command == "install" && (*entry)->data.value("installed", false)) return Json(nullptr);
    update.version = (*entry)->data["version"].get<std::string>();
  }
  auto installed = (*updater)->download_and_install(update, nullptr, nullptr);
  if (!installed) return std::unexpected(installed.error());
  std::lock_guard<std::mutex> hold(call.resources.mutex);
  if (auto entry = entry_of(call, *rid, {"Update"})) (*entry)->data["installed"] = true;
  return Json(nullptr);
}

// ---- path ----

namespace fs = std::filesystem;

// The folders by the numbers pages name them with (their BaseDirectory), as this application
// lays them out on every platform (the macOS places under the home folder).
std::expected<fs::path, std::string> base_directory(const PluginCommands::Settings& settings, int64_t directory) {
  const fs::path& home = settings.home;
  const fs::path library = home / "Library";
  switch (directory) {
    case 1: return home / "Music";
    case 2: return library / "Caches";
    case 3: case 4: case 5: return library / "Application Support";
    case 6: return home / "Documents";
    case 7: return home / "Downloads";
    case 8: return home / "Pictures";
    case 9: return home / "Public";
    case 10: return home / "Movies";
    case 11: return settings.resources;
    case 12: {
      const char* tmp = std::getenv("TMPDIR");
      return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    }
    case 13: case 14: case 15: return settings.app_data;
    case 16: return library / "Caches" / settings.identifier;
    case 17: return settings.app_log;
    case 18: return home / "Desktop";
    case 20: return library / "Fonts";
    case 21: return home;
    default: return std::unexpected(std::string("unknown path"));
  }
}

std::string path_text(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Result path_command(Call& call, std::string_view command) {
  auto paths = [&]() -> std::expected<std::vector<std::string>, std::string> {
    const Json* list = arg(call, "paths");
    if (list == nullptr || !list->is_array()) return invalid(call, "paths", "expected a list of paths");
    std::vector<std::string> out;
    for (const Json& item : *list) {
      if (!item.is_string()) return invalid(call, "paths", "expected a list of paths");
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  if (command == "join" || command == "resolve") {
    auto parts = paths();
    if (!parts) return std::unexpected(parts.error());
    fs::path joined;
    for (const auto& part : *parts) joined /= part;
    if (command == "resolve" && joined.is_relative()) {
      std::error_code error;
      joined = fs::current_path(error) / joined;
    }
    fs::path normal = joined.lexically_normal();
    return Json(normal.empty() ? std::string(".") : path_text(normal));
  }
  if (command == "resolve_directory") {
    const Json* directory = arg(call, "directory");
    if (directory == nullptr || !directory->is_number_integer()) return invalid(call, "directory", "expected a number");
    auto base = base_directory(call.settings, directory->get<int64_t>());
    if (!base) return std::unexpected(base.error());
    if (base->empty()) return std::unexpected(std::string("unknown path"));
    std::optional<std::string> more = optional_text(call, "path");
    return Json(path_text((more && !more->empty() ? *base / *more : *base).lexically_normal()));
  }
  auto given = text_arg(call, "path");
  if (!given) return std::unexpected(given.error());
  fs::path path(*given);
  if (command == "is_absolute") return Json(path.is_absolute());
  if (command == "normalize") {
    fs::path normal = path.lexically_normal();
    return Json(normal.empty() ? std::string(".") : path_text(normal));
  }
  fs::path whole = fs::path(path_text(path));
  if (command == "dirname") {
    if (!whole.has_parent_path() || whole == whole.root_path()) {
      return std::unexpected(std::string("Couldn't get the parent directory"));
    }
    return Json(path_text(whole.parent_path()));
  }
  if (command == "extname") {
    std::string extension = whole.extension().string();
    if (extension.size() < 2) return std::unexpected(std::string("Couldn't get the extension of the file"));
    return Json(extension.substr(1));
  }
  if (command == "basename") {
    std::string name = whole.filename().string();
    if (name.empty()) return std::unexpected(std::string("Couldn't get the basename"));
    if (auto ext = optional_text(call, "ext"); ext && !ext->empty() && name.size() > ext->size() &&
                                               name.ends_with(*ext)) {
      name.resize(name.size() - ext->size());
    }
    return Json(name);
  }
  return std::unexpected(command_not_found_message(call.key));
}

// ---- window and webview ----

Json monitor_form(const platform::Monitor& monitor) {
  return Json{{"name", monitor.name ? Json(*monitor.name) : Json(nullptr)},
              {"size", {{"width", monitor.size.width}, {"height", monitor.size.height}}},
              {"position", {{"x", monitor.position.x}, {"y", monitor.position.y}}},
              {"workArea",
               {{"position", {{"x", monitor.work_area.x}, {"y", monitor.work_area.y}}},
                {"size", {{"width", monitor.work_area.width}, {"height", monitor.work_area.height}}}}},
              {"scaleFactor", monitor.scale_factor}};
}

bool contains_point(const platform::Monitor& monitor, double x, double y) {
  return x >= monitor.position.x && y >= monitor.position.y && x < monitor.position.x + double(monitor.size.width) &&
         y < monitor.position.y + double(monitor.size.height);
}

// A size or position value: {width, height} / {x, y}, or the same under "Logical" or "Physical".
const Json* unwrap_value(const Json* value) {
  if (value == nullptr || !value->is_object()) return value;
  for (const char* kind : {"Logical", "Physical"}) {
    if (value->contains(kind)) return &(*value)[kind];
  }
  return value;
}

Result window_command(Call& call, std::string_view command) {
  auto& host = *call.services.windows;
  if (command == "get_all_windows") {
    Json labels = Json::array();
    for (const auto& window : host.windows()) labels.push_back(window->label());
    return labels;
  }
  if (command == "available_monitors" || command == "primary_monitor" || command == "monitor_from_point") {
    auto monitors = host.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    if (command == "available_monitors") {
      Json out = Json::array();
      for (const auto& monitor : *monitors) out.push_back(monitor_form(monitor));
      return out;
    }
    if (command == "primary_monitor") return monitors->empty() ? Json(nullptr) : monitor_form(monitors->front());
    auto point = number_pair(call, call.args, "x", "y", "x");
    if (!point) return std::unexpected(point.error());
    for (const auto& monitor : *monitors) {
      if (contains_point(monitor, point->first, point->second)) return monitor_form(monitor);
    }
    return Json(nullptr);
  }
  if (command == "cursor_position") {
    return std::unexpected(std::string("The pointer's position is not known on this host"));
  }

  const std::string label = optional_text(call, "label").value_or(call.window);
  auto window = host.window(label);
  if (!window) return std::unexpected(fmt::format("window {} not found", label));
  const WindowConfig* config = find_window_config(call.settings.windows, label);
  auto done = [](std::expected<void, std::string> result) -> Result {
    if (!result) return std::unexpected(result.error());
    return Json(nullptr);
  };
  auto size = [&]() -> Result {
    auto inner = window->inner_size();
    if (!inner) return std::unexpected(inner.error());
    return Json{{"width", inner->width}, {"height", inner->height}};
  };
  auto position = [&]() -> Result {
    auto outer = window->outer_position();
    if (!outer) return std::unexpected(outer.error());
    return Json{{"x", outer->x}, {"y", outer->y}};
  };

  if (command == "inner_size" || command == "outer_size") return size();
  if (command == "inner_position" || command == "outer_position") return position();
  if (command == "scale_factor") {
    auto scale = window->scale_factor();
    if (!scale) return std::unexpected(scale.error());
    return Json(*scale);
  }
  if (command == "is_visible") {
    auto visible = window->is_visible();
    if (!visible) return std::unexpected(visible.error());
    return Json(*visible);
  }
  if (command == "current_monitor") {
    auto monitors = host.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    auto at = window->outer_position();
    for (const auto& monitor : *monitors) {
      if (at && contains_point(monitor, at->x, at->y)) return monitor_form(monitor);
    }
    return monitors->empty() ? Json(nullptr) : monitor_form(monitors->front());
  }
  if (command == "title") return Json(config ? config->title : std::string());
  if (command == "theme") return config && config->theme ? Json(*config->theme) : Json(nullptr);
  if (command == "is_decorated") return Json(config ? config->decorations : true);
  if (command == "is_resizable") return Json(config ? config->resizable : true);
  if (command == "is_maximizable") return Json(config ? config->maximizable : true);
  if (command == "is_minimizable") return Json(config ? config->minimizable : true);
  if (command == "is_closable") return Json(config ? config->closable : true);
  if (command == "is_always_on_top") return Json(config ? config->always_on_top : false);
  if (command == "is_enabled") return Json(true);
  // A page in a browser tab is never maximized, minimized or full-screen by the shell, and the
  // shell cannot tell whether its tab has the focus.
  if (command == "is_maximized" || command == "is_minimized" || command == "is_fullscreen" ||
      command == "is_focused") {
    return Json(false);
  }
  // There is no native frame to drag or maximize.
  if (command == "start_dragging" || command == "internal_toggle_maximize") return Json(nullptr);

  // Window changes; the capability refuses them to pages, hosts without it take them.
  if (command == "show") return done(window->show());
  if (command == "hide") return done(window->hide());
  if (command == "set_focus") return done(window->set_focus());
  if (command == "unminimize") return done(window->unminimize());
  if (command == "set_cursor_icon") return Json(nullptr);  // a browser tab keeps its own cursor
  if (command == "set_size" || command == "set_position") {
    const bool size = command == "set_size";
    const Json* value = unwrap_value(arg(call, "value"));
    if (value == nullptr) return invalid(call, "value", size ? "expected a size" : "expected a position");
    auto pair = number_pair(call, *value, size ? "width" : "x", size ? "height" : "y", "value");
    if (!pair) return std::unexpected(pair.error());
    const auto [a, b] = *pair;
    if (size) {
      if (!(a > 0) || !(b > 0)) return invalid(call, "value", "expected a positive width and height");
      return done(window->set_size(platform::LogicalSize{a, b}));
    }
    if (!(std::abs(a) < 1e9) || !(std::abs(b) < 1e9)) return invalid(call, "value", "position out of range");
    return done(window->set_position(
        platform::PhysicalPosition{static_cast<int32_t>(std::lround(a)), static_cast<int32_t>(std::lround(b))}));
  }
  return std::unexpected(command_not_found_message(call.key));
}

Result webview_command(Call& call, std::string_view command) {
  auto& host = *call.services.windows;
  if (command == "get_all_webviews") {
    Json out = Json::array();
    for (const auto& window : host.windows()) {
      out.push_back(Json{{"label", window->web_view().label()}, {"windowLabel", window->label()}});
    }
    return out;
  }
  if (command == "internal_toggle_devtools") return Json(nullptr);  // the browser has its own
  const std::string label = optional_text(call, "label").value_or(call.window);
  auto window = host.window(label);
  if (!window) return std::unexpected(fmt::format("webview {} not found", label));
  if (command == "webview_position") return Json{{"x", 0}, {"y", 0}};  // it fills its window
  auto inner = window->inner_size();
  if (!inner) return std::unexpected(inner.error());
  return Json{{"width", inner->width}, {"height", inner->height}};
}

// ---- the command table ----

using Handler = Result (*)(Call&, std::string_view command);

struct Plugin {
  Handler handler;
  std::set<std::string, std::less<>> commands;
  // The service the plugin needs; without it the plugin was not registered.
  bool (*present)(const platform::Platform&);
  bool blocking = false;  // runs on the blocking pool
};

const std::map<std::string, Plugin, std::less<>>& plugins() {
  static const std::map<std::string, Plugin, std::less<>> table = [] {
    auto always = [](const platform::Platform& services) { return services.windows != nullptr; };
    std::map<std::string, Plugin, std::less<>> out;
    out["app"] = {app_command,
                  {"bundle_type", "desktop_version", "identifier", "name", "register_listener", "remove_listener",
                   "version"},
                  always};
    out["autostart"] = {autostart_command, {"disable", "enable", "is_enabled"},
                        [](const platform::Platform& s) { return s.login_items != nullptr; }};
    out["dialog"] = {[](Call& call, std::string_view) { return dialog_open(call); }, {"open"},
                     [](const platform::Platform& s) { return s.dialog != nullptr; }, true};
    out["event"] = {event_command, {"emit", "emit_to", "listen", "unlisten"}, always};
    out["image"] = {image_command, {"from_bytes", "from_path", "new", "rgba", "size"}, always};
    out["menu"] = {menu_command,
                   {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                    "set_checked", "set_enabled", "set_icon", "set_text", "text"},
                   always};
    out["notification"] = {notification_command,
                           {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                            "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                            "register_action_types", "register_listener", "remove_active", "request_permission",
                            "show"},
                           [](const platform::Platform& s) { return s.notification != nullptr; }, true};
    out["opener"] = {opener_command, {"open_url", "reveal_item_in_dir"},
                     [](const platform::Platform& s) { return s.opener != nullptr; }, true};
    out["path"] = {path_command,
                   {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                    "resolve_directory"},
                   always};
    out["resources"] = {[](Call& call, std::string_view) { return resources_close(call); }, {"close"}, always};
    out["tray"] = {tray_command,
                   {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                   always};
    out["updater"] = {updater_command, {"check", "download", "download_and_install", "install"},
                      [](const platform::Platform& s) { return s.updater != nullptr; }, true};
    out["webview"] = {webview_command,
                      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, always};
    out["window"] = {window_command,
                     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                      "outer_position", "outer_size", "primary_monitor", "scale_factor", "start_dragging", "theme",
                      "title", "show", "hide", "set_focus", "unminimize", "set_size", "set_position",
                      "set_cursor_icon"},
                     always};
    return out;
  }();
  return table;
}

}  // namespace

PluginCommands::PluginCommands(platform::Platform services, Settings settings)
    : services_(std::move(services)),
      settings_(std::make_shared<const Settings>(std::move(settings))),
      resources_(std::make_shared<Resources>()) {}

bool PluginCommands::handle(platform::Invocation& invocation) {
  auto name = split_plugin_command(invocation.command);
  if (!name) return false;
  auto plugin = plugins().find(name->plugin);
  if (plugin == plugins().end() || !plugin->second.commands.contains(name->command) ||
      !plugin->second.present(services_)) {
    return false;
  }
  auto run = [services = services_, settings = settings_, resources = resources_, handler = plugin->second.handler,
              command = name->command, key = invocation.command, window = invocation.window_label,
              args = invocation.args]() -> Result {
    Call call{services, *settings, *resources, args, window, key};
    try {
      return handler(call, command);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  if (plugin->second.blocking && services_.shell) {
    // A dialog waits for the user, an update for the network, a notification for the desktop's
    // service and an opener for its verdict: none may hold the main thread.
    services_.shell->blocking_pool().spawn([run, respond = invocation.respond] { respond(run()); });
    return true;
  }
  invocation.respond(run());
  return true;
}

}  // namespace orvix::app
