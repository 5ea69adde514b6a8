// The shell's copy of the navigation table "navigation-entrypoints.json" (the web UI's sidebar
// reads the same file): which keys the tray opens, at which hash route.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvix::app::tray {

struct SharedNavEntrypoint {
  std::string key;
  std::string path;
  bool tray_visible = true;  // "trayVisible"; absent: true
  bool operator==(const SharedNavEntrypoint&) const = default;
};

// A JSON array of entries, each an object with "key", "path" (both required) and "trayVisible"
// (other keys skipped, a key given twice refused), or an array of exactly those three values in
// that order; only white space may follow.
std::expected<std::vector<SharedNavEntrypoint>, std::string> parse_nav_entrypoints(std::string_view json);

// The five screens settings, history, dictionary, diagnostics and models, all tray-visible.
std::vector<SharedNavEntrypoint> fallback_nav_entrypoints();

// Key → "#" + path for each tray-visible entry, in order (a later key replaces an earlier one).
std::unordered_map<std::string, std::string> tray_routes(const std::vector<SharedNavEntrypoint>& entries);

// The parsed table, or on any error the line
// "tray menu: failed to parse shared navigation-entrypoints.json: {}" on standard error and the
// fallback list.
std::vector<SharedNavEntrypoint> read_nav_entrypoints(std::string_view json);

// The table stored in the executable.
std::string_view embedded_nav_entrypoints_json();

// SHARED_NAV_ENTRYPOINTS: read_nav_entrypoints of the stored table, on first use.
const std::vector<SharedNavEntrypoint>& shared_nav_entrypoints();
// TRAY_ROUTE_HASH_BY_KEY over the shared entries, made on first use.
const std::unordered_map<std::string, std::string>& tray_route_hash_by_key();

}  // namespace orvix::app::tray
