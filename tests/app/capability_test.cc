#include "app/capability.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace orvix::app {
namespace {

const std::map<std::string, std::vector<std::string>> kPermitted = {
    {"app", {"bundle_type", "desktop_version", "identifier", "name", "register_listener", "remove_listener", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "start_dragging", "theme", "title"}},
};

CallerPage page(std::string window, bool local = true) {
  return CallerPage{window, window, local, local ? "" : "https://evil.example/"};
}

std::string refusal(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

const PermittedCommandTable& table() {
  static const PermissionData data = build_permission_data();
  return data.table;
}

TEST(PermittedCommandTable, ExactlyTheListedCommands) {
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : kPermitted)
    for (const auto& command : commands) expected.insert("plugin:" + plugin + "|" + command);
  ASSERT_EQ(expected.size(), 115u);

  std::set<std::string> actual;
  for (const auto& [key, grants] : table().allowed) {
    actual.insert(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    const Grant& grant = grants[0];
    EXPECT_EQ(grant.context, ExecutionContext::local) << key;
    ASSERT_EQ(grant.windows.size(), 1u) << key;
    EXPECT_EQ(grant.windows[0].text(), "*") << key;
    EXPECT_TRUE(grant.webviews.empty()) << key;
    EXPECT_FALSE(grant.scope_id) << key;
  }
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().command_scopes.empty());
  EXPECT_FALSE(table().has_app_acl);
}

TEST(PermittedCommandTable, OnlyTheOpenerHasAGlobalScope) {
  ASSERT_EQ(table().global_scopes.size(), 1u);
  const ScopeLists& opener = table().global_scopes.at("opener");
  EXPECT_TRUE(opener.deny.empty());
  ASSERT_EQ(opener.allow.size(), 4u);
  const char* urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(opener.allow[i], (base::Json{{"url", urls[i]}})) << i;
}

TEST(PermissionData, OneCapabilityOverFifteenManifests) {
  PermissionData data = build_permission_data();
  ASSERT_EQ(data.capabilities.size(), 1u);
  const Capability& capability = data.capabilities[0];
  EXPECT_EQ(capability.identifier, "default");
  EXPECT_EQ(capability.windows, std::vector<std::string>{"*"});
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_TRUE(capability.local);
  EXPECT_EQ(capability.permissions,
            (std::vector<std::string>{"core:default", "core:window:allow-start-dragging", "autostart:default",
                                      "dialog:allow-open", "notification:default", "opener:default",
                                      "updater:default"}));
  std::set<std::string> names;
  for (const auto& [name, manifest] : data.manifests) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                          "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                          "dialog", "notification", "opener", "updater"}));
}

TEST(CheckCommandAccess, PermittedFromEveryWindow) {
  for (const char* window : {"main", "hud", "some-other-window"}) {
    for (const char* command : {"plugin:window|start_dragging", "plugin:event|listen", "plugin:event|unlisten",
                                "plugin:dialog|open", "plugin:opener|open_url", "plugin:updater|check",
                                "plugin:updater|download_and_install", "plugin:window|scale_factor",
                                "plugin:window|outer_position", "plugin:window|outer_size",
                                "plugin:window|internal_toggle_maximize", "core_request"}) {
      EXPECT_TRUE(check_command_access(table(), page(window), command)) << window << " " << command;
    }
  }
}

TEST(CheckCommandAccess, CommandsWithoutAGrantAreRefused) {
  for (const char* command : {
           "plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_focus",
           "plugin:window|set_cursor_icon", "plugin:window|close", "plugin:window|show", "plugin:window|hide",
           "plugin:window|create", "plugin:window|start_resize_dragging", "plugin:window|toggle_maximize",
           "plugin:webview|print", "plugin:webview|create_webview_window", "plugin:app|app_hide",
           "plugin:app|set_dock_visibility", "plugin:app|default_window_icon", "plugin:dialog|save",
           "plugin:dialog|ask", "plugin:dialog|message", "plugin:opener|open_path", "plugin:fs|read_file",
           "plugin:shell|execute", "plugin:window", "plugin:window|", "plugin:|title", "plugin:Window|title",
           "plugin:window|title ", "plugin:core:window|title"}) {
    auto result = check_command_access(table(), page("main"), command);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), refusal(command));
  }
}

TEST(CheckCommandAccess, PagesOfOutsideContentAreRefused) {
  for (const char* command : {"plugin:event|listen", "plugin:window|start_dragging", "core_request"}) {
    auto result = check_command_access(table(), page("main", /*local=*/false), command);
    ASSERT_FALSE(result) << command;
    EXPECT_EQ(result.error(), refusal(command));
  }
}

TEST(CheckCommandAccess, DeniedEntriesAndWindowPatterns) {
  // A table of another shape: grants for one window only and a denied command.
  Capability capability;
  capability.identifier = "hud-only";
  capability.windows = {"hud"};
  capability.permissions = {"core:event:default", "core:window:deny-title", "core:window:allow-title"};
  auto hud_only = resolve_capabilities({capability}, shell_permission_manifests());
  ASSERT_TRUE(hud_only) << hud_only.error();

  EXPECT_TRUE(check_command_access(*hud_only, page("hud"), "plugin:event|emit"));
  EXPECT_EQ(check_command_access(*hud_only, page("main"), "plugin:event|emit").error(),
            refusal("plugin:event|emit"));
  // A denied command stays refused even where a grant would admit it.
  EXPECT_EQ(check_command_access(*hud_only, page("hud"), "plugin:window|title").error(),
            refusal("plugin:window|title"));

  // A remote capability admits only its URLs.
  Capability remote;
  remote.identifier = "remote";
  remote.windows = {"*"};
  remote.local = false;
  remote.remote_urls = {"https://trusted.example/*"};
  remote.permissions = {"core:event:allow-listen"};
  auto remote_table = resolve_capabilities({remote}, shell_permission_manifests());
  ASSERT_TRUE(remote_table) << remote_table.error();
  CallerPage trusted{"main", "main", false, "https://trusted.example/page"};
  CallerPage other{"main", "main", false, "https://other.example/page"};
  EXPECT_TRUE(check_command_access(*remote_table, trusted, "plugin:event|listen"));
  EXPECT_FALSE(check_command_access(*remote_table, other, "plugin:event|listen"));
  EXPECT_FALSE(check_command_access(*remote_table, page("main"), "plugin:event|listen"));
}

TEST(ResolveCapabilities, UnknownPermissionsFail) {
  Capability capability;
  capability.identifier = "x";
  capability.windows = {"*"};
  for (const char* permission : {"core:window:allow-fly", "shell:default", "default", "dialog:"}) {
    capability.permissions = {permission};
    EXPECT_FALSE(resolve_capabilities({capability}, shell_permission_manifests())) << permission;
  }
  capability.permissions = {"core:default"};
  capability.windows = {"[main"};
  EXPECT_FALSE(resolve_capabilities({capability}, shell_permission_manifests()));
}

TEST(CommandNotFound, NamesTheCommand) {
  EXPECT_EQ(command_not_found_message("plugin:tray|new"), "Command plugin:tray|new not found");
}

TEST(SplitPluginCommand, PluginAndCommand) {
  EXPECT_EQ(split_plugin_command("plugin:window|start_dragging"), (PluginCommand{"window", "start_dragging"}));
  EXPECT_EQ(split_plugin_command("plugin:event|emit_to"), (PluginCommand{"event", "emit_to"}));
  EXPECT_EQ(split_plugin_command("plugin:window"), (PluginCommand{"window", ""}));
  EXPECT_FALSE(split_plugin_command("core_request"));
}

TEST(CheckOpenUrl, TheDefaultUrlScope) {
  for (const char* url : {"https://example.com/sign-in?x=1", "http://localhost:1455/", "mailto:someone@example.com",
                          "tel:+123", "https://", "mailto:"}) {
    EXPECT_TRUE(check_open_url(table(), url, std::nullopt)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "HTTPS://example.com", "Https://example.com", "ftp://example.com",
                          "javascript:alert(1)", " https://example.com", "", "/Applications/Calculator.app"}) {
    auto result = check_open_url(table(), url, std::nullopt);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), fmt::format("Not allowed to open url {}", url));
  }
  auto with = check_open_url(table(), "https://example.com", "Safari");
  ASSERT_FALSE(with);
  EXPECT_EQ(with.error(), "Not allowed to open url https://example.com with Safari");
}

TEST(GlobPattern, WholeTextMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"*", "", true},
      {"*", "main", true},
      {"*", "a/b/c", true},
      {"https://*", "https://a/b", true},
      {"https://*", "https:/", false},
      {"https://*", "xhttps://a", false},
      {"main", "main", true},
      {"main", "main2", false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"h[au]d", "hud", true},
      {"h[!au]d", "hud", false},
      {"h[a-z]d", "hxd", true},
      {"h[a-z]d", "hXd", false},
      {"*.js", "a.b.js", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"**", "anything/at/all", true},
      {"caf\xC3\xA9?", "caf\xC3\xA9x", true},
      {"?", "\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  EXPECT_FALSE(GlobPattern::parse("[abc"));
  EXPECT_FALSE(GlobPattern::parse("[z-a]"));
}

}  // namespace
}  // namespace orvix::app
