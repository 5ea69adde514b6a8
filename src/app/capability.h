// The access control of the shell's page commands: the application's one capability, the
// permission manifests it is resolved against, the resulting permitted-command table, and the
// checks the shell's command dispatch runs for every command a page invokes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_text.h"

namespace orvix::app {

// A shell glob over a whole text: "*" any run of characters ("/" and the empty run included),
// "?" one character, "[...]" one character of a set ("[!...]" not of it, "a-z" ranges).
// Case-sensitive; characters are matched as UTF-8 scalar values.
class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_char, any_run, set };
    Kind kind = Kind::literal;
    char32_t ch = 0;  // literal
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // set: inclusive ranges
  };
  GlobPattern() = default;
  bool token_matches(const Token& token, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// Where a page comes from: the application's own embedded content, or an outside URL.
enum class ExecutionContext { local, remote };

// One permission of a command for pages of some windows.
struct Grant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<GlobPattern> remote_urls;  // remote grants only: the page URLs admitted
  std::vector<GlobPattern> windows;      // matched against the calling window's label
  std::vector<GlobPattern> webviews;     // matched against the calling web view's label
  std::optional<uint64_t> scope_id;      // into PermittedCommandTable::command_scopes
};

// Scope values are tagged JSON-like values; the opener's are maps {"url": glob}.
struct ScopeLists {
  std::vector<base::Json> allow;
  std::vector<base::Json> deny;
};

// The capability resolved into the form the shell consults.
struct PermittedCommandTable {
  std::map<std::string, std::vector<Grant>> allowed;  // command key -> grants
  std::map<std::string, std::vector<Grant>> denied;
  std::map<uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // plugin name -> scope values
  // True when the application declared permissions for its own commands.
  bool has_app_acl = false;
};

// A capability as configured: which windows' pages get which permissions.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  bool local = true;                  // pages of the embedded content only
  std::vector<std::string> remote_urls;
  // "manifest:identifier", e.g. "core:default", "dialog:allow-open".
  std::vector<std::string> permissions;
};

// One permission of a manifest: the commands it allows or denies and the scope values it brings;
// a permission set names other permissions of the same manifest (or, for "core", other
// manifests' permissions in full "manifest:identifier" form).
struct PermissionDefinition {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  ScopeLists scope;
  std::vector<std::string> includes;
};

// The permissions a plugin (or a built-in module of the shell) defines.
struct PermissionManifest {
  std::string name;  // "opener", "core", "core:window", ...
  std::map<std::string, PermissionDefinition> permissions;
};

// The permission data the context carries: the capability, the manifests, the resolved table.
struct PermissionData {
  std::vector<Capability> capabilities;
  std::map<std::string, PermissionManifest> manifests;
  PermittedCommandTable table;
};

// The application's one capability, "default".
Capability default_capability();

// The permission manifests of the shell's fifteen namespaces.
std::map<std::string, PermissionManifest> shell_permission_manifests();

// The command key of a plugin's command: "plugin:" + plugin + "|" + command. A built-in module
// is keyed by its name without "core:" ("core:window" -> "plugin:window|...").
std::string command_key(std::string_view manifest, std::string_view command);

// Resolves the capabilities against the manifests. Fails on an unknown permission or manifest or
// a pattern that does not parse.
std::expected<PermittedCommandTable, std::string> resolve_capabilities(
    const std::vector<Capability>& capabilities,
    const std::map<std::string, PermissionManifest>& manifests);

// The capability, the manifests and the table resolved from them. Throws std::runtime_error when
// the constant data does not resolve.
PermissionData build_permission_data();

// The page that invokes a command.
struct CallerPage {
  std::string window_label;
  std::string webview_label;  // the shell's web view carries its window's label
  bool local_content = true;  // the page is the application's own embedded content
  std::string url;            // the page's URL; consulted for remote grants only
};

// The access decision for one invoked command name (a plugin command key or the bare name of an
// application command): success, or the refusal text "Command {name} not allowed by ACL".
// Application commands need no grant but are answered for the application's own pages only.
std::expected<void, std::string> check_command_access(const PermittedCommandTable& table,
                                                      const CallerPage& caller,
                                                      std::string_view command);

// A plugin command key split into its plugin and command names ("plugin:window|title" gives
// "window" and "title"); none for a name without the "plugin:" prefix.
struct PluginCommand {
  std::string plugin;
  std::string command;
  bool operator==(const PluginCommand&) const = default;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

// The failure of a permitted command that no registered plugin handles.
std::string command_not_found_message(std::string_view command);

// The opener's URL scope for open_url: success, or "Not allowed to open url {url}" followed by
// " with {program}" when the call named a program.
std::expected<void, std::string> check_open_url(const PermittedCommandTable& table,
                                                std::string_view url,
                                                std::optional<std::string_view> with_program);

}  // namespace orvix::app
