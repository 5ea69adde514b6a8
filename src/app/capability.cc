#include "app/capability.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/unicode.h"

namespace orvix::app {

// ---------------------------------------------------------------------------------------------
// Glob patterns

std::expected<GlobPattern, std::string> GlobPattern::parse(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  std::u32string chars;
  for (size_t pos = 0; pos < pattern.size();) chars.push_back(base::next_char(pattern, pos));

  for (size_t i = 0; i < chars.size(); ++i) {
    Token token;
    char32_t c = chars[i];
    if (c == U'*') {
      // "**" means the same as "*" here: separators are ordinary characters.
      while (i + 1 < chars.size() && chars[i + 1] == U'*') ++i;
      token.kind = Token::Kind::any_run;
    } else if (c == U'?') {
      token.kind = Token::Kind::any_char;
    } else if (c == U'[') {
      token.kind = Token::Kind::set;
      size_t j = i + 1;
      if (j < chars.size() && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      // A "]" right after the opening bracket is a member, not the end.
      bool first = true;
      bool closed = false;
      while (j < chars.size()) {
        char32_t member = chars[j];
        if (member == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          char32_t high = chars[j + 2];
          if (high < member) return std::unexpected(fmt::format("invalid range in pattern {}", pattern));
          token.ranges.emplace_back(member, high);
          j += 3;
        } else {
          token.ranges.emplace_back(member, member);
          ++j;
        }
      }
      if (!closed) return std::unexpected(fmt::format("unclosed character set in pattern {}", pattern));
      i = j;
    } else {
      token.kind = Token::Kind::literal;
      token.ch = c;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool GlobPattern::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.ch == c;
    case Token::Kind::any_char:
      return true;
    case Token::Kind::set: {
      bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                            [c](const auto& range) { return range.first <= c && c <= range.second; });
      return in != token.negated;
    }
    case Token::Kind::any_run:
      return false;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  std::u32string chars;
  for (size_t pos = 0; pos < text.size();) chars.push_back(base::next_char(text, pos));

  // Greedy matching that returns to the last "*" on a mismatch: every other token takes exactly
  // one character, so this is complete and needs no recursion.
  size_t t = 0;
  size_t c = 0;
  std::optional<size_t> star;
  size_t star_text = 0;
  while (c < chars.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star = t++;
      star_text = c;
    } else if (t < tokens_.size() && token_matches(tokens_[t], chars[c])) {
      ++t;
      ++c;
    } else if (star) {
      t = *star + 1;
      c = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

// ---------------------------------------------------------------------------------------------
// The capability and the manifests

Capability default_capability() {
  Capability capability;
  capability.identifier = "default";
  capability.windows = {"*"};
  capability.local = true;
  capability.permissions = {
      "core:default",        "core:window:allow-start-dragging",
      "autostart:default",   "dialog:allow-open",
      "notification:default", "opener:default",
      "updater:default",
  };
  return capability;
}

namespace {

std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

// A manifest whose commands each have an "allow-" and a "deny-" permission, plus a default set.
PermissionManifest command_manifest(std::string name, const std::vector<std::string>& commands,
                                    const std::vector<std::string>& default_commands) {
  PermissionManifest manifest;
  manifest.name = std::move(name);
  for (const auto& command : commands) {
    std::string suffix = permission_suffix(command);
    PermissionDefinition allow;
    allow.identifier = "allow-" + suffix;
    allow.commands_allow = {command};
    manifest.permissions.emplace(allow.identifier, allow);
    PermissionDefinition deny;
    deny.identifier = "deny-" + suffix;
    deny.commands_deny = {command};
    manifest.permissions.emplace(deny.identifier, deny);
  }
  PermissionDefinition defaults;
  defaults.identifier = "default";
  for (const auto& command : default_commands) defaults.includes.push_back("allow-" + permission_suffix(command));
  manifest.permissions.emplace(defaults.identifier, defaults);
  return manifest;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kCoreModules = {"app",       "event", "image",   "menu",  "path",
                                               "resources", "tray",  "webview", "window"};

}  // namespace

std::map<std::string, PermissionManifest> shell_permission_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  auto add = [&manifests](PermissionManifest manifest) {
    std::string name = manifest.name;
    manifests.emplace(std::move(name), std::move(manifest));
  };

  const std::vector<std::string> app = {"bundle_type", "desktop_version", "identifier", "name",
                                        "register_listener", "remove_listener", "version"};
  add(command_manifest("core:app",
                       joined(app, {"app_hide", "app_show", "default_window_icon",
                                    "fetch_data_store_identifiers", "remove_data_store",
                                    "set_app_theme", "set_dock_visibility"}),
                       app));

  const std::vector<std::string> event = {"emit", "emit_to", "listen", "unlisten"};
  add(command_manifest("core:event", event, event));

  const std::vector<std::string> image = {"from_bytes", "from_path", "new", "rgba", "size"};
  add(command_manifest("core:image", image, image));

  const std::vector<std::string> menu = {
      "append",        "create_default",     "get",                        "insert",
      "is_checked",    "is_enabled",         "items",                      "new",
      "popup",         "prepend",            "remove",                     "remove_at",
      "set_accelerator", "set_as_app_menu",  "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",       "set_checked",                "set_enabled",
      "set_icon",      "set_text",           "text"};
  add(command_manifest("core:menu", menu, menu));

  const std::vector<std::string> path = {"basename", "dirname", "extname", "is_absolute",
                                         "join",     "normalize", "resolve", "resolve_directory"};
  add(command_manifest("core:path", path, path));

  add(command_manifest("core:resources", {"close"}, {"close"}));

  const std::vector<std::string> tray = {"get_by_id", "new", "remove_by_id", "set_icon",
                                         "set_icon_as_template", "set_menu",
                                         "set_show_menu_on_left_click", "set_temp_dir_path",
                                         "set_title", "set_tooltip", "set_visible"};
  add(command_manifest("core:tray", tray, tray));

  const std::vector<std::string> webview = {"get_all_webviews", "internal_toggle_devtools",
                                            "webview_position", "webview_size"};
  add(command_manifest(
      "core:webview",
      joined(webview, {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                       "reparent", "set_webview_auto_resize", "set_webview_background_color",
                       "set_webview_focus", "set_webview_position", "set_webview_size",
                       "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}),
      webview));

  // Only the read-only queries and the maximize toggle are in the window module's default set;
  // dragging is granted on its own.
  const std::vector<std::string> window_queries = {
      "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position",     "inner_size",      "internal_toggle_maximize", "is_always_on_top",
      "is_closable",        "is_decorated",    "is_enabled",      "is_focused",
      "is_fullscreen",      "is_maximizable",  "is_maximized",    "is_minimizable",
      "is_minimized",       "is_resizable",    "is_visible",      "monitor_from_point",
      "outer_position",     "outer_size",      "primary_monitor", "scale_factor",
      "theme",              "title"};
  add(command_manifest(
      "core:window",
      joined(window_queries,
             {"start_dragging", "start_resize_dragging", "create", "close", "destroy", "show", "hide",
              "center", "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize",
              "request_user_attention", "set_size", "set_position", "set_focus", "set_cursor_icon"}),
      window_queries));

  PermissionManifest core;
  core.name = "core";
  PermissionDefinition core_default;
  core_default.identifier = "default";
  for (const auto& module : kCoreModules) core_default.includes.push_back("core:" + module + ":default");
  core.permissions.emplace(core_default.identifier, core_default);
  add(std::move(core));

  add(command_manifest("autostart", {"disable", "enable", "is_enabled"},
                       {"disable", "enable", "is_enabled"}));

  add(command_manifest("dialog", {"ask", "confirm", "message", "open", "save"},
                       {"ask", "confirm", "message", "open", "save"}));

  const std::vector<std::string> notification = {
      "batch",          "cancel",         "check_permissions", "create_channel",
      "delete_channel", "get_active",     "get_pending",       "is_permission_granted",
      "list_channels",  "notify",         "permission_state",  "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"};
  add(command_manifest("notification", notification, notification));

  PermissionManifest opener =
      command_manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
  PermissionDefinition default_urls;
  default_urls.identifier = "allow-default-urls";
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    default_urls.scope.allow.push_back(base::Json{{"url", url}});
  opener.permissions.emplace(default_urls.identifier, default_urls);
  opener.permissions["default"].includes.push_back("allow-default-urls");
  add(std::move(opener));

  const std::vector<std::string> updater = {"check", "download", "download_and_install", "install"};
  add(command_manifest("updater", updater, updater));

  return manifests;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  std::string_view plugin = manifest;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return fmt::format("plugin:{}|{}", plugin, command);
}

// ---------------------------------------------------------------------------------------------
// Resolution

namespace {

bool same_patterns(const std::vector<GlobPattern>& a, const std::vector<GlobPattern>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const GlobPattern& x, const GlobPattern& y) { return x.text() == y.text(); });
}

bool same_grant(const Grant& a, const Grant& b) {
  return a.context == b.context && a.scope_id == b.scope_id && same_patterns(a.remote_urls, b.remote_urls) &&
         same_patterns(a.windows, b.windows) && same_patterns(a.webviews, b.webviews);
}

void add_grant(std::map<std::string, std::vector<Grant>>& map, const std::string& key, const Grant& grant) {
  auto& grants = map[key];
  if (std::none_of(grants.begin(), grants.end(), [&](const Grant& g) { return same_grant(g, grant); }))
    grants.push_back(grant);
}

std::expected<std::vector<GlobPattern>, std::string> parse_patterns(const std::vector<std::string>& texts) {
  std::vector<GlobPattern> patterns;
  for (const auto& text : texts) {
    auto pattern = GlobPattern::parse(text);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

struct Resolver {
  const std::map<std::string, PermissionManifest>& manifests;
  PermittedCommandTable& table;
  const Grant& grant;
  std::set<std::string> seen;

  std::expected<void, std::string> resolve(const std::string& reference) {
    if (!seen.insert(reference).second) return {};
    size_t colon = reference.rfind(':');
    if (colon == std::string::npos) return std::unexpected(fmt::format("Permission {} names no manifest", reference));
    std::string manifest_name = reference.substr(0, colon);
    std::string identifier = reference.substr(colon + 1);
    auto manifest = manifests.find(manifest_name);
    if (manifest == manifests.end()) return std::unexpected(fmt::format("Unknown permission manifest {}", manifest_name));
    auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end())
      return std::unexpected(fmt::format("Unknown permission {}", reference));
    const PermissionDefinition& definition = permission->second;

    std::string plugin = manifest_name.starts_with("core:") ? manifest_name.substr(5) : manifest_name;
    bool has_scope = !definition.scope.allow.empty() || !definition.scope.deny.empty();
    bool has_commands = !definition.commands_allow.empty() || !definition.commands_deny.empty();
    Grant command_grant = grant;
    if (has_scope && has_commands) {
      uint64_t id = table.command_scopes.size() + 1;
      table.command_scopes[id] = definition.scope;
      command_grant.scope_id = id;
    } else if (has_scope) {
      auto& global = table.global_scopes[plugin];
      global.allow.insert(global.allow.end(), definition.scope.allow.begin(), definition.scope.allow.end());
      global.deny.insert(global.deny.end(), definition.scope.deny.begin(), definition.scope.deny.end());
    }
    for (const auto& command : definition.commands_allow)
      add_grant(table.allowed, command_key(manifest_name, command), command_grant);
    for (const auto& command : definition.commands_deny)
      add_grant(table.denied, command_key(manifest_name, command), command_grant);

    for (const auto& include : definition.includes) {
      std::string full = include.find(':') == std::string::npos ? manifest_name + ":" + include : include;
      if (auto done = resolve(full); !done) return done;
    }
    return {};
  }
};

}  // namespace

std::expected<PermittedCommandTable, std::string> resolve_capabilities(
    const std::vector<Capability>& capabilities,
    const std::map<std::string, PermissionManifest>& manifests) {
  PermittedCommandTable table;
  for (const auto& capability : capabilities) {
    Grant grant;
    grant.context = capability.local ? ExecutionContext::local : ExecutionContext::remote;
    auto windows = parse_patterns(capability.windows);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = parse_patterns(capability.webviews);
    if (!webviews) return std::unexpected(webviews.error());
    auto remote = parse_patterns(capability.remote_urls);
    if (!remote) return std::unexpected(remote.error());
    grant.windows = std::move(*windows);
    grant.webviews = std::move(*webviews);
    grant.remote_urls = std::move(*remote);
    for (const auto& permission : capability.permissions) {
      Resolver resolver{manifests, table, grant, {}};
      if (auto done = resolver.resolve(permission); !done) return std::unexpected(done.error());
    }
  }
  return table;
}

PermissionData build_permission_data() {
  PermissionData data;
  data.capabilities = {default_capability()};
  data.manifests = shell_permission_manifests();
  auto table = resolve_capabilities(data.capabilities, data.manifests);
  if (!table) throw std::runtime_error("permission data: " + table.error());
  data.table = std::move(*table);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Checks

namespace {

std::string not_allowed(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(text); });
}

bool grant_admits(const Grant& grant, const CallerPage& caller) {
  if (grant.context == ExecutionContext::local) {
    if (!caller.local_content) return false;
  } else if (caller.local_content || !any_matches(grant.remote_urls, caller.url)) {
    return false;
  }
  return any_matches(grant.windows, caller.window_label) || any_matches(grant.webviews, caller.webview_label);
}

}  // namespace

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  if (!name.starts_with("plugin:")) return std::nullopt;
  name.remove_prefix(7);
  size_t bar = name.find('|');
  if (bar == std::string_view::npos) return PluginCommand{std::string(name), ""};
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

std::expected<void, std::string> check_command_access(const PermittedCommandTable& table,
                                                      const CallerPage& caller,
                                                      std::string_view command) {
  bool plugin_command = command.starts_with("plugin:");
  if (!plugin_command) {
    // The application's own commands need no grant, but they reach the core: only the
    // application's own pages may call them.
    if (!caller.local_content) return std::unexpected(not_allowed(command));
    if (!table.has_app_acl) return {};
  }
  std::string key(command);
  if (table.denied.contains(key)) return std::unexpected(not_allowed(command));
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return std::unexpected(not_allowed(command));
  for (const auto& grant : allowed->second)
    if (grant_admits(grant, caller)) return {};
  return std::unexpected(not_allowed(command));
}

std::string command_not_found_message(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::expected<void, std::string> check_open_url(const PermittedCommandTable& table,
                                                std::string_view url,
                                                std::optional<std::string_view> with_program) {
  auto refuse = [&] {
    return std::unexpected(fmt::format("Not allowed to open url {}{}", url,
                                       with_program ? fmt::format(" with {}", *with_program) : ""));
  };
  auto value_matches = [&](const base::Json& value) {
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) return false;
    auto pattern = GlobPattern::parse(value["url"].get<std::string>());
    return pattern && pattern->matches(url);
  };
  auto scope = table.global_scopes.find("opener");
  if (scope == table.global_scopes.end()) return refuse();
  if (std::any_of(scope->second.deny.begin(), scope->second.deny.end(), value_matches)) return refuse();
  // The URL values admit only calls that leave the choice of program to the system.
  if (with_program) return refuse();
  if (std::any_of(scope->second.allow.begin(), scope->second.allow.end(), value_matches)) return {};
  return refuse();
}

}  // namespace orvix::app
